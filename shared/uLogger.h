#pragma once
// The server's log writer: one time-stamped line per event, appended to "logs/sync.log" beside the
// program. The file is opened and closed for every line so other programs can read it at any time.
#include "shared/uDateTime.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace velmar {

enum TLogLevel : int { llDebug, llInfo, llWarning, llError, llSuccess };

using TLogEvent = std::function<void(const std::string& AMessage, TLogLevel ALevel, TDateTime ATime)>;

class TLogger {
public:
    // Log folder: `appFolder` + "logs", created with its parents when missing (errors ignored); the file
    // in it is `fileName`.
    explicit TLogger(const std::string& appFolder, const std::string& fileName = "sync.log");
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // Writes "[yyyy-mm-dd hh:nn:ss] [LEVEL] message" and CR LF. Never fails its caller: a line that
    // cannot be written is lost. Thread safety: lines from different threads never interleave.
    void Log(const std::string& AMessage, TLogLevel ALevel);
    void Debug(const std::string& AMessage) { Log(AMessage, llDebug); }
    void Info(const std::string& AMessage) { Log(AMessage, llInfo); }
    void Warning(const std::string& AMessage) { Log(AMessage, llWarning); }
    void Error(const std::string& AMessage) { Log(AMessage, llError); }
    void Success(const std::string& AMessage) { Log(AMessage, llSuccess); }

    const std::string& LogPath() const { return FLogPath; }
    std::int64_t MaxFileSize() const;
    void SetMaxFileSize(std::int64_t bytes);
    void SetOnLog(TLogEvent handler);

    static const char* LevelToStr(TLogLevel level);

private:
    mutable std::mutex FLock;
    std::string FLogPath;
    std::int64_t FMaxFileSize = 5242880;
    TLogEvent FOnLog;

    void WriteToFile(const std::string& line);
    static std::int64_t GetFileSize(const std::string& path);
};

// The single log writer of the process, created on the first call (thread-safe), logging beside the
// running program.
TLogger& GetLogger();

} // namespace velmar
