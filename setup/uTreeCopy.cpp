/*
 * Lays a setup tree into an installation folder entry by entry. CopyTree walks the source, skips
 * shop-owned paths and makes missing folders. It passes each file or symlink to CopyFileAtomic or
 * CopyLinkAtomic, which build it under NewName beside the destination and rename it over the old
 * one. Label templates are compared with the hashes FileSha256 gave at their last install;
 * ReadManifest and WriteManifest keep those hashes in sha256sum's text form. Failures surface as
 * ESetupError with the path and the system error text.
 */
#include "setup/uTreeCopy.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::setup {

namespace fs = std::filesystem;

namespace {

// A file descriptor closed on scope exit.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Hands the descriptor back and leaves -1, so the destructor skips it; CopyFileAtomic closes
    // by hand so it can check close's result.
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

// The default reads errno at the call; callers that unlink first save errno beforehand, as unlink
// may change it.
[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error = errno) {
    throw ESetupError(what + " " + path.string() + ": " + std::strerror(error));
}

// The temporary name beside `path` under which its new version is prepared.
fs::path NewName(const fs::path& path) {
    // For /opt/v/prog this gives /opt/v/.prog.velmar-new, in the same folder, so the later rename
    // replaces the target in one step.
    return path.parent_path() / ("." + path.filename().string() + ".velmar-new");
}

void CopyFileAtomic(const fs::path& from, const fs::path& to, mode_t mode) {
    const fs::path tmp = NewName(to);
    ::unlink(tmp.c_str()); // left by an interrupted run
    TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) Fail("okunamadı", from);
    // O_EXCL and O_NOFOLLOW make open fail instead of writing through anything still at the
    // temporary name; 0600 lasts until fchmod sets the final mode.
    TFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.Get() < 0) Fail("yazılamadı", tmp);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("okunamadı", from);
        if (got == 0) break;
        // write may take only part of the chunk, so this resumes at `done`; zero bytes written
        // counts as failure.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.Get(), buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                const int error = errno;
                ::unlink(tmp.c_str());
                Fail("yazılamadı", to, error);
            }
            done += put;
        }
    }
    if (::geteuid() == 0) (void)!::fchown(out.Get(), 0, 0);
    // Stops at the first failure: the mode, then fsync so the bytes are on disk before rename
    // exposes them, then close, whose error also counts.
    const bool ok = ::fchmod(out.Get(), mode) == 0 && ::fsync(out.Get()) == 0 && ::close(out.Release()) == 0;
    if (!ok || ::rename(tmp.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        Fail("yerine konamadı", to, error);
    }
}

void CopyLinkAtomic(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::path points = fs::read_symlink(from, ec);
    if (ec) Fail("okunamadı", from, ec.value());
    const fs::path tmp = NewName(to);
    ::unlink(tmp.c_str());
    if (::symlink(points.c_str(), tmp.c_str()) != 0) Fail("bağlantı kurulamadı", to);
    if (::geteuid() == 0) (void)!::lchown(tmp.c_str(), 0, 0);
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        Fail("yerine konamadı", to, error);
    }
}

bool Under(const std::string& relative, std::string_view folder) {
    // Matches the folder or what lies inside it, not a sibling with the same prefix: for Data,
    // Data/x matches but Database does not.
    return relative == folder ||
           (relative.size() > folder.size() && relative.starts_with(folder) && relative[folder.size()] == '/');
}

} // namespace

std::string FileSha256(const fs::path& path) {
    if (sodium_init() < 0) throw ESetupError("libsodium başlatılamadı");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ESetupError("okunamadı " + path.string());
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    char buffer[65536];
    // The last, short read fails yet leaves its bytes in gcount, so they are still hashed: 100000
    // bytes go in as 65536 then 34464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer),
                                  static_cast<unsigned long long>(in.gcount()));
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, hash);
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

