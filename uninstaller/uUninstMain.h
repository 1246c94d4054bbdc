#pragma once
// VelmarUninstall's window: a confirmation page with the deletion options, a progress page with the log
// of the procedure while it runs on a worker thread (qt/uWorkRunner.h), and a finish page. Every message
// box goes through the dialog seam (qt/uDialogSeam.h). The window never removes anything itself: the
// engine (uUninstallEngine) does, with the inputs the window copies when the user confirms.
#include "uninstaller/uUninstallEngine.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velmar::qt {
class TWorkRunner;
}

namespace velmar::uninstaller {

// Effective uid 0.
bool IsAdministrator();

class TfrmUninstall : public QWidget {
    Q_OBJECT
public:
    // `seams` reach the machine (MachineSeams() in the program); `isAdmin` answers the rights check.
    explicit TfrmUninstall(TUninstallSeams seams, std::function<bool()> isAdmin = IsAdministrator,
                           QWidget* parent = nullptr);
    ~TfrmUninstall() override;

    // True when FormCreate refused to set up (no rights, or a folder that is no installation): the program
    // ends after the error box.
    bool Refused() const { return FRefused; }
    bool IsRunning() const { return FIsRunning; }
    const QString& InstallDir() const { return FInstallDir; }

    // From any thread: queue a log line or a step for this window's thread.
    void Log(const std::string& text);
    void SetStep(int step, const std::string& text);

public slots:
    void btnRemoveClick();
    void btnCancelClick();

private:
    std::unique_ptr<TUninstallEngine> FEngine;
    std::function<bool()> FIsAdmin;
    qt::TWorkRunner* FRunner; // a child of the window
    QString FInstallDir;
    bool FIsRunning = false;
    bool FDeleteData = false;
    bool FDeleteAll = false;
    bool FKeptBackups = true;
    bool FRefused = false;
    bool FEnded = false; // finished or failed: the right-hand button reads "Kapat"

    QWidget* pnlSidebar;
    QLabel* lblAppName;
    QLabel* lblAppDesc;
    QLabel* imgIcon;
    QLabel* lblVersion;
    QWidget* pnlContent;
    QFrame* shpAccent;
    QStackedWidget* pcPages;
    QWidget* tsConfirm;
    QWidget* tsProgress;
    QWidget* tsFinish;
    QWidget* pnlButtons;
    QPushButton* btnRemove;
    QPushButton* btnCancel;
    QLabel* lblConfirmTitle;
    QLabel* lblConfirmDesc;
    QLabel* lblInstallDir;
    QFrame* shpDivider;
    QCheckBox* chkDeleteData;
    QCheckBox* chkDeleteAll;
    QCheckBox* chkKeepBackups;
    QLabel* lblWarnData;
    QLabel* lblProgressTitle;
    QLabel* lblCurrentStep;
    QProgressBar* pbProgress;
    QPlainTextEdit* memoLog;
    QLabel* lblFinishTitle;
    QLabel* lblFinishDesc;
    QListWidget* lvWarnings;

    void BuildWindow();
    void FormCreate();
    void FormCloseQuery();
    void SuccessHandler(const TUninstallResult& result);
    void FailureHandler();
};

} // namespace velmar::uninstaller
