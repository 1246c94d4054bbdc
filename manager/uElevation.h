#pragma once
// Administrator rights on Linux: the effective user root. The manager needs them for the service and
// its settings; started otherwise it runs itself again through pkexec (as graphical administration
// tools do), and runs VelmarServer "/install" and "/uninstall" directly when it is root, else through
// pkexec as well.
#include <chrono>
#include <string>
#include <vector>

namespace velmar::manager {

// Effective user id 0.
bool IsAdministrator();

// Environment entries that a re-run through pkexec keeps (pkexec itself clears the environment): the
// display's variables and the program's own VELMAR_* settings, as "NAME=value".
std::vector<std::string> KeptEnvironment();
bool IsKeptVariable(const std::string& name);

// The switch that carries one kept entry to the re-run program.
inline constexpr const char* kEnvSwitch = "--velmar-env";

// The command line of the re-run: pkexec, the program, `kEnvSwitch NAME=value` for each kept entry,
// then the program's own arguments.
std::vector<std::string> PkexecCommand(const std::string& pkexec, const std::string& program,
                                       const std::vector<std::string>& environment,
                                       const std::vector<std::string>& arguments);

// In the re-run program (root, started by pkexec): applies the kept entries of `kEnvSwitch` and removes
// them from the arguments. Entries of other names are ignored. Without PKEXEC_UID the switches are only
// removed.
void ApplyKeptEnvironment(std::vector<std::string>& arguments);

// Runs the program again through pkexec with its arguments and the kept environment, waits for it and
// gives its exit code. pkexec missing, or refused or failing (126, 127): a line on standard error and 1.
int RerunElevated(const std::string& program, const std::vector<std::string>& arguments);

// How a program run as administrator went.
struct TAdminRun {
    bool Started = false;    // false: it could not be started, or pkexec refused or failed (126, 127)
    std::string Error;       // why not
    int ExitCode = -1;       // when it ended in time
    bool TimedOut = false;   // still running after the wait: left running, never killed
    std::string Output;      // standard output
    std::string ErrorOutput; // standard error
};

// Runs `argv` as administrator: directly when this process is root, else through pkexec. No window,
// output captured, waited for at most `wait`.
TAdminRun RunAsAdministrator(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

} // namespace velmar::manager
