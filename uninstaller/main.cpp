// VelmarUninstall: the window, or its command-line forms (--dry-run, --yes); one copy at a time.
#include "platform/uSingleInstance.h"
#include "uninstaller/uUninstallCli.h"
#include "uninstaller/uUninstMain.h"

#include <QApplication>

#include <iostream>

using namespace velmar::uninstaller;

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const velmar::platform::TSingleInstance instance("VelmarUninstall_SingleInstance_Mutex");
    if (!args.empty()) {
        // A dry run may start beside a running copy; any other command-line form is refused with
        // code 1 while one runs.
        if (args.front() != "--dry-run" && instance.AlreadyRunning()) {
            std::cerr << "VelmarUninstall zaten çalışıyor.\n";
            return 1;
        }
        TUninstallEngine engine(MachineSeams());
        // An empty result lets the program go on to the window as if no arguments had been given.
        if (const auto code = RunCommandLine(args, engine, IsAdministrator(), std::cout, std::cerr)) return *code;
    }
    // A second copy in window mode ends at once with code 0.
    if (instance.AlreadyRunning()) return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmarPay Kaldirma"));
    TfrmUninstall form(MachineSeams());
    if (form.Refused()) return 1;
    form.show();
    return QApplication::exec();
}
