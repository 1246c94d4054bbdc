// Screenshots of VelmarUninstall for the README, taken from the screen (run it under Xvfb):
//   UninstallScreenshots OUT_DIR
// The window works on a scratch machine (an installation under /opt/VelmarPay in a temporary folder, its
// commands answered without running anything), so nothing of this machine is touched. Saves
// OUT_DIR/uninstall-confirm.png, uninstall-progress.png (paused in step 2) and uninstall-finish.png.
#include "tests/support/ScreenShot.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/uUninstMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace velmar;
using namespace velmar::uninstaller;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: UninstallScreenshots OUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    test::TFakeMachine machine;
    machine.MakeInstallation();
    // The service of the shop database waits a while: the progress page is taken meanwhile.
    std::atomic<bool> paused{false}, release{false};
    machine.Answer = [&](const std::vector<std::string>& args) -> std::optional<TCommandResult> {
        if (args.size() > 2 && args[1] == "stop" && args[2] == "VelmarDB") {
            paused = true;
            for (int i = 0; i < 3000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    };
    TfrmUninstall form(machine.Seams(), [] { return true; });
    form.show();
    int failures = 0;

    QTimer::singleShot(1500, &form, [&] {
        form.findChild<QCheckBox*>(QStringLiteral("chkDeleteData"))->setChecked(true);
        failures += !velmar::test::ShootWindow(&form, out + "/uninstall-confirm.png");
        auto* watch = new QTimer(&form);
        QObject::connect(watch, &QTimer::timeout, [&, watch] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
                return;
            }
            if (!paused) return;
            watch->stop();
            QTimer::singleShot(500, &form, [&] {
                failures += !velmar::test::ShootWindow(&form, out + "/uninstall-progress.png");
                release = true;
            });
        });
        watch->start(300);
        form.btnRemoveClick();
        QTimer::singleShot(800, &form, [&] {
            failures += !velmar::test::ShootWindow(&form, out + "/uninstall-finish.png");
            QApplication::quit();
        });
    });
    QApplication::exec();
    return failures == 0 ? 0 : 1;
}
