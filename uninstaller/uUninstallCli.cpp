/*
 * Turns the uninstaller's command-line arguments into one run of the engine and an exit status.
 * The arguments are parsed first. The chosen mode then becomes a TUninstallInput whose folder is
 * the running program's own, and that folder is checked. After that, either a dry run prints its
 * lines, or, for root only, the real removal writes its log to `out` and its outcome becomes 0, 2
 * or 1.
 */
#include "uninstaller/uUninstallCli.h"

namespace velmar::uninstaller {

namespace {

int Usage(std::ostream& err) {
    err << "kullanım: VelmarUninstall [--dry-run | --yes] --mode program|database|all [--delete-backups]\n";
    return 1;
}

} // namespace

std::optional<int> RunCommandLine(const std::vector<std::string>& args, TUninstallEngine& engine, bool isAdmin,
                                  std::ostream& out, std::ostream& err) {
    if (args.empty()) return std::nullopt;
    bool dryRun = false, yes = false, deleteBackups = false;
    std::string mode;
    // Any unknown word goes to the usage text, and so does a bare --mode given as the last
    // argument, since it is no --mode= form. A later --mode replaces an earlier one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--dry-run")
            dryRun = true;
        else if (arg == "--yes")
            yes = true;
        else if (arg == "--delete-backups")
            deleteBackups = true;
        else if (arg == "--mode" && i + 1 < args.size())
            mode = args[++i];
        else if (arg.starts_with("--mode="))
            mode = arg.substr(7);
        else
            return Usage(err);
    }
    // Exactly one of --dry-run and --yes must be given; both or neither is rejected. --yes also
    // needs an explicit mode, so only a dry run falls back to program mode.
    if (dryRun == yes || (yes && mode.empty())) return Usage(err);
    if (mode.empty()) mode = "program";
    if (mode != "program" && mode != "database" && mode != "all") return Usage(err);

    TUninstallInput input;
    input.LInstallDir = engine.InstallDirOfProgram();
    // For example, --mode all sets both flags, --mode database sets only LDeleteData, and --mode
    // program sets neither.
    input.LDeleteAll = mode == "all";
    input.LDeleteData = mode != "program";
    input.KeepBackups = !deleteBackups;
    if (const std::string problem = engine.InstallDirProblem(input.LInstallDir); !problem.empty()) {
        err << "VelmarUninstall: " << problem << "\n";
        return 1;
    }
    if (dryRun) {
        for (const auto& line : engine.DryRun(input))
            out << line << "\n";
        return 0;
    }
    // The rights check comes after the dry run, so a user who is not root can still list what
    // would go.
    if (!isAdmin) {
        err << "VelmarUninstall: yönetici (root) olarak çalıştırılmalı; hiçbir şey silinmedi.\n";
        return 1;
    }
    // std::endl flushes each log line, so progress shows while the removal is still running.
    engine.SetOnLog([&out](const std::string& text) { out << text << std::endl; });
    const TUninstallResult result = engine.RunUninstall(input);
    for (const auto& warning : result.Warnings)
        out << "uyarı: " << warning << "\n";
    // Failure leaves the switch and reaches the final return 1.
    switch (result.Outcome) {
    case TOutcome::Success:
        return 0;
    case TOutcome::Warnings:
        return 2;
    case TOutcome::Failure:
        break;
    }
    return 1;
}

} // namespace velmar::uninstaller
