#pragma once
// The TCP monitor: watches the service's TCP hub through its HTTP API on this machine ("/status",
// "/clients" every 2 seconds while shown) and sends a text to every client ("/broadcast").
//
// Requests never block the window: each runs asynchronously, and a tick skips a request that is still
// under way. The timer runs only while the window is shown; closing the window hides it.
#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace velmar::manager {

class THttpClient;
struct THttpResult;
class TShape;

class TfrmTcpMonitor : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTcpMonitor(QWidget* parent = nullptr);
    ~TfrmTcpMonitor() override;

    void SetServerInfo(const QString& AIP, int AHttpPort, int ATcpPort);
    void SetupGrid();
    void RefreshServerStatus();
    void RefreshClients();
    void AddLog(const QString& text);
    // A request of this window is under way.
    bool IsRequesting() const { return FStatusPending || FClientsPending || FBroadcastPending; }

public slots:
    void TimerRefreshTimer();
    void BtnRefreshClick();
    void BtnBroadcastClick();
    void BtnClearLogClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString FServerIP;
    int FHttpPort = 3001;
    int FTcpPort = 3002;
    THttpClient* FHttp; // a child of the window
    bool FStatusPending = false;
    bool FClientsPending = false;
    bool FBroadcastPending = false;

    QLabel* LabelTitle;
    TShape* ShapeStatus;
    QLabel* LabelStatus;
    QLineEdit* EditBroadcastMsg;
    QPushButton* BtnBroadcast;
    QPushButton* BtnRefresh;
    QGroupBox* GroupClients;
    QLabel* LabelClientCount;
    QTableWidget* GridClients;
    QGroupBox* GroupLog;
    QPlainTextEdit* MemoLog;
    QPushButton* BtnClearLog;
    QTimer* TimerRefresh;

    void BuildWindow();
    void FormCreate();
    QString Base() const;
    // GET `path` with 1 s to connect and 1 s to answer, unless one is under way; `show` gets the result.
    void Poll(const QString& path, bool& pending, void (TfrmTcpMonitor::*show)(const THttpResult&));
    void ShowStatus(const THttpResult& result);
    void ShowClients(const THttpResult& result);
    void SetRunning(bool running);
    void ShowStatusError();
};

} // namespace velmar::manager
