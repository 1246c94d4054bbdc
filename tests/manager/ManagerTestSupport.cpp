/*
 * Shared helpers for the manager tests: a port picker, readers for the window's log memo, a local
 * HTTP responder, the fixture that prepares a test folder and opens the main window, and a guard
 * that installs and runs a real server. ManagerFixture::SetUp points the service layer, its
 * registry folder and the machine key at the test's temporary folders and turns on the dialog
 * seam, which TearDown checks and turns off. Tests call WriteConfig or CopyServer before Open,
 * because Open builds a fresh store that reads the folder as it is at that moment. TRunningServer
 * uses FreeManagerPort for every port it writes, and its destructor stops and removes the service
 * it installed.
 */
#include "tests/manager/ManagerTestSupport.h"

#include "platform/uChildProcess.h"
#include "platform/uServiceControl.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmar::test::manager {

namespace fs = std::filesystem;
using velmar::qt::TDialogSeam;

// Probes 100 ports from 25400, stepping by 7 modulo 100 from a PID-based offset that grows by 13
// on each call. For example, with pid % 100 = 5, the first call tries 25405, 25412 and so on, and
// the second call starts at 25418. Because 7 and 100 share no factor, the 100 steps visit each
// port once.
int FreeManagerPort() {
    const int first = 25400, count = 100;
    // Each call starts further on, so ports asked for one after the other differ though none is taken yet.
    static int calls = 0;
    const int offset = int(::getpid() % count) + 13 * calls++;
    for (int i = 0; i < count; ++i) {
        const int port = first + (offset + i * 7) % count;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // A bind on any address succeeds only if no socket holds the port. The probe socket is
        // closed at once, so the port is free only at the moment of the check.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    // Reached only when all 100 ports are taken.
    throw std::runtime_error("no free port in 25400-25499");
}

QStringList MemoLines(const QPlainTextEdit* memo) {
    const QString text = memo->toPlainText();
    // An empty memo gives an empty list; splitting an empty QString would give one empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList WithoutTimes(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines)
        out << (line.size() > 11 && line.mid(8, 3) == QLatin1String(" | ") ? line.mid(11) : line);
    return out;
}

// ---- HTTP responder ----

THttpFixture::THttpFixture() {
    // Port 0 lets the system choose a free port.
    if (!FServer.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("HTTP fixture cannot listen");
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            // Each accepted socket gets the fixture as parent, so it is deleted with the fixture,
            // and each readyRead calls Serve.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
        }
    });
}

void THttpFixture::Answer(const QString& path, const QByteArray& statusLine, const QByteArray& body) {
    FAnswers[path] = {statusLine, body};
}

void THttpFixture::Serve(QTcpSocket* socket) {
    // Bytes are collected per socket, and Serve returns early until the headers and a
    // Content-Length body have both arrived.
    QByteArray& buffer = FBuffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qsizetype length = 0;
    for (const QByteArray& line : lines)
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    // For example, with headerEnd 40 and length 10, the request is complete at 54 bytes.
    if (buffer.size() < headerEnd + 4 + length) return;
    TRequest request{requestLine.value(0), requestLine.value(1), buffer.mid(headerEnd + 4, length)};
    // Only the request just handled is removed; any later bytes stay for the next call.
    buffer.remove(0, headerEnd + 4 + length);
    FRequests.push_back(request);
    // When FSilent is set, requests are recorded but never answered.
    if (FSilent) return;
    // A path with no registered answer gets "404 Not Found" with the body "{}".
    const auto answer = FAnswers.value(QString::fromUtf8(request.Path), {"404 Not Found", "{}"});
    socket->write("HTTP/1.1 " + answer.first + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(answer.second.size()) + "\r\nConnection: close\r\n\r\n" + answer.second);
    socket->disconnectFromHost();
}

// ---- fixture ----

void ManagerFixture::SetUp() {
    // The service layer, its registry folder and the machine key all point into this test's
    // temporary folders.
    fs::create_directories(App / "logs");
    ::setenv("VELMAR_SERVICE_BACKEND", "builtin", 1);
    ::setenv("VELMAR_SERVICE_DIR", Services.c_str(), 1);
    ::setenv("VELMAR_MACHINE_KEY", (Temp.path() / "machine.key").c_str(), 1);
    TDialogSeam::Enable();
}

