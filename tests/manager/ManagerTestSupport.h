#pragma once
// What the manager's window tests share: an installation folder of their own (settings, logs, a registry
// of services and a machine key), the real window driven by object name with every dialog answered
// through the seam, a small HTTP responder, and a running copy of VelmarServer.
#include "manager/uManagerMain.h"
#include "qt/uDialogSeam.h"
#include "shared/uConfig.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{';
    for (const QString& text : list)
        *out << " \"" << text.toStdString() << '"';
    *out << " }";
}

namespace velmar::test::manager {

// A port in the manager tests' own range (25400-25499) that nothing listens on; the search starts at an
// offset of this process, so tests that run at once rarely try the same one.
int FreeManagerPort();

// The lines of a memo.
QStringList MemoLines(const QPlainTextEdit* memo);
// The lines without their "hh:nn:ss | " time, for lines of the manager's own log.
QStringList WithoutTimes(const QStringList& lines);

// Answers each request with what is set for its path ("HTTP/1.1 <status line>", the body), or never
// answers at all (silent). Runs on the test's thread: the window's local event loops serve it.
class THttpFixture : public QObject {
public:
    THttpFixture();
    int Port() const { return FServer.serverPort(); }
    void Answer(const QString& path, const QByteArray& statusLine, const QByteArray& body);
    void SetSilent(bool silent) { FSilent = silent; }
    // Requests received so far: method, path and body.
    struct TRequest {
        QByteArray Method, Path, Body;
    };
    const std::vector<TRequest>& Requests() const { return FRequests; }

private:
    QTcpServer FServer;
    bool FSilent = false;
    QMap<QString, std::pair<QByteArray, QByteArray>> FAnswers;
    std::vector<TRequest> FRequests;
    QHash<QTcpSocket*, QByteArray> FBuffers;
    void Serve(QTcpSocket* socket);
};

// An installation folder with the manager's settings beside a copy of VelmarServer (when asked for),
// its own service registry and machine key.
class ManagerFixture : public ::testing::Test {
protected:
    TempDir Temp;
    std::filesystem::path App = Temp.path() / "VelmarServis";
    std::filesystem::path Services = Temp.path() / "services";
    std::string Folder = App.string() + "/";
    std::unique_ptr<TConfigManager> Store;
    std::unique_ptr<velmar::manager::TMainForm> Window;

    void SetUp() override;
    void TearDown() override;

    std::filesystem::path ConfigFile() const { return App / "sync-config.json"; }
    std::filesystem::path LogFile() const { return App / "logs" / "velmar.log"; }
    // Writes the settings the store would write for `config`.
    void WriteConfig(const TAppConfig& config);
    void CopyServer();
    void Open();
    template <class T> T* Find(const char* name) {
        T* widget = Window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Click(const char* name);
    QString Text(const char* name);
    QColor Color(const char* name);
    QStringList Memo() { return MemoLines(Find<QPlainTextEdit>("MemoLog")); }
    // The manager's own lines of the memo, without their time.
    QStringList OwnLines();
    std::vector<qt::TShownDialog> Shown() { return qt::TDialogSeam::TakeShown(); }
};

// VelmarServer installed and running as VelmarService in the fixture's registry, with the HTTP API and
// the hub on ports of their own; stopped and removed again at the end.
class TRunningServer {
public:
    TRunningServer(const std::filesystem::path& app, const std::filesystem::path& services);
    ~TRunningServer();
    int HttpPort() const { return FHttpPort; }
    int TcpPort() const { return FTcpPort; }

private:
    std::filesystem::path FApp;
    std::filesystem::path FServices;
    int FHttpPort;
    int FTcpPort;
};

} // namespace velmar::test::manager
