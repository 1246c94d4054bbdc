#pragma once
// VelmarManager's main window: edits "sync-config.json", shows, installs, removes, starts and stops
// VelmarService, tests both databases and the service's HTTP API, follows a log file, and opens the TCP
// monitor.
//
// Waits never freeze the window: database tests, service requests, VelmarServer "/install" and the
// pauses after them run on a worker thread (qt/uWorkRunner.h), the HTTP test in a local event loop. The
// window keeps painting meanwhile; its input is blocked and its timers skip their ticks until the wait is
// over, and it cannot be closed. Every question and message goes through the dialog seam
// (qt/uDialogSeam.h).
#include "db/uDbConnection.h"
#include "manager/uElevation.h"
#include "manager/uLogTail.h"
#include "platform/uServiceControl.h"
#include "qt/uWorkRunner.h"
#include "shared/uConfig.h"

#include <QMessageBox>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velmar::manager {

class TShape;
class THttpClient;
class TfrmTcpMonitor;

// The service the window controls, and the program that registers it.
inline constexpr const char* kServiceName = "VelmarService";
inline constexpr const char* kServerProgram = "VelmarServer";

// A port as typed: decimal digits only, 1 to 65535; otherwise `fallback`.
int PortFromText(const QString& text, int fallback);

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // `store` holds the settings and must outlive the window; `folder` (with its trailing "/") is where
    // VelmarServer and the log file are looked for.
    explicit TMainForm(TConfigManager& store = GetConfigManager(), std::string folder = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    bool IsBusy() const { return FRunner->IsBusy(); }
    bool ConfigChanged() const { return FConfigChanged; }
    int LastLogLine() const { return FLastLogLine; }
    const std::string& Folder() const { return FFolder; }
    std::string LogFile() const;
    std::string ServerExe() const;
    // The monitor once it was opened; null before.
    TfrmTcpMonitor* TcpMonitor() const { return FTcpMonitor.get(); }

    void LoadConfiguration();
    void ConfigToControls();
    void ControlsToConfig();
    // False when the store could not write the file (the error box was shown).
    bool SaveConfiguration();
    void AddLog(const QString& text);

    // Service control
    int QueryServiceState();
    void UpdateServiceStatus();

    // Connection tests: success and the server version, or failure and the error message.
    static std::pair<bool, std::string> TestDbConnection(const std::string& host, int port, const std::string& database,
                                                         const std::string& user, const std::string& password);
    void LoadLogTail();

public slots:
    void BtnSaveClick();
    void BtnBackupGozatClick();
    void BtnServiceInstallClick();
    void BtnServiceUninstallClick();
    void BtnServiceStartClick();
    void BtnServiceStopClick();
    void BtnServiceRefreshClick();
    void TimerStatusTimer();
    void BtnLocalTestClick();
    void BtnMerkezTestClick();
    void BtnServerTestClick();
    void BtnTestAPIClick();
    void BtnBackupNowClick();
    void BtnUrunlerAlClick();
    void BtnUrunlerGonderClick();
    void BtnSatislarAlClick();
    void BtnSatislarGonderClick();
    void TimerLogTimer();
    void BtnLogClearClick();
    void BtnLogOpenClick();
    void BtnTcpMonitorClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TConfigManager& FStore;
    std::string FFolder;
    std::unique_ptr<TMySQLProvider> FMySQLProvider;
    int FLastLogLine = 0;
    bool FConfigChanged = false;
    bool FConfigUnreadable = false; // the file on disk could not be read: kept as .bak before a save
    TLogTail FLogTail;
    std::unique_ptr<platform::TServiceControl> FServices;
    qt::TWorkRunner* FRunner; // a child of the window
    THttpClient* FHttp;       // a child of the window
    std::unique_ptr<TfrmTcpMonitor> FTcpMonitor;

    QLabel* LabelTitle;
    QLabel* LabelVersion;
    QLabel* LabelStatus;
    QPushButton* BtnSave;
    QGroupBox* GroupService;
    TShape* ShapeServiceStatus;
    QLabel* LabelServiceStatus;
    QPushButton* BtnServiceInstall;
    QPushButton* BtnServiceUninstall;
    QPushButton* BtnServiceStart;
    QPushButton* BtnServiceStop;
    QPushButton* BtnServiceRefresh;
    QGroupBox* GroupServer;
    QCheckBox* CheckServerAktif;
    QLineEdit* EditServerPort;
    QPushButton* BtnServerTest;
    TShape* ShapeServerStatus;
    QLabel* LabelServerStatus;
    QLabel* LabelServerInfo;
    QGroupBox* GroupDatabase;
    QGroupBox* PanelLocalDB;
    QLineEdit* EditLocalHost;
    QLineEdit* EditLocalPort;
    QLineEdit* EditLocalDatabase;
    QLineEdit* EditLocalUser;
    QLineEdit* EditLocalPassword;
    QPushButton* BtnLocalTest;
    TShape* ShapeLocalStatus;
    QLabel* LabelLocalStatus;
    QGroupBox* PanelMerkezDB;
    QLineEdit* EditMerkezHost;
    QLineEdit* EditMerkezPort;
    QLineEdit* EditMerkezDatabase;
    QLineEdit* EditMerkezUser;
    QLineEdit* EditMerkezPassword;
    QPushButton* BtnMerkezTest;
    TShape* ShapeMerkezStatus;
    QLabel* LabelMerkezStatus;
    QGroupBox* GroupSync;
    QCheckBox* CheckSyncAktif;
    QLineEdit* EditPeriyot;
    QComboBox* ComboPeriyotBirim;
    QComboBox* ComboUrunler;
    QComboBox* ComboSatislar;
    QGroupBox* GroupBackup;
    QCheckBox* CheckBackupAktif;
    QLineEdit* EditBackupKlasor;
    QPushButton* BtnBackupGozat;
    QComboBox* ComboSaat1;
    QComboBox* ComboSaat2;
    QComboBox* ComboSakla;
    QPushButton* BtnBackupNow;
    QGroupBox* GroupManual;
    QPushButton* BtnUrunlerAl;
    QPushButton* BtnUrunlerGonder;
    QPushButton* BtnSatislarAl;
    QPushButton* BtnSatislarGonder;
    QPushButton* BtnTcpMonitor;
    QPushButton* BtnTestAPI;
    QGroupBox* GroupLog;
    QPlainTextEdit* MemoLog;
    QPushButton* BtnLogClear;
    QPushButton* BtnLogOpen;
    QLabel* LabelLastSync;
    QLabel* LabelLastBackup;
    QTimer* TimerStatus;
    QTimer* TimerLog;

    QPushButton* MakeButton(const char* name, const QString& caption, void (TMainForm::*handler)(), int width = 0);
    void BuildWindow();
    QWidget* BuildHeader();
    QGroupBox* BuildServiceGroup();
    QGroupBox* BuildServerGroup();
    QGroupBox* BuildDatabaseGroup();
    QGroupBox* BuildDbPanel(bool local);
    QGroupBox* BuildSyncGroup();
    QGroupBox* BuildBackupGroup();
    QGroupBox* BuildManualGroup();
    QGroupBox* BuildLogGroup();
    void FormCreate();
    void MarkChangedOnEdits();

    // A message box titled "VelmarServer Manager" with Turkish button captions; "\r\n" breaks a line.
    QMessageBox::StandardButton Box(QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    void InfoBox(const QString& text) { Box(QMessageBox::Information, text); }
    // Runs a handler body; an error that escapes it is shown in the error box and the window goes on.
    template <class F> void Guard(F body);
    // Waits `ms` with the window painting and its input blocked.
    void Pause(int ms);
    void ShowBusy(bool busy);
    void DbTest(bool local);
    // Asks the service layer to start or stop the service, pauses a second and shows the state.
    void ServiceRequest(bool start);
    void RequestBox(const QString& text, const QString& logLine);
    void AppendLogLines(const std::vector<std::string>& lines);
    // Runs VelmarServer with `switchText` as administrator, waits for it (at most 10 s), pauses 500 ms and
    // refreshes the service state. Empty when it could not be run (its box was shown).
    std::optional<TAdminRun> RunServerExe(const std::string& switchText);
    QString ServiceToolTip() const;
};

} // namespace velmar::manager
