#pragma once
// VelmarUninstall without its window:
//   --dry-run [--mode program|database|all] [--delete-backups]   what a run would remove, read-only
//   --yes --mode program|database|all [--delete-backups]          the removal itself, its log on stdout
// DB_Backups stays unless --delete-backups is given.
#include "uninstaller/uUninstallEngine.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmar::uninstaller {

// Runs the form the arguments ask for and gives its exit status; none when they ask for the window (no
// arguments). --dry-run exits 0; --yes 0 on success, 2 with warnings, 1 on failure or refusal (not root,
// a folder that is no installation); wrong arguments 1.
std::optional<int> RunCommandLine(const std::vector<std::string>& args, TUninstallEngine& engine, bool isAdmin,
                                  std::ostream& out, std::ostream& err);

} // namespace velmar::uninstaller
