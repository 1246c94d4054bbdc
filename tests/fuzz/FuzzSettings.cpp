// Bytes as sync-config.json and sync-state.json -> the settings reader of the server's build. Whatever
// the files hold, reading them ends in a result (never a crash or an exception), and a
// configuration that was read whole survives a save and a second read unchanged.
#include "shared/uConfig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace velmar;

namespace {

// A scratch folder of this run, removed when the fuzzer ends. Never destroyed itself, so the clean-up at
// exit can still read it.
const std::string& Folder() {
    static const std::string* folder = [] {
        char pattern[] = "/tmp/velmar-fuzz-settings-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        // Protected passwords are opened with a key of the fuzzer's own.
        setenv("VELMAR_MACHINE_KEY", (std::string(made) + "/machine.key").c_str(), 1);
        auto* path = new std::string(std::string(made) + "/");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return path;
    }();
    return *folder;
}

void Write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = Folder();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The input holds both files, cut at the first NUL byte (none: the state file is empty).
    const std::size_t cut = bytes.find('\0');
    TConfigManager store(cfServer, folder);
    Write(store.ConfigPath(), bytes.substr(0, cut));
    Write(store.StatePath(), cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1));
    // The reader gives its result as a value; an exception here is a fault of its own.
    const bool read = store.LoadConfig();
    store.LoadState();
    if (read) {
        const TAppConfig first = store.Config();
        store.SaveConfig();
        TConfigManager again(cfServer, folder);
        if (!again.LoadConfig() || !(again.Config() == first)) {
            std::fprintf(stderr, "settings changed through a save and a second read\n");
            std::abort();
        }
    }
    return 0;
}
