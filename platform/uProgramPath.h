#pragma once
// Where the running program lives: every program builds its file names from its own folder.
#include <filesystem>
#include <string>

namespace velmar::platform {

// The running executable (/proc/self/exe); empty when the kernel cannot tell.
std::filesystem::path ProgramPath();

// The executable's folder with a trailing "/"; "./" when it cannot be told.
std::string ProgramFolder();

} // namespace velmar::platform
