#include "server/sync/uBackup.h"

#include "platform/uChildProcess.h"
#include "platform/uClientOptions.h"
#include "shared/uAscii.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmar {

namespace {

struct TZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace

// Packs the dump at `sqlPath` into a new archive at `zipPath` (replacing any file of that name) as one
// Deflate entry under its bare file name, while the dump program is still writing it: the dump and
// its compression run side by side, as they would in a pipe. The writer follows the growing file until
// told that the dump is complete (Finish) or has failed (Abort). libzip writes to a temporary file and
// renames it over the target only when the archive is whole, so a failure never leaves half an archive.
class TDumpArchiver {
public:
    TDumpArchiver(std::string sqlPath, std::string zipPath)
        : FSqlPath(std::move(sqlPath)), FZipPath(std::move(zipPath)) {
        zip_error_init(&FReadError);
        FThread = std::thread([this] { Run(); });
    }
    ~TDumpArchiver() {
        End(tsAborted);
        if (FThread.joinable()) FThread.join();
        if (FFd >= 0) ::close(FFd);
        zip_error_fini(&FReadError);
    }
    TDumpArchiver(const TDumpArchiver&) = delete;
    TDumpArchiver& operator=(const TDumpArchiver&) = delete;

    // The dump is complete: packs the rest of the file and closes the archive. Throws
    // std::runtime_error with the reason when the archive could not be made.
    void Finish() {
        End(tsComplete);
        FThread.join();
        if (!FError.empty()) throw std::runtime_error(FError);
    }

private:
    enum TInput { tsGrowing, tsComplete, tsAborted };

    std::string FSqlPath;
    std::string FZipPath;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    TInput FInput = tsGrowing; // guarded by FLock
    std::string FError;        // written by the thread, read after it has ended
    zip_error_t FReadError;
    int FFd = -1;

    void End(TInput input) {
        {
            std::lock_guard lock(FLock);
            if (FInput != tsGrowing) return;
            FInput = input;
        }
        FChanged.notify_all();
    }
    TInput Input() {
        std::lock_guard lock(FLock);
        return FInput;
    }
    // Waits a moment for more of the dump, or for its end.
    void AwaitMore() {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, std::chrono::milliseconds(10), [&] { return FInput != tsGrowing; });
    }

