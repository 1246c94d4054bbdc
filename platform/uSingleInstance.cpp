#include "platform/uSingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace velmar::platform {

namespace {

std::string LockFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    return ec ? "/tmp" : tmp.string();
}

} // namespace

TSingleInstance::TSingleInstance(const std::string& name) {
    // Outside the per-user runtime folder the file name carries the user id, so users never share a lock.
    const bool runtime = std::getenv("XDG_RUNTIME_DIR") && *std::getenv("XDG_RUNTIME_DIR");
    FLockPath = LockFolder() + "/" + name + (runtime ? "" : "-" + std::to_string(::getuid())) + ".lock";
    // O_NOFOLLOW: in a shared temporary folder a planted symbolic link must not redirect the open.
    FFd = ::open(FLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0) return;
    int rc;
    do
        rc = ::flock(FFd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    FAlreadyRunning = rc != 0 && errno == EWOULDBLOCK;
}

TSingleInstance::~TSingleInstance() {
    // Closing the descriptor releases the lock; the file stays, so no second copy races a removal.
    if (FFd >= 0) ::close(FFd);
}

} // namespace velmar::platform
