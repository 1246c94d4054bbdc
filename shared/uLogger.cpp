#include "shared/uLogger.h"

#include "shared/uConfig.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace velmar {

TLogger::TLogger(const std::string& appFolder, const std::string& fileName) {
    const std::string folder = appFolder + "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec); // a missing folder only loses lines later
    FLogPath = folder + "/" + fileName;
}

const char* TLogger::LevelToStr(TLogLevel level) {
    switch (level) {
    case llDebug:
        return "DEBUG";
    case llInfo:
        return "INFO";
    case llWarning:
        return "WARN";
    case llError:
        return "ERROR";
    case llSuccess:
        return "OK";
    }
    return "???";
}

std::int64_t TLogger::MaxFileSize() const {
    std::lock_guard lock(FLock);
    return FMaxFileSize;
}

void TLogger::SetMaxFileSize(std::int64_t bytes) {
    std::lock_guard lock(FLock);
    FMaxFileSize = bytes;
}

void TLogger::SetOnLog(TLogEvent handler) {
    std::lock_guard lock(FLock);
    FOnLog = std::move(handler);
}

void TLogger::Log(const std::string& AMessage, TLogLevel ALevel) {
    // The time is taken before the lock, so a line may be a few milliseconds older than the one above.
    const TDateTime now = NowLocal();
    std::string line = "[" + FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + "] [" + LevelToStr(ALevel) + "] ";
    line += AMessage;
    line += "\r\n";

    std::lock_guard lock(FLock);
    WriteToFile(line);
    if (FOnLog) {
        try {
            FOnLog(AMessage, ALevel, now);
        } catch (...) {
            // A failing listener never fails the code that logs.
        }
    }
}

std::int64_t TLogger::GetFileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::int64_t(st.st_size) : 0;
}

void TLogger::WriteToFile(const std::string& line) {
    if (GetFileSize(FLogPath) > FMaxFileSize)
        std::remove(FLogPath.c_str()); // the old content is discarded, not rotated
    std::FILE* f = std::fopen(FLogPath.c_str(), "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

TLogger& GetLogger() {
    static TLogger instance(GetAppPath());
    return instance;
}

} // namespace velmar