void ManagerFixture::TearDown() {
    Window.reset();
    // Every answer queued through the seam must have been used by a dialog.
    EXPECT_EQ(TDialogSeam::PendingAnswers(), 0) << "answers left unused";
    TDialogSeam::Disable();
}

void ManagerFixture::WriteConfig(const TAppConfig& config) {
    // The window only sees this configuration when Open creates its own store afterwards.
    TConfigManager store(cfManager, Folder);
    store.SetConfig(config);
    store.SaveConfig();
}

void ManagerFixture::CopyServer() {
    // The server under test is copied next to the manager, replacing any earlier copy.
    fs::copy_file(VELMAR_SERVER_EXE, App / "VelmarServer", fs::copy_options::overwrite_existing);
}

void ManagerFixture::Open() {
    Window.reset(); // before the store it uses
    // A new store reads the folder again, so configuration written since the last Open is seen.
    Store = std::make_unique<TConfigManager>(cfManager, Folder);
    Window = std::make_unique<velmar::manager::TMainForm>(*Store, Folder);
    Window->show();
}

void ManagerFixture::Click(const char* name) {
    QPushButton* button = Find<QPushButton>(name);
    // An ASSERT in a void helper ends only this helper, not the calling test.
    ASSERT_TRUE(button);
    // A disabled button fails the test instead of taking a click that does nothing.
    ASSERT_TRUE(button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

QString ManagerFixture::Text(const char* name) {
    // A missing widget gives empty text instead of a null dereference.
    const QLabel* label = Find<QLabel>(name);
    return label ? label->text() : QString();
}

QColor ManagerFixture::Color(const char* name) {
    const QWidget* shape = Find<QWidget>(name);
    return shape ? shape->property("color").value<QColor>() : QColor();
}

// Unlike WithoutTimes, lines without the time prefix are dropped rather than kept.
QStringList ManagerFixture::OwnLines() {
    QStringList own;
    for (const QString& line : Memo())
        if (line.size() > 11 && line.mid(8, 3) == QLatin1String(" | ")) own << line.mid(11);
    return own;
}

// ---- a running server ----

TRunningServer::TRunningServer(const fs::path& app, const fs::path& services)
    : FApp(app), FServices(services), FHttpPort(FreeManagerPort()), FTcpPort(FreeManagerPort()) {
    // Writes the configuration with fresh ports, installs the server with /install SILENT, starts
    // it, and waits up to 30 s until it runs. A failed start throws with the server's sync.log
    // attached.
    const std::string folder = app.string() + "/";
    TConfigManager store(cfManager, folder);
    store.LoadConfig();
    TAppConfig config = store.Config();
    config.Server.Port = FHttpPort;
    config.Server.TcpPort = FTcpPort;
    config.Backup.Aktif = false;
    config.Local.Port = FreeManagerPort(); // nothing listens there: "/test" answers at once with "database" 0
    store.SetConfig(config);
    store.SaveConfig();
    const auto server = (app / "VelmarServer").string();
    const auto installed = platform::RunProcess({server, "/install", "SILENT"});
    // A non-zero install exit throws with the installer's error output.
    if (installed.ExitCode != 0) throw std::runtime_error("install failed: " + installed.ErrorOutput);
    platform::TBuiltinServiceControl registry(services);
    registry.Start("VelmarService");
    if (registry.WaitFor("VelmarService", {platform::TServiceState::Running}, std::chrono::seconds(30)) !=
        platform::TServiceState::Running)
        throw std::runtime_error("VelmarService did not start: " + ReadFileBytes(app / "logs" / "sync.log"));
}

// Stops the service if it is running, waits until it is stopped or gone, and then uninstalls it.
// Every exception is swallowed, because an exception leaving a destructor would end the program.
TRunningServer::~TRunningServer() {
    platform::TBuiltinServiceControl registry(FServices);
    try {
        if (registry.Query("VelmarService") == platform::TServiceState::Running) registry.Stop("VelmarService");
        registry.WaitFor("VelmarService", {platform::TServiceState::Stopped, platform::TServiceState::NotInstalled},
                         std::chrono::seconds(30));
        platform::RunProcess({(FApp / "VelmarServer").string(), "/uninstall", "SILENT"});
    } catch (...) {
    }
}

} // namespace velmar::test::manager
