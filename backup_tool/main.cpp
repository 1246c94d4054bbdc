// VelmarBackup: one running copy per user session; a second start ends at once, silently.
#include "backup_tool/uMain.h"
#include "platform/uSingleInstance.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    const velmar::platform::TSingleInstance instance("VelmarBackup_SingleInstance_Mutex");
    if (instance.AlreadyRunning()) return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmarBackup"));
    // No display name: Qt would append it to every window title ("Onay" must read "Onay").
    velmar::backuptool::TfrmMain form(velmar::backuptool::CurrentExecutable());
    form.show();
    return QApplication::exec();
}
