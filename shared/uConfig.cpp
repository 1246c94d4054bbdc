/*
 * Loads and saves the settings and the sync state as JSON files in one folder. TConfigManager
 * keeps a TAppConfig and a TSyncState under one mutex. LoadConfig reads each key through the Read
 * helpers, which accept some looser types and throw TConvertError on the rest. SaveConfigLocked
 * writes the whole config back with passwords sealed by ProtectSecret. Keys only the manager uses
 * are read and written only for the cfManager flavor, and read problems go to the OnReadError and
 * OnWarning handlers rather than out as exceptions.
 */
#include "shared/uConfig.h"

#include "platform/uProgramPath.h"
#include "platform/uSecret.h"
#include "shared/uAscii.h"
#include "shared/uJsonText.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar {

namespace json = boost::json;

namespace {

constexpr const char* kConfigFileName = "sync-config.json";
constexpr const char* kStateFileName = "sync-state.json";

// A value of the file that does not convert to its field's type; ends the load.
struct TConvertError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strips ASCII whitespace at both ends; all-blank text gives an empty string.
std::string TrimAscii(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// The member `key` of `object`, or nullptr when it is absent or null.
const json::value* Member(const json::object& object, std::string_view key) {
    // A JSON null counts as absent, so its key falls back to the default.
    const json::value* v = object.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
}

std::string ReadString(const json::object& object, std::string_view key, const std::string& fallback) {
    const json::value* v = Member(object, key);
    if (!v) return fallback;
    if (v->is_string()) return std::string(v->get_string());
    // Numbers and booleans are accepted and written out as text through AppendJsonAscii; arrays
    // and objects throw.
    if (v->is_number() || v->is_bool()) {
        std::string text; // a fraction in its shortest form (12.5), not the serializer's 1.25E1
        AppendJsonAscii(text, *v);
        return text;
    }
    throw TConvertError(std::string("\"") + std::string(key) + "\" is not a text");
}

int ReadInt(const json::object& object, std::string_view key, int fallback) {
    const json::value* v = Member(object, key);
    if (!v) return fallback;
    long long n = 0;
    if (v->is_int64()) {
        n = v->get_int64();
    } else if (v->is_uint64()) {
        // Any unsigned value above INT_MAX becomes LLONG_MAX, so the range check below rejects it
        // rather than letting it wrap.
        n = v->get_uint64() > uint64_t(INT_MAX) ? LLONG_MAX : (long long)v->get_uint64();
    } else if (v->is_string()) {
        const std::string_view s = v->get_string();
        const char* first = s.data();
        // One leading '+' is skipped because from_chars does not take it; the whole string must
        // parse, so " 12" or "12x" throws.
        if (!s.empty() && s.front() == '+') ++first;
        const auto [end, ec] = std::from_chars(first, s.data() + s.size(), n);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size())
            throw TConvertError(std::string("\"") + std::string(key) + "\" is not a whole number");
    } else {
        throw TConvertError(std::string("\"") + std::string(key) + "\" is not a whole number");
    }
    // Example: 3000000000 arrives as int64 and passes parsing but fails here; a fraction such as
    // 12.5 already failed above as neither integer nor string.
    if (n < INT_MIN || n > INT_MAX) throw TConvertError(std::string("\"") + std::string(key) + "\" is out of range");
    return int(n);
}

bool ReadBool(const json::object& object, std::string_view key, bool fallback) {
    const json::value* v = Member(object, key);
    if (!v) return fallback;
    if (v->is_bool()) return v->get_bool();
    // Any nonzero number is true; a string must be true or false in any ASCII case, so "1" or
    // "yes" throws.
    if (v->is_int64()) return v->get_int64() != 0;
    if (v->is_uint64()) return v->get_uint64() != 0;
    if (v->is_double()) return v->get_double() != 0.0;
    if (v->is_string()) {
        const std::string word = AsciiLower(std::string(v->get_string()));
        if (word == "true") return true;
        if (word == "false") return false;
    }
    throw TConvertError(std::string("\"") + std::string(key) + "\" is not a boolean");
}

// A section that must be an object when present: nullptr when absent or null.
const json::object* Section(const json::object& object, std::string_view key) {
    const json::value* v = Member(object, key);
    if (!v) return nullptr;
    // Unlike the per-table blocks in LoadConfig, which fall back to defaults, a section that is
    // present but not an object fails the load.
    if (!v->is_object()) throw TConvertError(std::string("\"") + std::string(key) + "\" is not an object");
    return &v->get_object();
}

TTableSyncConfig DefaultTableConfig(const std::string& keyField, TSyncMode mode) {
    // The table is enabled unless its direction is disabled; the exclude list starts empty.
    return TTableSyncConfig{mode != smDisabled, "guncelleme_tarihi", keyField, ""};
}

// Why a file did not parse: empty when it did.
json::value ParseJsonFile(const std::string& path, std::string& error) {
    // Reading and parsing failures come back as text with a null value, never as exceptions.
    std::string text;
    try {
        text = ReadTextFileUtf8(path);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    boost::system::error_code ec;
    json::value value = json::parse(text, ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    return value;
}

// The flag form for callers that only need success; the reason is dropped.
json::value ParseJsonFile(const std::string& path, bool& ok) {
    std::string error;
    json::value value = ParseJsonFile(path, error);
    ok = error.empty();
    return value;
}

// The file's identity, size and change time: a different text when the file was replaced or changed.
std::string FileStamp(const std::string& path) {
    struct stat st {};
    // A failed stat still gives a stamp built from errno, so a file that stays unreadable is
    // reported only once as well.
    if (::stat(path.c_str(), &st) != 0) return "?" + std::to_string(errno);
    // Device and inode change when the file is replaced by rename; size and nanosecond change time
    // change when it is rewritten in place.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

} // namespace

std::string TDbConfig::ToString() const {
    return User + "@" + Host + ":" + std::to_string(Port) + "/" + Database;
}

int TSyncSettings::GetIntervalMS() const {
    // Unit "dakika" in any case multiplies by 60000, any other unit by 1000; the product is
    // clamped to at least 5000: 30 saniye gives 30000, 2 gives 5000, 3 dakika gives 180000.
    const long long unit = AsciiLower(Birim) == "dakika" ? 60000 : 1000;
    const long long ms = std::clamp<long long>((long long)Periyot * unit, 5000, INT_MAX);
    return int(ms);
}

// GetDefaultConfig calls this through TAppConfig::Clear and then sets Aktif to true.
void TBackupSettings::Clear() {
    *this = TBackupSettings{false, GetDefaultBackupFolder(), 11, 21, 7};
}

void TAppConfig::Clear() {
    Mode = smStandalone;
    FirmaId = 1;
    SubeKodu.clear();
    SubeAdi.clear();
    Local.Clear();
    Merkez.Clear();
    Sync.Clear();
    Backup.Clear();
    Server.Clear();
}

// The paths are joined by plain concatenation, so `folder` must end with a separator; the config
// holds the defaults until LoadConfig runs.
TConfigManager::TConfigManager(TConfigFlavor flavor, std::string folder)
    : FFlavor(flavor), FConfigPath(folder + kConfigFileName), FStatePath(folder + kStateFileName),
      FConfig(GetDefaultConfig()) {}

// Used when no file exists and as the starting values, which a section missing from the file
// leaves in place.
TAppConfig TConfigManager::GetDefaultConfig() {
    TAppConfig c;
    c.Clear();
    c.Local = TDbConfig{"127.0.0.1", 3307, "velmardb", "root", "tawnel482", "", 0};
    c.Merkez = TDbConfig{"", 3306, "velmardb", "root", "", "", 3002};
    c.Sync.Urunler = TTableSyncConfig{false, "guncelleme_tarihi", "stok_kodu", ""};
    c.Sync.Cariler = TTableSyncConfig{false, "guncelleme_tarihi", "cari_kodu", ""};
    c.Backup.Aktif = true;
    return c;
}

// Any mode other than merkez and sube is written as standalone.
std::string TConfigManager::ServiceModeToStr(TServiceMode mode) {
    switch (mode) {
    case smMerkez:
        return "merkez";
    case smSube:
        return "sube";
    default:
        return "standalone";
    }
}

TServiceMode TConfigManager::StrToServiceMode(const std::string& text) {
    // Trimmed and lower-cased in ASCII; any unknown text, empty included, means standalone.
    const std::string s = AsciiLower(TrimAscii(text));
    if (s == "merkez") return smMerkez;
    if (s == "sube") return smSube;
    return smStandalone;
}

std::string TConfigManager::SyncModeToStr(TSyncMode mode) {
    switch (mode) {
    case smFromMerkez:
        return "merkezden_al";
    case smToMerkez:
        return "merkeze_gonder";
    case smBoth:
        return "cift_yon";
    default:
        return "devre_disi";
    }
}

TSyncMode TConfigManager::StrToSyncMode(const std::string& text) {
    const std::string s = AsciiLower(TrimAscii(text));
    // Two spellings per mode are accepted, but SyncModeToStr writes only the first, so the next
    // save normalises them; anything else means disabled.
    if (s == "merkezden_al" || s == "tek_yon_al") return smFromMerkez;
    if (s == "merkeze_gonder" || s == "tek_yon_gonder") return smToMerkez;
    if (s == "cift_yon" || s == "iki_yon") return smBoth;
    return smDisabled;
}

void TConfigManager::SetOnReadError(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(FLock);
    FOnReadError = std::move(handler);
}

void TConfigManager::SetOnWarning(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(FLock);
    FOnWarning = std::move(handler);
}

bool TConfigManager::LoadConfig() {
    std::lock_guard lock(FLock);
    // A missing file is created with the defaults, and that counts as a successful load.
    if (!std::filesystem::exists(FConfigPath)) {
        FConfig = GetDefaultConfig();
        SaveConfigLocked();
        return true;
    }
    // Problems of one file are told once, not at every reload of the unchanged file.
    const std::string stamp = FileStamp(FConfigPath);
    // tell is false when the file has not changed since the last load, so repeated reloads of the
    // same faulty file stay silent; the password warning follows the same rule.
    const bool tell = stamp != FToldStamp;
    FToldStamp = stamp;
    auto readError = [&](const std::string& reason) {
        if (tell && FOnReadError) FOnReadError(reason);
        // Every read error makes LoadConfig return false, whether it was told or not.
        return false;
    };
    std::string parseError;
    const json::value root = ParseJsonFile(FConfigPath, parseError);
    if (!parseError.empty()) return readError(parseError);
    if (!root.is_object()) return readError("not a JSON object");
    const json::object& o = root.get_object();
    const bool manager = FFlavor == cfManager;

    // Values land in FConfig one by one, so a conversion error keeps what was read before it.
    TAppConfig& c = FConfig;
    auto password = [&](const json::object& section, const std::string& fallback, const char* where, TDbConfig& db) {
        // The fallback stands in for a missing key; the stored text is what ProtectSecret produced
        // at the last save.
        const std::string stored = ReadString(section, "password", fallback);
        db.UnreadablePassword.clear();
        try {
            db.Password = platform::UnprotectSecret(stored, platform::TKeyScope::ksMachine);
        } catch (const platform::TSecretError& e) {
            if (tell && FOnWarning)
                FOnWarning(std::string("Kayıtlı ") + where + " parolası okunamadı, boş bırakıldı: " + e.what());
            db.Password.clear();
            // Keeping the unreadable text lets SaveConfigLocked write it back unchanged instead of
            // sealing an empty password over it.
            db.UnreadablePassword = stored;
        }
    };
    try {
        if (manager) {
            // Other flavors leave these fields as they are.
            c.Mode = StrToServiceMode(ReadString(o, "mode", "standalone"));
            c.FirmaId = ReadInt(o, "firma_id", 1);
            c.SubeKodu = ReadString(o, "sube_kodu", "");
            c.SubeAdi = ReadString(o, "sube_adi", "");
        }
        // An absent section leaves its fields at their earlier values, not at defaults; only the
        // server section is reset when absent.
        if (const json::object* s = Section(o, "local")) {
            c.Local.Host = ReadString(*s, "host", "127.0.0.1");
            c.Local.Port = ReadInt(*s, "port", 3307);
            c.Local.Database = ReadString(*s, "database", "velmardb");
            c.Local.User = ReadString(*s, "user", "root");
            password(*s, "tawnel482", "local", c.Local);
        }
        if (const json::object* s = Section(o, "merkez")) {
            c.Merkez.Host = ReadString(*s, "host", "");
            c.Merkez.Port = ReadInt(*s, "port", 3306);
            c.Merkez.Database = ReadString(*s, "database", "velmardb");
            c.Merkez.User = ReadString(*s, "user", "root");
            password(*s, "", "merkez", c.Merkez);
            if (manager) {
                // ip falls back to the host just read.
                c.Merkez.IP = ReadString(*s, "ip", c.Merkez.Host);
                c.Merkez.TcpPort = ReadInt(*s, "tcp_port", 3002);
            }
        }
        if (const json::object* s = Section(o, "sync")) {
            c.Sync.Aktif = ReadBool(*s, "aktif", false);
            c.Sync.Periyot = ReadInt(*s, "periyot", 30);
            c.Sync.Birim = ReadString(*s, "birim", "saniye");
            c.Sync.UrunlerMode = StrToSyncMode(ReadString(*s, "urunler", "devre_disi"));
            c.Sync.SatislarMode = StrToSyncMode(ReadString(*s, "satislar", "devre_disi"));
            if (manager) {
                auto table = [&](std::string_view key, const std::string& keyField, TSyncMode mode) {
                    const json::value* v = Member(*s, key);
                    const TTableSyncConfig d = DefaultTableConfig(keyField, mode);
                    // A missing or non-object table block gives the defaults for that direction
                    // instead of failing.
                    if (!v || !v->is_object()) return d;
                    const json::object& t = v->get_object();
                    TTableSyncConfig r;
                    r.Enabled = ReadBool(t, "enabled", d.Enabled);
                    r.TimestampField = ReadString(t, "timestamp_field", d.TimestampField);
                    r.KeyField = ReadString(t, "key_field", d.KeyField);
                    r.ExcludeFields = ReadString(t, "exclude_fields", d.ExcludeFields);
                    return r;
                };
                c.Sync.Urunler = table("urunler_config", "stok_kodu", c.Sync.UrunlerMode);
                // Cariler takes its default enabled state from the satislar direction.
                c.Sync.Cariler = table("cariler_config", "cari_kodu", c.Sync.SatislarMode);
            }
        }
        if (const json::object* s = Section(o, "backup")) {
            c.Backup.Aktif = ReadBool(*s, "aktif", true);
            c.Backup.Klasor = ReadString(*s, "klasor", GetDefaultBackupFolder());
            c.Backup.Saat1 = ReadInt(*s, "saat1", 11);
            c.Backup.Saat2 = ReadInt(*s, "saat2", 21);
            c.Backup.SaklaSure = ReadInt(*s, "sakla_sure", 7);
        }
        if (const json::object* s = Section(o, "server")) {
            c.Server.Aktif = ReadBool(*s, "aktif", true);
            c.Server.Port = ReadInt(*s, "port", 3001);
            c.Server.TcpAktif = ReadBool(*s, "tcp_aktif", true);
            c.Server.TcpPort = ReadInt(*s, "tcp_port", 3002);
        } else {
            c.Server.Clear();
        }
    } catch (const TConvertError& e) {
        // A conversion error ends the load, and its message names the key.
        return readError(e.what());
    }
    return true;
}

bool TConfigManager::SaveConfig() {
    std::lock_guard lock(FLock);
    SaveConfigLocked();
    return true;
}

// Needs FLock held by the caller; LoadConfig calls it while already holding the lock.
void TConfigManager::SaveConfigLocked() {
    const TAppConfig& c = FConfig;
    const bool manager = FFlavor == cfManager;
    auto protect = [](const TDbConfig& db) {
        // A password that could not be decrypted at load is saved as the stored text it came from,
        // as long as no new one was set.
        if (db.Password.empty() && !db.UnreadablePassword.empty()) return db.UnreadablePassword;
        return platform::ProtectSecret(db.Password, platform::TKeyScope::ksMachine);
    };

    json::object o;
    // Only the manager flavor writes these keys, so a save by another flavor leaves them out of
    // the file.
    if (manager) {
        o["mode"] = ServiceModeToStr(c.Mode);
        o["firma_id"] = c.FirmaId;
        o["sube_kodu"] = c.SubeKodu;
        o["sube_adi"] = c.SubeAdi;
    }
    json::object local;
    local["host"] = c.Local.Host;
    local["port"] = c.Local.Port;
    local["database"] = c.Local.Database;
    local["user"] = c.Local.User;
    local["password"] = protect(c.Local);
    o["local"] = std::move(local);

    json::object merkez;
    merkez["host"] = c.Merkez.Host;
    merkez["port"] = c.Merkez.Port;
    merkez["database"] = c.Merkez.Database;
    merkez["user"] = c.Merkez.User;
    merkez["password"] = protect(c.Merkez);
    if (manager) {
        merkez["ip"] = c.Merkez.IP;
        merkez["tcp_port"] = c.Merkez.TcpPort;
    }
    o["merkez"] = std::move(merkez);

    json::object sync;
    sync["aktif"] = c.Sync.Aktif;
    sync["periyot"] = c.Sync.Periyot;
    sync["birim"] = c.Sync.Birim;
    sync["urunler"] = SyncModeToStr(c.Sync.UrunlerMode);
    sync["satislar"] = SyncModeToStr(c.Sync.SatislarMode);
    if (manager) {
        auto table = [](const TTableSyncConfig& t) {
            json::object r;
            r["enabled"] = t.Enabled;
            r["timestamp_field"] = t.TimestampField;
            r["key_field"] = t.KeyField;
            r["exclude_fields"] = t.ExcludeFields;
            return r;
        };
        sync["urunler_config"] = table(c.Sync.Urunler);
        sync["cariler_config"] = table(c.Sync.Cariler);
    }
    o["sync"] = std::move(sync);

    json::object backup;
    backup["aktif"] = c.Backup.Aktif;
    backup["klasor"] = c.Backup.Klasor;
    backup["saat1"] = c.Backup.Saat1;
    backup["saat2"] = c.Backup.Saat2;
    backup["sakla_sure"] = c.Backup.SaklaSure;
    o["backup"] = std::move(backup);

    json::object server;
    server["aktif"] = c.Server.Aktif;
    server["port"] = c.Server.Port;
    server["tcp_aktif"] = c.Server.TcpAktif;
    server["tcp_port"] = c.Server.TcpPort;
    o["server"] = std::move(server);

    // Written as a UTF-8 byte order mark followed by indented JSON, through WriteFileAtomic.
    WriteFileAtomic(FConfigPath, std::string(kUtf8Bom) + FormatJsonIndented(o));
}

bool TConfigManager::LoadState() {
    std::lock_guard lock(FLock);
    // State is cleared first, so every false return leaves an empty state behind.
    FState.Clear();
    if (!std::filesystem::exists(FStatePath)) return false;
    bool parsed = false;
    const json::value root = ParseJsonFile(FStatePath, parsed);
    if (!parsed || !root.is_object()) return false;
    const json::object& o = root.get_object();
    TSyncState s;
    try {
        const auto time = ISO8601ToDateTime(ReadString(o, "lastSyncTime", ""));
        // A missing or unparsable lastSyncTime rejects the whole file, status included.
        if (!time) return false;
        s.LastSyncTime = *time;
        s.LastSyncStatus = ReadString(o, "lastSyncStatus", "");
    } catch (const TConvertError&) {
        return false;
    }
    FState = s;
    return true;
}

bool TConfigManager::SaveState() {
    std::lock_guard lock(FLock);
    json::object o;
    // Writes the time as ISO 8601 text, the form LoadState parses back.
    o["lastSyncTime"] = DateTimeToISO8601(FState.LastSyncTime);
    o["lastSyncStatus"] = FState.LastSyncStatus;
    WriteFileAtomic(FStatePath, std::string(kUtf8Bom) + FormatJsonIndented(o));
    return true;
}

TAppConfig TConfigManager::Config() const {
    std::lock_guard lock(FLock);
    // Returns a copy taken under the lock, so callers never see a load half done.
    return FConfig;
}

// Replaces the config in memory only; SaveConfig must follow for it to reach the file.
void TConfigManager::SetConfig(const TAppConfig& config) {
    std::lock_guard lock(FLock);
    FConfig = config;
}

TSyncState TConfigManager::State() const {
    std::lock_guard lock(FLock);
    return FState;
}

void TConfigManager::SetState(const TSyncState& state) {
    std::lock_guard lock(FLock);
    FState = state;
}

std::string GetAppPath() {
    return platform::ProgramFolder();
}

std::string GetDefaultBackupFolder() {
    return "/VelmarBackup";
}

} // namespace velmar
