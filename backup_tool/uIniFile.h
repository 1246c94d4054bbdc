#pragma once
// Settings files in the Windows INI form: "[Section]" lines and "Key=Value" lines. Section and key names
// match without regard to letter case; a value is read without its surrounding blanks and without one pair
// of matching quotes around it, as the Windows functions read it. Writing keeps every other line.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::backuptool {

class TIniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // Reads the file; a missing file reads as empty. Throws TIniError when it exists but cannot be read.
    explicit TIniFile(std::filesystem::path path);

    const std::filesystem::path& Path() const { return FPath; }
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
    // Changes the value in memory (adding the section or key at its end when missing).
    // Throws TIniError for a value with a line break, which the file form cannot hold.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Replaces the file with the current text (temporary file, then rename); rewrites it in place when only
    // the file, not its folder, may be written. Throws TIniError.
    void UpdateFile() const;

private:
    std::filesystem::path FPath;
    std::vector<std::string> FLines;

    // Index of the section's header line, or -1.
    long FindSection(const std::string& section) const;
    // Index of the key's line inside the section that starts at `header`, or -1.
    long FindKey(long header, const std::string& key) const;
};

} // namespace velmar::backuptool
