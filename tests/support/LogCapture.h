#pragma once
// The process log writer's lines ("LEVEL message") as a test's own record: tests assert on what they
// captured, never on the shared log file, which keeps the lines of earlier runs.
#include "shared/uLogger.h"
#include "tests/support/TestSupport.h"

namespace velmar::test {

class LogCapture : public LineRecorder {
public:
    LogCapture() {
        GetLogger().SetOnLog([this](const std::string& message, TLogLevel level, TDateTime) {
            Add(std::string(TLogger::LevelToStr(level)) + " " + message);
        });
    }
    ~LogCapture() { GetLogger().SetOnLog(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The captured lines of one level ("ERROR", "INFO", ...).
    std::vector<std::string> OfLevel(const std::string& level) {
        std::vector<std::string> out;
        for (const auto& line : Lines())
            if (line.rfind(level + " ", 0) == 0) out.push_back(line);
        return out;
    }
};

} // namespace velmar::test
