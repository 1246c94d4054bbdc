// Screenshots of VelmarBackup for the README, taken from the screen (run it under Xvfb):
//   BackupScreenshots PROGRAM_PATH OUT_DIR
// PROGRAM_PATH names an installed VelmarBackup whose settings file and backups are in place; the newest full
// backup is one whose load takes long. Saves OUT_DIR/backup-main.png (the main window),
// OUT_DIR/backup-method.png (the table restore method dialog) and OUT_DIR/backup-restore.png (a full
// restore under way, with its progress and "İptal", which then cuts it).
#include "backup_tool/uMain.h"
#include "qt/uDialogSeam.h"
#include "tests/support/ScreenShot.h"

#include <QApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

using velmar::backuptool::TfrmMain;
using velmar::qt::TDialogAnswer;
using velmar::qt::TDialogSeam;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: BackupScreenshots PROGRAM_PATH OUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    TfrmMain form{std::filesystem::path(argv[1])};
    form.show();
    int failures = 0;

    // The main window once it has been drawn, then the method dialog of a table restore.
    QTimer::singleShot(1500, &form, [&] {
        failures += !velmar::test::ShootWindow(&form, out + "/backup-main.png");
        auto* list = form.findChild<QTableWidget*>(QStringLiteral("lvTableBackups"));
        form.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
        list->selectRow(0);
        auto* watch = new QTimer(&form);
        int shots = 0;
        QObject::connect(watch, &QTimer::timeout, [&, watch] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return;
            if (shots++ == 0) failures += !velmar::test::ShootWindow(dialog, out + "/backup-method.png");
            dialog->close(); // the close box: "Ekle", then "no" to the confirmation that follows
        });
        watch->start(1200);
        form.btnTableRestoreClick();
        watch->stop();

        // A full restore of the newest backup: the two questions answered, the window shot while the load
        // runs, then cut with "İptal" (the result box is closed unanswered).
        TDialogSeam::Enable();
        TDialogSeam::SetNextAnswer(TDialogAnswer::Click(QStringLiteral("btnYes")));
        TDialogSeam::SetNextAnswer(TDialogAnswer::Click(QStringLiteral("btnYes")));
        form.findChild<QTableWidget*>(QStringLiteral("lvFullBackups"))->selectRow(0);
        auto* progress = form.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        auto* log = form.findChild<QPlainTextEdit*>(QStringLiteral("memoLog"));
        auto* during = new QTimer(&form);
        QObject::connect(during, &QTimer::timeout, [&, during] {
            if (progress->value() == 0 || !log->toPlainText().contains(QStringLiteral("Yedek yukleniyor"))) return;
            during->stop();
            QTimer::singleShot(700, &form, [&] {
                failures += !velmar::test::ShootWindow(&form, out + "/backup-restore.png");
                form.findChild<QPushButton*>(QStringLiteral("btnCancelOperation"))->click();
            });
        });
        during->start(100);
        form.btnFullRestoreClick();
        TDialogSeam::Disable();
        QApplication::quit();
    });
    const int rc = QApplication::exec();
    return rc != 0 ? rc : failures;
}
