#pragma once
// Lays the programs of a setup file into an installation folder: every file replaced on its own by a
// rename, so a program is always either the old or the new one, and nothing that the shop made or
// changed is touched (its data, backups, settings, logs, and label templates it edited).
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::setup {

class ESetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TCopyResult {
    std::vector<std::string> Added; // relative paths
    std::vector<std::string> Replaced;
    std::vector<std::string> Kept; // in the setup file, but the shop's version stays
};

// SHA-256 of a file's bytes, in lower-case hex. Throws ESetupError when it cannot be read.
std::string FileSha256(const std::filesystem::path& path);

// Relative path → hash, the format of sha256sum ("<hex>  <path>" a line).
std::map<std::string, std::string> ReadManifest(const std::filesystem::path& path);
void WriteManifest(const std::filesystem::path& path, const std::map<std::string, std::string>& entries);

// True for what belongs to the shop and is never written by an update: Data/, DB_Backups/, the logs, the
// settings and state files, VelmarBackup's INI.
bool IsShopOwned(const std::string& relative);
// True for label templates: replaced only while they are as installed.
bool IsLabelTemplate(const std::string& relative);

// Copies the files, links and folders of `source` into `target`. A label template that exists and whose
// hash differs from its entry in `installedTemplates` (or has none) is the shop's and stays; the map is
// brought up to date with the templates installed now. Files become root's when the caller is root.
// Throws ESetupError naming the file that could not be laid down; files done before it stay done.
TCopyResult CopyTree(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::map<std::string, std::string>& installedTemplates);

} // namespace velmar::setup