std::map<std::string, std::string> ReadManifest(const fs::path& path) {
    std::map<std::string, std::string> entries;
    std::ifstream in(path);
    std::string line;
    // Keeps only lines of 64 characters, two spaces and a non-empty path; an unopenable file gives
    // an empty map, and a repeated path keeps its last hash.
    while (std::getline(in, line))
        if (line.size() > 66 && line.compare(64, 2, "  ") == 0) entries[line.substr(66)] = line.substr(0, 64);
    return entries;
}

void WriteManifest(const fs::path& path, const std::map<std::string, std::string>& entries) {
    const fs::path tmp = NewName(path);
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [relative, hash] : entries)
            out << hash << "  " << relative << "\n";
        if (!out) Fail("yazılamadı", tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) Fail("yerine konamadı", path);
}

bool IsShopOwned(const std::string& relative) {
    for (const char* folder : {"Data", "DB_Backups", "VelmarServis/logs"})
        if (Under(relative, folder)) return true;
    return relative == "VelmarServis/sync-config.json" || relative == "VelmarServis/sync-state.json" ||
           relative == "VelmarBackup.ini";
}

bool IsLabelTemplate(const std::string& relative) {
    return Under(relative, "Rapor/etiket") && relative != "Rapor/etiket";
}

TCopyResult CopyTree(const fs::path& source, const fs::path& target, std::map<std::string, std::string>& installed) {
    TCopyResult result;
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) Fail("oluşturulamadı", target, ec.value());
    // The walk meets a folder before what it holds, so every file finds its folder made.
    for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path from = it->path();
        const std::string relative = from.lexically_relative(source).string();
        const fs::path to = target / relative;
        if (IsShopOwned(relative)) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        // symlink_status does not follow links, so a source link is copied as a link and a link at
        // the destination is seen as one.
        const fs::file_status status = fs::symlink_status(from);
        const fs::file_status existing = fs::symlink_status(to);
        if (fs::is_directory(status)) {
            // An existing folder keeps its mode and owner; anything else in its place, a link to a
            // folder included, stops the copy.
            if (fs::is_symlink(existing) || (fs::exists(existing) && !fs::is_directory(existing)))
                throw ESetupError("bir klasörün yerinde başka bir şey var: " + to.string());
            if (!fs::exists(existing)) {
                if (::mkdir(to.c_str(), 0755) != 0) Fail("oluşturulamadı", to);
                if (::geteuid() == 0) (void)!::chown(to.c_str(), 0, 0);
            }
            continue;
        }
        if (fs::is_directory(existing)) throw ESetupError("bir dosyanın yerinde klasör var: " + to.string());
        // A dangling link does not exist by fs::exists, so it is also checked as a symlink and
        // then counts as replaced.
        const bool exists = fs::exists(existing) || fs::is_symlink(existing);
        if (IsLabelTemplate(relative) && fs::is_regular_file(status)) {
            const auto known = installed.find(relative);
            // Replaced only when missing, or a regular file still matching its recorded hash:
            // recorded H1, found H1, it is overwritten and the map takes the new source hash;
            // found H2, it goes to Kept and H1 stays.
            if (exists &&
                (known == installed.end() || !fs::is_regular_file(existing) || FileSha256(to) != known->second)) {
                result.Kept.push_back(relative);
                continue;
            }
            installed[relative] = FileSha256(from);
        }
        // Links are recreated as links; for files only the owner's execute bit carries over,
        // choosing 0755 over 0644; other types are skipped and listed nowhere.
        if (fs::is_symlink(status))
            CopyLinkAtomic(from, to);
        else if (fs::is_regular_file(status))
            CopyFileAtomic(from, to,
                           (fs::status(from).permissions() & fs::perms::owner_exec) != fs::perms::none ? 0755 : 0644);
        else
            continue; // sockets, devices: nothing a setup file carries
        (exists ? result.Replaced : result.Added).push_back(relative);
    }
    if (ec) Fail("okunamadı", source, ec.value());
    return result;
}

} // namespace velmar::setup