    void Run() noexcept {
        try {
            int code = 0;
            std::unique_ptr<zip_t, TZipDiscard> archive(zip_open(FZipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
            if (!archive) throw std::runtime_error(ZipErrorText(code));
            zip_source_t* source = zip_source_function(archive.get(), &TDumpArchiver::Callback, this);
            if (!source) throw std::runtime_error(zip_strerror(archive.get()));
            const std::string entry = fs::path(FSqlPath).filename().string();
            const zip_int64_t index =
                zip_file_add(archive.get(), entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source); // still ours when the add failed
                throw std::runtime_error(zip_strerror(archive.get()));
            }
            if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 6) != 0)
                throw std::runtime_error(zip_strerror(archive.get()));
            // The data is read and compressed here, as the dump grows.
            if (zip_close(archive.get()) != 0)
                throw std::runtime_error(zip_strerror(archive.get())); // still open: discarded
            archive.release();
        } catch (const std::exception& e) {
            FError = e.what();
        }
    }

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<TDumpArchiver*>(self)->Command(data, length, command);
    }

    zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            // The size is not known before the dump ends.
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->mtime = std::time(nullptr);
            st->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&FReadError, data, length);
        case ZIP_SOURCE_READ:
            return Read(static_cast<char*>(data), length);
        default:
            zip_error_set(&FReadError, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t Read(char* data, zip_uint64_t length) {
        for (;;) {
            const TInput input = Input(); // before reading: data written before the end is then seen
            if (input == tsAborted) {
                zip_error_set(&FReadError, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            if (FFd < 0) {
                FFd = ::open(FSqlPath.c_str(), O_RDONLY | O_CLOEXEC);
                if (FFd < 0 && (errno != ENOENT || input == tsComplete)) {
                    zip_error_set(&FReadError, ZIP_ER_OPEN, errno);
                    return -1;
                }
            }
            if (FFd >= 0) {
                const ssize_t got = ::read(FFd, data, std::size_t(std::min<zip_uint64_t>(length, 1 << 20)));
                if (got > 0) return got;
                if (got < 0 && errno != EINTR) {
                    zip_error_set(&FReadError, ZIP_ER_READ, errno);
                    return -1;
                }
                if (got == 0 && input == tsComplete) return 0; // the end of the finished dump
            }
            AwaitMore();
        }
    }
};

namespace {

// The creation time of a file: its birth time where the file system records one, else the time of its
// last status change (the nearest there is on such file systems).
TDateTime FileCreationTime(const fs::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st) != 0)
        throw std::runtime_error(path.filename().string() + ": " + std::strerror(errno));
    const statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    const auto utc = std::chrono::sys_time<std::chrono::milliseconds>(
        std::chrono::milliseconds(std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000));
    return UtcToLocal(utc);
}

bool HasZipExtension(const fs::path& path) {
    return AsciiEqualsNoCase(path.extension().string(), ".zip");
}

// What a backup that never finished (the process died mid-way) leaves behind: its dump,
// "NAME_yyyy-mm-dd_hh-nn.sql", or libzip's temporary archive, "NAME_yyyy-mm-dd_hh-nn.zip.XXXXXX".
bool IsUnfinishedBackup(const std::string& name) {
    static const std::regex pattern(R"(.*_\d{4}-\d\d-\d\d_\d\d-\d\d\.(sql|zip\.[A-Za-z0-9]{6}))");
    return std::regex_match(name, pattern);
}

// The program's output as one log line: its lines joined by " / ", other control characters as blanks,
// so that no output can split or forge lines of the log.
std::string OneLine(const std::string& output) {
    std::string line;
    bool pendingBreak = false;
    for (const char c : output) {
        if (c == '\n' || c == '\r') {
            pendingBreak = !line.empty();
            continue;
        }
        if (pendingBreak) line += " / ";
        pendingBreak = false;
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace

TBackupEngine::TBackupEngine(std::string appFolder, TClock& clock)
    : FClock(clock), FAppFolder(std::move(appFolder)), FLogPath(FAppFolder + "logs/yedekleme.log") {
    FSettings.Clear();
    LocateMysqldump();
}

void TBackupEngine::Configure(const std::string& AHost, int APort, const std::string& AUser, const std::string& APass,
                              const std::string& ADbName) {
    FDbHost = AHost;
    FDbPort = APort;
    FDbUser = AUser;
    FDbPass = APass;
    FDbName = ADbName;
}

void TBackupEngine::SetSettings(const TBackupSettings& ASettings) {
    FSettings = ASettings;
}

void TBackupEngine::Log(const std::string& AMessage) {
    try {
        const std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", FClock.Now()) + " | " + AMessage + "\r\n";
        std::lock_guard lock(FLogLock);
        std::error_code ec;
        fs::create_directories(fs::path(FLogPath).parent_path(), ec);
        std::ofstream out(FLogPath, std::ios::binary | std::ios::app);
        out << line;
    } catch (...) {
        // The backup log never fails its caller.
    }
}

void TBackupEngine::LocateMysqldump() {
    const std::string path = FAppFolder + "mysqldump";
    std::error_code ec;
    if (fs::exists(path, ec)) {
        FMySQLDumpPath = path;
        Log("[INF] mysqldump bulundu: " + path);
    } else {
        FMySQLDumpPath.clear();
        Log("[ERR] mysqldump bulunamadi: " + path);
    }
}

bool TBackupEngine::DoBackup(const std::string& AReason) {
    try {
        const bool manual = AReason.find("Manuel") != std::string::npos;
        if (!manual && !FSettings.Aktif) return false;
        if (FSettings.Klasor.empty()) {
            Log("[ERR] Yedekleme klasörü seçilmedi!");
            return false;
        }
        const fs::path folder(FSettings.Klasor);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) {
                Log("[ERR] Klasör oluşturulamadı: " + ec.message());
                return false;
            }
        }
        Log("[INF] Yedekleme başlıyor..." + (AReason.empty() ? std::string() : " (" + AReason + ")"));

        const std::string base = FDbName + "_" + FormatDateTime("yyyy-mm-dd_hh-nn", FClock.Now());
        const std::string sqlPath = (folder / (base + ".sql")).string();
        const std::string zipPath = (folder / (base + ".zip")).string();

        // The archive is written while the dump runs; a failed dump abandons it.
        std::error_code stale;
        fs::remove(sqlPath, stale);
        TDumpArchiver archiver(sqlPath, zipPath);
        if (RunMysqldump(sqlPath) && CompressBackup(sqlPath, zipPath, archiver)) {
            Log("[OK] Yedek alındı: " + fs::path(zipPath).filename().string());
            DeleteOldBackups();
            return true;
        }
    } catch (const std::exception& e) {
        Log(std::string("[ERR] ") + e.what());
    }
    Log("[ERR] Yedekleme başarısız!");
    return false;
}

bool TBackupEngine::RunMysqldump(const std::string& sqlPath) {
    if (FMySQLDumpPath.empty()) {
        Log("[ERR] mysqldump bulunamadı!");
        return false;
    }

    std::optional<platform::TClientOptionsFile> passwordFile;
    std::vector<std::string> argv{FMySQLDumpPath};
    if (!FDbPass.empty()) {
        try {
            passwordFile.emplace(FDbPass);
        } catch (const platform::EClientOptions& e) {
            throw std::runtime_error(std::string("parola dosyası yazılamadı: ") + e.what());
        }
        argv.push_back("--defaults-extra-file=" + passwordFile->Path().string()); // must come first
    }
    argv.insert(argv.end(),
                {"--protocol=TCP", "--host=" + FDbHost, "--port=" + std::to_string(FDbPort), "--user=" + FDbUser,
                 "--single-transaction", "--quick", "--lock-tables=false", "--result-file=" + sqlPath,
                 // the database name from the settings is never read as an option
                 "--", FDbName});

    Log("[DBG] mysqldump: " + FMySQLDumpPath);
    Log("[DBG] Hedef: " + sqlPath);
    Log("[DBG] DB: " + FDbHost + ":" + std::to_string(FDbPort) + "/" + FDbName);

    platform::TProcessOptions options;
    options.Timeout = FDumpTimeout;
    if (FStopRequested) options.KeepRunning = [this] { return !FStopRequested(); };
    platform::TProcessResult result;
    try {
        result = platform::RunProcess(argv, options);
    } catch (const platform::TProcessError& e) {
        Log(std::string("[ERR] mysqldump çalıştırılamadı! Hata: ") + e.what());
        return false;
    }

    // A dump still running after the wait is ended (it would otherwise hold its snapshot and its file).
    const int code = result.TimedOut ? kStillActive : result.ExitCode;
    if (result.Cancelled) Log("[DBG] mysqldump servis durdurulurken sonlandırıldı");
    if (code != 0) {
        const std::string output = OneLine(result.ErrorOutput);
        if (!output.empty()) Log("[DBG] mysqldump çıktısı: " + output);
        Log("[ERR] mysqldump hata kodu: " + std::to_string(code));
        std::error_code ec;
        fs::remove(sqlPath, ec); // an unfinished dump must not pass for a backup
        return false;
    }
    std::error_code ec;
    if (!fs::exists(sqlPath, ec)) {
        Log("[ERR] mysqldump çalıştı ama dosya oluşmadı: " + sqlPath);
        return false;
    }
    return true;
}

bool TBackupEngine::CompressBackup(const std::string& sqlPath, const std::string& zipPath, TDumpArchiver& archiver) {
    std::error_code ec;
    if (!fs::exists(sqlPath, ec)) return false;
    try {
        archiver.Finish();
        if (!fs::exists(zipPath, ec)) throw std::runtime_error("arşiv oluşmadı: " + zipPath);
    } catch (const std::exception& e) {
        Log(std::string("[ERR] Zip sıkıştırma hatası: ") + e.what());
        return false;
    }
    fs::remove(sqlPath, ec);
    return true;
}

void TBackupEngine::DeleteOldBackups() {
    std::error_code ec;
    if (FSettings.Klasor.empty() || !fs::is_directory(FSettings.Klasor, ec)) return;
    const auto today = std::chrono::floor<std::chrono::days>(FClock.Now());
    const TDateTime limit = today - std::chrono::days(FSettings.SaklaSure);
    const TDateTime leftoverLimit = FClock.Now() - std::chrono::days(1);
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(FSettings.Klasor)) {
            if (!entry.is_regular_file()) continue;
            const bool archive = HasZipExtension(entry.path());
            if (!archive && !IsUnfinishedBackup(entry.path().filename().string())) continue;
            if (FileCreationTime(entry.path()) < (archive ? limit : leftoverLimit)) {
                fs::remove(entry.path());
                Log("[INF] Eski yedek silindi: " + entry.path().filename().string());
            }
        }
    } catch (const std::exception& e) {
        Log(std::string("[ERR] Eski yedek silme hatası: ") + e.what());
    }
}

TBackupEngine& GetBackupEngine() {
    static TBackupEngine engine(GetAppPath());
    return engine;
}

} // namespace velmar
