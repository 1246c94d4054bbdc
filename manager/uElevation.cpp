/*
 * Detects root and, when it is missing, re-runs the program or runs a command through pkexec.
 * RerunElevated uses KeptEnvironment and PkexecCommand to carry the display and VELMAR_ variables
 * across as kEnvSwitch pairs, because pkexec clears the environment. ApplyKeptEnvironment, run
 * early in the re-run, strips those pairs from the arguments and sets the variables.
 * RunAsAdministrator runs a given command with its output captured and a time limit, and adds
 * pkexec only when not root.
 */
#include "manager/uElevation.h"

#include "platform/uChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmar::manager {

namespace {

// pkexec's exit codes for refused authorisation and for a failure to run; a program that itself
// exits with either code is read the same way.
constexpr int kPkexecNotAuthorized = 126;
constexpr int kPkexecFailed = 127;

} // namespace

bool IsAdministrator() {
    return ::geteuid() == 0;
}

bool IsKeptVariable(const std::string& name) {
    static const char* const kDisplay[] = {"DISPLAY",         "XAUTHORITY",      "WAYLAND_DISPLAY",
                                           "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};
    for (const char* kept : kDisplay)
        if (name == kept) return true;
    // The prefix alone is not kept: "VELMAR_" has size 7, so at least one character must follow
    // it.
    return name.starts_with("VELMAR_") && name.size() > 7;
}

std::vector<std::string> KeptEnvironment() {
    std::vector<std::string> kept;
    // Entries without '=' are skipped.
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos && IsKeptVariable(entry.substr(0, eq))) kept.push_back(entry);
    }
    return kept;
}

std::vector<std::string> PkexecCommand(const std::string& pkexec, const std::string& program,
                                       const std::vector<std::string>& environment,
                                       const std::vector<std::string>& arguments) {
    // Example: pkexec "/usr/bin/pkexec", program "/opt/vm", environment {"DISPLAY=:0"} and
    // arguments {"-x"} give {"/usr/bin/pkexec", "/opt/vm", "--velmar-env", "DISPLAY=:0", "-x"}.
    std::vector<std::string> argv{pkexec, program};
    for (const auto& entry : environment) {
        argv.push_back(kEnvSwitch);
        argv.push_back(entry);
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

void ApplyKeptEnvironment(std::vector<std::string>& arguments) {
    // Root alone is not enough, so a plain root start removes the switches without applying them.
    const bool fromPkexec = IsAdministrator() && std::getenv("PKEXEC_UID") != nullptr;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != kEnvSwitch) {
            rest.push_back(arguments[i]);
            continue;
        }
        // A switch with no value after it is dropped and ends the scan.
        if (i + 1 >= arguments.size()) break;
        const std::string& entry = arguments[++i];
        const std::size_t eq = entry.find('=');
        // Only kept names are set, overwriting any existing value; other entries are consumed
        // together with their switch.
        if (fromPkexec && eq != std::string::npos && IsKeptVariable(entry.substr(0, eq)))
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    arguments = std::move(rest);
}

int RerunElevated(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string pkexec = platform::FindProgram("pkexec");
    if (pkexec.empty()) {
        std::cerr << "VelmarManager: yonetici haklari gerekli; pkexec bulunamadi (root olarak calistirin)\n";
        return 1;
    }
    std::vector<std::string> argv = PkexecCommand(pkexec, program, KeptEnvironment(), arguments);
    std::vector<char*> cargs;
    for (auto& arg : argv)
        cargs.push_back(arg.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno, hence strerror(rc) below.
    const int rc = ::posix_spawn(&pid, pkexec.c_str(), nullptr, nullptr, cargs.data(), environ);
    if (rc != 0) {
        std::cerr << "VelmarManager: pkexec baslatilamadi: " << std::strerror(rc) << "\n";
        return 1;
    }
    int status = 0;
    // A wait interrupted by a signal is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives 128 plus the signal number, as shells do: SIGTERM (15) gives
    // 143.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == kPkexecNotAuthorized || code == kPkexecFailed) {
        std::cerr << "VelmarManager: yonetici haklari verilmedi (pkexec " << code << ")\n";
        return 1;
    }
    return code;
}

TAdminRun RunAsAdministrator(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
    TAdminRun run;
    std::vector<std::string> command = argv;
    const bool viaPkexec = !IsAdministrator();
    if (viaPkexec) {
        const std::string pkexec = platform::FindProgram("pkexec");
        if (pkexec.empty()) {
            run.Error = "pkexec bulunamadi";
            return run;
        }
        command.insert(command.begin(), pkexec);
    }
    platform::TProcessOptions options;
    options.Timeout = wait;
    // A run that outlives the wait is left running and comes back with TimedOut set.
    options.KillOnTimeout = false;
    try {
        const platform::TProcessResult result = platform::RunProcess(command, options);
        run.TimedOut = result.TimedOut;
        run.ExitCode = result.ExitCode;
        run.Output = result.Output;
        run.ErrorOutput = result.ErrorOutput;
    } catch (const platform::TProcessError& e) {
        run.Error = e.what();
        return run;
    }
    // The 126 and 127 check applies only to a pkexec run that ended in time; a root run passes its
    // exit code through, and a timed-out run still counts as started.
    if (viaPkexec && !run.TimedOut && (run.ExitCode == kPkexecNotAuthorized || run.ExitCode == kPkexecFailed)) {
        run.Error = "pkexec " + std::to_string(run.ExitCode);
        return run;
    }
    run.Started = true;
    return run;
}

} // namespace velmar::manager
