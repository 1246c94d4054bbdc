#pragma once
// VelmarBackup's main window: the settings (an INI file beside the program), the lists of backups and
// tables, the log, and the six actions, each one engine call framed by confirmations.
//
// Child programs never freeze the window: the engine runs them on a worker thread (qt/uWorkRunner.h) while
// this thread runs a local event loop, so the window repaints and log lines appear as they come. The busy
// state disables the actions meanwhile, and the window cannot be closed until the work is done. Every
// question goes through the dialog seam (qt/uDialogSeam.h).
#include "backup_tool/uBackupEngine.h"
#include "qt/uWorkRunner.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace velmar::backuptool {

// The path of the running program.
std::filesystem::path CurrentExecutable();

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // `exePath` names the program: its folder holds the backups ("DB_Backups") and the settings file, which is
    // the program's path with ".ini" as its extension. `clock` dates the backups and must outlive the window.
    explicit TfrmMain(std::filesystem::path exePath, TClock& clock = SystemClock(), QWidget* parent = nullptr);
    ~TfrmMain() override;

    TBackupEngine& Engine() { return *FEngine; }
    bool IsBusy() const { return FRunner->IsBusy(); }
    // The settings file: beside the program, or $XDG_CONFIG_HOME/VelmarPay/ when the program's folder
    // cannot be written (backups then go to $XDG_DATA_HOME/VelmarPay/DB_Backups/).
    const std::filesystem::path& SettingsFile() const { return FSettingsFile; }
    // True until the table list asked for at start has come.
    bool IsStarting() const { return FStarting; }

    void LoadSettings();
    void SaveSettings();
    void RefreshLists();
    void RefreshFullBackups();
    void RefreshTableBackups();
    void RefreshTables();
    QStringList GetCheckedTables() const;
    void UpdateSelectedCount();
    void SetBusy(bool IsBusy);

public slots:
    void btnFullBackupClick();
    void btnTableBackupClick();
    void btnFullRestoreClick();
    void btnTableRestoreClick();
    void btnOpenFolderClick();
    void btnRefreshClick();
    void btnSaveSettingsClick();
    void btnSelectAllClick();
    void btnSelectNoneClick();
    void edtVelmarRootClick();
    void btnCancelOperationClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::filesystem::path FExePath;
    std::unique_ptr<TBackupEngine> FEngine;
    qt::TWorkRunner* FRunner; // a child of the window
    bool FBesideProgram = true;
    std::filesystem::path FSettingsFile;
    std::filesystem::path FBackupRoot; // DB_Backups
    bool FStarting = true;

    QPushButton* btnFullBackup;
    QPushButton* btnTableBackup;
    QPushButton* btnFullRestore;
    QPushButton* btnTableRestore;
    QPushButton* btnOpenFolder;
    QPushButton* btnRefresh;
    QPushButton* btnCancelOperation;
    QWidget* pnlSettings;
    QLineEdit* edtVelmarRoot;
    QLineEdit* edtDBName;
    QLineEdit* edtPort;
    QLineEdit* edtPassword;
    QPushButton* btnSaveSettings;
    QTabWidget* PageControl1;
    QWidget* tabFullBackups;
    QWidget* tabTableBackups;
    QWidget* tabTables;
    QWidget* tabLog;
    QTableWidget* lvFullBackups;
    QTableWidget* lvTableBackups;
    QTableWidget* lvTables;
    QPushButton* btnSelectAll;
    QPushButton* btnSelectNone;
    QLabel* lblSelectedCount;
    QPlainTextEdit* memoLog;
    QLabel* lblBackupDir;
    QLabel* lblStatus;
    QProgressBar* ProgressBar1;

    void BuildWindow();
    QWidget* BuildLeftPanel();
    QWidget* BuildRightPart();
    // The engine's log sink; called on whichever thread runs the engine.
    void OnLog(const std::string& Msg, bool IsError);
    void AppendLog(const QString& Msg, bool IsError);
    QString SelectedFileName(QTableWidget* list) const;
    QString SelectedTable() const;
    // Enables or disables the actions for the busy state.
    void ShowBusy(bool IsBusy);
    // Runs a handler body; an error that escapes it ends the busy state and is shown in the error box.
    template <class F> void Guard(F body);
};

} // namespace velmar::backuptool
