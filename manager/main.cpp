// VelmarManager: needs administrator rights; started by another user it runs itself again through pkexec
// and ends with that run's exit code.
#include "manager/uElevation.h"
#include "manager/uManagerMain.h"
#include "platform/uProgramPath.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    using namespace velmar::manager;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!IsAdministrator()) {
        const std::string program = velmar::platform::ProgramPath().string();
        return RerunElevated(program.empty() ? std::string(argv[0]) : program, arguments);
    }
    ApplyKeptEnvironment(arguments);

    QApplication app(argc, argv);
    // No display name: Qt would append it to every window title.
    QApplication::setApplicationName(QStringLiteral("VelmarManager"));
    TMainForm form;
    form.show();
    return QApplication::exec();
}
