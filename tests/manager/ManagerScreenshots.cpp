// Screenshots of VelmarManager for the README, taken from the screen (run it under Xvfb):
//   ManagerScreenshots FOLDER OUT_DIR
// FOLDER is an installation's VelmarServis folder (with its trailing "/") whose service runs, with
// clients on its hub. Saves OUT_DIR/manager-main.png (the main window after an API test) and
// OUT_DIR/manager-monitor.png (the TCP monitor after a broadcast).
#include "manager/uManagerMain.h"
#include "manager/uTcpMonitor.h"
#include "tests/support/ScreenShot.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using velmar::manager::TMainForm;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ManagerScreenshots FOLDER OUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    velmar::TConfigManager store(velmar::cfManager, argv[1]);
    TMainForm form(store, argv[1]);
    form.show();
    int failures = 0;

    QTimer::singleShot(1500, &form, [&] {
        form.findChild<QPushButton*>(QStringLiteral("BtnServerTest"))->click();
        QTimer::singleShot(1500, &form, [&] {
            failures += !velmar::test::ShootWindow(&form, out + "/manager-main.png");
            form.findChild<QPushButton*>(QStringLiteral("BtnTcpMonitor"))->click();
            velmar::manager::TfrmTcpMonitor* monitor = form.TcpMonitor();
            monitor->move(form.pos() + QPoint(40, 60));
            monitor->findChild<QLineEdit*>(QStringLiteral("EditBroadcastMsg"))
                ->setText(QStringLiteral("Kasa 2 kapanıyor"));
            monitor->findChild<QPushButton*>(QStringLiteral("BtnBroadcast"))->click();
            QTimer::singleShot(3000, &form, [&, monitor] {
                failures += !velmar::test::ShootWindow(monitor, out + "/manager-monitor.png");
                QApplication::quit();
            });
        });
    });
    const int rc = QApplication::exec();
    return rc != 0 ? rc : failures;
}
