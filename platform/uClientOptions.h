#pragma once
// Option files of the MySQL/MariaDB client programs (mysqldump, mysql): how a password reaches them
// without appearing on a command line, where every user of the machine could read it.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmar::platform {

// A value of a MySQL/MariaDB option file in double quotes, its \\ \" \n \r \t escaped as the programs' option
// reader expects, so blanks, quotes, '#' and ';' arrive unchanged.
std::string OptionFileValue(std::string_view value);

// "[client]" with the password as an OptionFileValue.
std::string ClientPasswordOptions(std::string_view password);

struct EClientOptions : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An option file holding the password, readable only by its owner, that exists exactly as long as this
// object: the constructor creates it (mode 0600, never through an existing file or link) and removes it
// again when it cannot be written whole; the destructor removes it. Pass --defaults-extra-file=Path()
// as the client program's first argument.
class TClientOptionsFile {
public:
    // At `path`, which must not exist yet.
    TClientOptionsFile(std::filesystem::path path, std::string_view password);
    // Under a fresh name in the system's temporary folder.
    explicit TClientOptionsFile(std::string_view password);
    ~TClientOptionsFile();
    TClientOptionsFile(const TClientOptionsFile&) = delete;
    TClientOptionsFile& operator=(const TClientOptionsFile&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;

    // Writes the options to `fd` (which it closes); on failure removes FPath and throws.
    void WriteAndClose(int fd, std::string_view password);
};

} // namespace velmar::platform
