#pragma once
// The configuration store: the settings that VelmarServer and VelmarManager share ("sync-config.json")
// and the record of the last synchronisation ("sync-state.json"), both in the program's folder.
#include "shared/uDateTime.h"

#include <functional>
#include <mutex>
#include <string>

namespace velmar {

enum TServiceMode : int { smStandalone, smMerkez, smSube };
enum TSyncMode : int { smDisabled, smFromMerkez, smToMerkez, smBoth };

struct TDbConfig {
    std::string Host;
    int Port = 0;
    std::string Database;
    std::string User;
    std::string Password;
    std::string IP;  // kept for the manager's build only
    int TcpPort = 0; // kept for the manager's build only
    // The stored protected password when it could not be read (another machine's key, a damaged key):
    // written back as it was while Password stays empty, so saving other settings never destroys it.
    std::string UnreadablePassword;

    void Clear() { *this = TDbConfig{}; }
    // "user@host:port/database"
    std::string ToString() const;
    bool operator==(const TDbConfig&) const = default;
};

struct TTableSyncConfig {
    bool Enabled = false;
    std::string TimestampField;
    std::string KeyField;
    std::string ExcludeFields;

    void Clear() { *this = TTableSyncConfig{}; }
    bool operator==(const TTableSyncConfig&) const = default;
};

struct TSyncSettings {
    bool Aktif = false;
    int Periyot = 30;
    std::string Birim = "saniye";
    TSyncMode UrunlerMode = smDisabled;
    TSyncMode SatislarMode = smDisabled;
    TTableSyncConfig Urunler;
    TTableSyncConfig Cariler;

    void Clear() { *this = TSyncSettings{}; }
    // The period in milliseconds: minutes when Birim is "dakika" in any letter case, otherwise seconds;
    // never below 5000.
    int GetIntervalMS() const;
    bool operator==(const TSyncSettings&) const = default;
};

struct TBackupSettings {
    bool Aktif = false;
    std::string Klasor;
    int Saat1 = 11;
    int Saat2 = 21;
    int SaklaSure = 7;

    // Aktif false, Klasor the default backup folder, hours 11 and 21, seven days.
    void Clear();
    bool operator==(const TBackupSettings&) const = default;
};

struct TServerSettings {
    bool Aktif = true;
    int Port = 3001;
    bool TcpAktif = true;
    int TcpPort = 3002;

    void Clear() { *this = TServerSettings{}; }
    bool operator==(const TServerSettings&) const = default;
};

struct TAppConfig {
    TServiceMode Mode = smStandalone; // manager's build only
    int FirmaId = 1;                  // manager's build only
    std::string SubeKodu;             // manager's build only
    std::string SubeAdi;              // manager's build only
    TDbConfig Local;
    TDbConfig Merkez;
    TSyncSettings Sync;
    TBackupSettings Backup;
    TServerSettings Server;

    void Clear();
    bool operator==(const TAppConfig&) const = default;
};

struct TSyncState {
    TDateTime LastSyncTime{}; // the central server's time of the last successful sync; zero = never
    std::string LastSyncStatus;

    void Clear() { *this = TSyncState{}; }
    bool IsNever() const { return LastSyncTime == TDateTime{}; }
    bool operator==(const TSyncState&) const = default;
};

// Which settings a program's build reads and writes: the server knows fewer keys than the manager.
enum TConfigFlavor { cfServer, cfManager };

class TConfigManager {
public:
    // Sets both paths below `folder` (with its trailing separator), the default configuration and a
    // cleared state. Reads no file.
    explicit TConfigManager(TConfigFlavor flavor, std::string folder);

    // Reads "sync-config.json"; writes the defaults first when it does not exist (true). False for a
    // file that cannot be read, is not a JSON object, or holds a value that does not convert; in the
    // last case the fields read before the faulty one keep their new values.
    // Throws when writing the missing file fails.
    bool LoadConfig();
    // Writes the settings (only the server's keys in the server's build), passwords protected with the
    // machine key. Throws std::runtime_error when the file cannot be written; then the old file stays.
    bool SaveConfig();
    // Reads "sync-state.json"; false (state cleared) when it is missing, unreadable or its time is not
    // an ISO 8601 text.
    bool LoadState();
    bool SaveState();

    // Copies of the records, and whole-record assignment; safe against a concurrent load or save.
    TAppConfig Config() const;
    void SetConfig(const TAppConfig& config);
    TSyncState State() const;
    void SetState(const TSyncState& state);

    const std::string& ConfigPath() const { return FConfigPath; }
    const std::string& StatePath() const { return FStatePath; }
    TConfigFlavor Flavor() const { return FFlavor; }

    // Told when a stored password cannot be opened (protected under another machine's key); the
    // password then loads empty.
    void SetOnWarning(std::function<void(const std::string&)> handler);
    // Told, with the reason, when "sync-config.json" exists but cannot be read, is not a JSON object or
    // holds a value that does not convert. Both handlers hear of a file once: loading the same file again
    // (same identity, size and change time) tells nothing new until it changes.
    void SetOnReadError(std::function<void(const std::string&)> handler);

    static TAppConfig GetDefaultConfig();
    static std::string ServiceModeToStr(TServiceMode mode);
    static TServiceMode StrToServiceMode(const std::string& text);
    static std::string SyncModeToStr(TSyncMode mode);
    static TSyncMode StrToSyncMode(const std::string& text);

private:
    const TConfigFlavor FFlavor;
    const std::string FConfigPath;
    const std::string FStatePath;
    mutable std::mutex FLock; // guards FConfig and FState, and serialises file access
    TAppConfig FConfig;
    TSyncState FState;
    std::function<void(const std::string&)> FOnWarning;
    std::function<void(const std::string&)> FOnReadError;
    std::string FToldStamp; // the file as it was at the last load that told its handlers

    void SaveConfigLocked();
};

// The single store of the process, created on the first call (thread-safe). Its flavour is the
// program's: provided by the velmar_config_server or velmar_config_manager library.
TConfigManager& GetConfigManager();

// The folder of the running executable, with a trailing "/".
std::string GetAppPath();
// The default backup folder: the root of the executable's file system, "/VelmarBackup".
std::string GetDefaultBackupFolder();

} // namespace velmar
