// The configuration store against real files: load rules, byte-exact saves, protected passwords,
// the sync state with its ISO 8601 times.
#include "platform/uSecret.h"
#include "shared/uConfig.h"
#include "shared/uJsonText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <thread>

using namespace velmar;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;

namespace {

// Each test gets its own temporary folder. SetUp points VELMAR_MACHINE_KEY at a key file inside
// it, overwriting any existing value, so every test protects passwords with its own key.
class ConfigTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { setenv("VELMAR_MACHINE_KEY", (dir.path() / "machine.key").c_str(), 1); }
    std::filesystem::path ConfigFile() const { return dir.path() / "sync-config.json"; }
    std::filesystem::path StateFile() const { return dir.path() / "sync-state.json"; }
};

// Protected values differ on every save (fresh nonce): compare them as a placeholder.
std::string MaskProtected(const std::string& bytes) {
    // Matches a quoted value of enc:v1: followed by base64 characters, so fixtures compare equal
    // whatever nonce the save used.
    return std::regex_replace(bytes, std::regex("\"enc:v1:[A-Za-z0-9+/=]+\""), "\"<protected>\"");
}

std::string Fixture(const char* name) {
    // VELMAR_FIXTURES is a macro holding the fixture folder. Each file is read as raw bytes for
    // byte-exact comparison.
    return ReadFileBytes(std::string(VELMAR_FIXTURES) + "/" + name);
}

} // namespace

TEST_F(ConfigTest, MissingFileIsWrittenWithDefaultsInTheServerLayout) {
    // ConfigPath is the folder followed directly by the file name, so dir.folder() must already
    // end with a separator.
    TConfigManager store(cfServer, dir.folder());
    EXPECT_EQ(store.ConfigPath(), dir.folder() + "sync-config.json");
    ASSERT_TRUE(store.LoadConfig());
    // A missing file makes LoadConfig succeed and write the defaults. The written bytes must match
    // the server fixture once protected values are masked.
    EXPECT_EQ(store.Config(), TConfigManager::GetDefaultConfig());
    const std::string written = ReadFileBytes(ConfigFile());
    EXPECT_EQ(MaskProtected(written), Fixture("config-server-default.json"));
    // The default local password must appear in the file only in its protected form.
    EXPECT_EQ(written.find("tawnel482"), std::string::npos) << "password stored in the clear";
}

TEST_F(ConfigTest, ManagerBuildSavesEveryKeyInOrderAndReadsItBack) {
    TConfigManager store(cfManager, dir.folder());
    TAppConfig c = TConfigManager::GetDefaultConfig();
    c.Mode = smSube;
    c.FirmaId = 42;
    c.SubeKodu = "IST-01";
    // Quotes, a backslash and non-ASCII letters check the JSON escaping and UTF-8 output against
    // the fixture.
    c.SubeAdi = "Kadıköy \"Çarşı\" \\ Şube";
    c.Merkez = TDbConfig{"merkez.example", 3306, "velmar_merkez", "sube", "gizli 'şifre'", "10.0.0.5", 4002};
    c.Sync.Aktif = true;
    c.Sync.Periyot = 2;
    c.Sync.Birim = "dakika";
    c.Sync.UrunlerMode = smFromMerkez;
    c.Sync.SatislarMode = smToMerkez;
    c.Sync.Urunler = TTableSyncConfig{true, "guncelleme_tarihi", "stok_kodu", "resim,not"};
    c.Sync.Cariler = TTableSyncConfig{false, "degisim", "cari_kodu", ""};
    c.Backup = TBackupSettings{false, "/srv/yedek klasörü", 9, 18, 30};
    c.Server = TServerSettings{true, 8081, false, 8082};
    store.SetConfig(c);
    ASSERT_TRUE(store.SaveConfig());
    EXPECT_EQ(MaskProtected(ReadFileBytes(ConfigFile())), Fixture("config-manager.json"));

    TConfigManager again(cfManager, dir.folder());
    ASSERT_TRUE(again.LoadConfig());
    // Loading the saved file back with a fresh store must yield a config equal in every field to
    // the one that was saved.
    EXPECT_EQ(again.Config(), c);
}

// The manager fixture was saved with Mode smSube, yet the server flavour loads smStandalone. It
// still reads Merkez.Host, and on saving it leaves out the manager-only keys.
TEST_F(ConfigTest, ServerBuildKeepsManagerOnlyKeysOutOfItsSave) {
    WriteFileBytes(ConfigFile(), Fixture("config-manager.json"));
    TConfigManager store(cfServer, dir.folder());
    // The fixture's protected passwords are placeholders, which load as plain text.
    ASSERT_TRUE(store.LoadConfig());
    EXPECT_EQ(store.Config().Mode, smStandalone);
    EXPECT_EQ(store.Config().Merkez.Host, "merkez.example");
    ASSERT_TRUE(store.SaveConfig());
    const std::string saved = ReadFileBytes(ConfigFile());
    // The key "tcp_port" is checked together with the value 4002 that the manager fixture gave it.
    for (const char* key : {"\"mode\"", "\"firma_id\"", "\"ip\"", "\"tcp_port\": 4002", "urunler_config"})
        EXPECT_EQ(saved.find(key), std::string::npos) << key;
}

// Each case: a file, the flavour that reads it, the expected result, and what the store holds after.
struct TLoadCase {
    const char* Name;
    std::string File;
    TConfigFlavor Flavor;
    bool Result;
    // Runs on the store's config after the load, whether or not the load succeeded.
    std::function<void(const TAppConfig&)> Check;
};

TEST_F(ConfigTest, LoadRulesForValuesSectionsAndModes) {
    const TAppConfig defaults = TConfigManager::GetDefaultConfig();
    // Each case starts from a fresh store over the defaults, so anything the file leaves out stays
    // at its default.
    const std::vector<TLoadCase> cases = {
        {"mode text trimmed, any case, alias", R"({"sync": {"urunler": "  Tek_Yon_Al ", "satislar": "iki_yon"}})",
         cfServer, true,
         [](const TAppConfig& c) {
             EXPECT_EQ(c.Sync.UrunlerMode, smFromMerkez);
             EXPECT_EQ(c.Sync.SatislarMode, smBoth);
         }},
        {"unknown mode text", R"({"sync": {"satislar": "hepsi"}, "mode": "MERKEZ "})", cfManager, true,
         [](const TAppConfig& c) {
             EXPECT_EQ(c.Sync.SatislarMode, smDisabled);
             EXPECT_EQ(c.Mode, smMerkez);
         }},
        {"merkez ip defaults to the host read before it", R"({"merkez": {"host": "10.1.2.3"}})", cfManager, true,
         [](const TAppConfig& c) {
             EXPECT_EQ(c.Merkez.IP, "10.1.2.3");
             EXPECT_EQ(c.Merkez.TcpPort, 3002);
         }},
        {"table settings derived from the mode when absent",
         R"({"sync": {"urunler": "cift_yon", "cariler_config": 5}})", cfManager, true,
         [](const TAppConfig& c) {
             EXPECT_EQ(c.Sync.Urunler, (TTableSyncConfig{true, "guncelleme_tarihi", "stok_kodu", ""}));
             EXPECT_EQ(c.Sync.Cariler, (TTableSyncConfig{false, "guncelleme_tarihi", "cari_kodu", ""}));
         }},
        {"null server gives its defaults", R"({"server": null})", cfServer, true,
         [](const TAppConfig& c) {
             EXPECT_EQ(c.Server, (TServerSettings{true, 3001, true, 3002}));
         }},
        {"absent section keeps previous values, null key takes its default",
         R"({"sync": {"aktif": "TRUE", "periyot": null, "birim": 7}})", cfServer, true,
         [&](const TAppConfig& c) {
             EXPECT_EQ(c.Local, defaults.Local);
             EXPECT_TRUE(c.Sync.Aktif);
             EXPECT_EQ(c.Sync.Periyot, 30);
             EXPECT_EQ(c.Sync.Birim, "7");
         }},
        {"integer as a string, boolean as a number", R"({"local": {"port": "3308"}, "backup": {"aktif": 0}})", cfServer,
         true,
         [](const TAppConfig& c) {
             EXPECT_EQ(c.Local.Port, 3308);
             EXPECT_FALSE(c.Backup.Aktif);
         }},
        {"numbers and booleans as texts", R"({"sube_kodu": 12.5, "sube_adi": true, "local": {"user": 1e3}})", cfManager,
         true,
         [](const TAppConfig& c) {
             EXPECT_EQ(c.SubeKodu, "12.5");
             EXPECT_EQ(c.SubeAdi, "true");
             EXPECT_EQ(c.Local.User, "1000");
         }},
        {"fraction ends the load after host, before database",
         R"({"local": {"host": "db.local", "port": 3308.5, "database": "baska"}, "server": {"port": 1}})", cfServer,
         false,
         [&](const TAppConfig& c) {
             EXPECT_EQ(c.Local.Host, "db.local");
             EXPECT_EQ(c.Local.Port, 3307);
             EXPECT_EQ(c.Local.Database, "velmardb");
             EXPECT_EQ(c.Server.Port, 3001);
         }},
        {"section that is not an object", R"({"local": [1], "backup": {"saat1": 5}})", cfServer, false,
         [&](const TAppConfig& c) { EXPECT_EQ(c.Backup.Saat1, 11); }},
        {"word where an integer is expected", R"({"server": {"aktif": false, "port": "abc"}})", cfServer, false,
         [](const TAppConfig& c) {
             EXPECT_FALSE(c.Server.Aktif);
             EXPECT_EQ(c.Server.Port, 3001);
         }},
        {"not JSON", "{\"local\": ", cfServer, false, [&](const TAppConfig& c) { EXPECT_EQ(c, defaults); }},
        {"not an object", "[1, 2]", cfServer, false, [&](const TAppConfig& c) { EXPECT_EQ(c, defaults); }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Name);
        WriteFileBytes(ConfigFile(), tc.File);
        TConfigManager store(tc.Flavor, dir.folder());
        EXPECT_EQ(store.LoadConfig(), tc.Result);
        tc.Check(store.Config());
        // Whatever the outcome, a load leaves an existing file byte for byte as it was.
        EXPECT_EQ(ReadFileBytes(ConfigFile()), tc.File) << "a load never rewrites an existing file";
    }
}

// An alias read from the file is saved back as the enumeration's own text, merkezden_al.
TEST_F(ConfigTest, AliasIsWrittenBackWithItsEnumerationText) {
    WriteFileBytes(ConfigFile(), R"({"sync": {"urunler": " Tek_Yon_Al"}})");
    TConfigManager store(cfServer, dir.folder());
    ASSERT_TRUE(store.LoadConfig());
    store.SaveConfig();
    EXPECT_NE(ReadFileBytes(ConfigFile()).find("\"urunler\": \"merkezden_al\""), std::string::npos);
}

TEST_F(ConfigTest, ReadsUtf16WithByteOrderMark) {
    const std::u16string text = u"{\"local\": {\"database\": \"dükkan\"}}";
    for (const bool bigEndian : {false, true}) {
        // The byte order mark is FE FF for big-endian and FF FE for little-endian. Every character
        // here fits in one UTF-16 unit, so each unit is split into its two bytes in that order.
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t u : text) {
            const char hi = char(u >> 8), lo = char(u & 0xFF);
            bytes += bigEndian ? hi : lo;
            bytes += bigEndian ? lo : hi;
        }
        WriteFileBytes(ConfigFile(), bytes);
        TConfigManager store(cfServer, dir.folder());
        ASSERT_TRUE(store.LoadConfig()) << bigEndian;
        EXPECT_EQ(store.Config().Local.Database, "dükkan");
    }
}

TEST_F(ConfigTest, PlainPasswordLoadsAndIsProtectedAtTheNextSave) {
    // The file begins with a UTF-8 byte order mark. A password without the enc:v1: prefix loads as
    // plain text.
    WriteFileBytes(ConfigFile(), "\xEF\xBB\xBF{\"merkez\": {\"password\": \"düz metin\"}}");
    TConfigManager store(cfServer, dir.folder());
    ASSERT_TRUE(store.LoadConfig());
    EXPECT_EQ(store.Config().Merkez.Password, "düz metin");
    store.SaveConfig();
    const std::string saved = ReadFileBytes(ConfigFile());
    EXPECT_EQ(saved.find("düz metin"), std::string::npos);
    // The next save replaces the plain password with its protected form under this test's machine
    // key.
    EXPECT_NE(saved.find("\"password\": \"enc:v1:"), std::string::npos);

    TConfigManager again(cfServer, dir.folder());
    ASSERT_TRUE(again.LoadConfig());
    EXPECT_EQ(again.Config().Merkez.Password, "düz metin");
    // The local password, absent from the file, was saved protected with its default and reads
    // back as that default.
    EXPECT_EQ(again.Config().Local.Password, "tawnel482");
}

TEST_F(ConfigTest, PasswordOfAnotherMachineLoadsEmptyWithAWarning) {
    TConfigManager store(cfServer, dir.folder());
    ASSERT_TRUE(store.LoadConfig()); // saves the default local password under this key
    setenv("VELMAR_MACHINE_KEY", (dir.path() / "other.key").c_str(), 1);
    // Protecting anything under the new key path creates that key file. The saved password is
    // under the first key and no longer decrypts.
    platform::ProtectSecret("x", platform::TKeyScope::ksMachine); // creates the other machine's key

    TConfigManager other(cfServer, dir.folder());
    std::vector<std::string> warnings;
    other.SetOnWarning([&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(other.LoadConfig());
    // The password that does not decrypt loads as empty, the rest of the section still loads, and
    // one warning names the section.
    EXPECT_EQ(other.Config().Local.Password, "");
    EXPECT_EQ(other.Config().Local.Host, "127.0.0.1");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("local"), std::string::npos);
    // Reloading the same unchanged file brings no second warning.
    ASSERT_TRUE(other.LoadConfig());
    EXPECT_EQ(warnings.size(), 1u) << "the unchanged file is not told again at every reload";

    // Saving other settings on this machine keeps the stored password as it was: back under its own key
    // it still reads. A password typed anew replaces it.
    const auto storedPassword = [&] {
        const std::string text = ReadFileBytes(ConfigFile());
        const auto at = text.find("\"password\": \"");
        // Cuts out the first "password" value as stored. The 13 skips the 13 characters of
        // "password": " to find the closing quote. Because a fresh protection would use a new
        // nonce, equal text shows the value was not re-protected.
        return text.substr(at, text.find('"', at + 13) - at);
    };
    const std::string before = storedPassword();
    TAppConfig changed = other.Config();
    changed.Local.Host = "10.0.0.5";
    other.SetConfig(changed);
    other.SaveConfig();
    EXPECT_EQ(storedPassword(), before);
    // Back under the first key, the kept password decrypts again, and the host changed on the
    // other key is read too.
    setenv("VELMAR_MACHINE_KEY", (dir.path() / "machine.key").c_str(), 1);
    TConfigManager home(cfServer, dir.folder());
    ASSERT_TRUE(home.LoadConfig());
    EXPECT_EQ(home.Config().Local.Password, "tawnel482");
    EXPECT_EQ(home.Config().Local.Host, "10.0.0.5");
    changed = home.Config();
    changed.Local.Password = "yeni";
    home.SetConfig(changed);
    home.SaveConfig();
    TConfigManager reread(cfServer, dir.folder());
    ASSERT_TRUE(reread.LoadConfig());
    EXPECT_EQ(reread.Config().Local.Password, "yeni");
}

// A read error is passed to the callback once per distinct file content, with its reason. An empty
// Reason only checks that some text is given, since find of "" always succeeds.
TEST_F(ConfigTest, AFileThatDoesNotLoadIsToldOncePerChangeWithItsReason) {
    struct TCase {
        const char* Name;
        std::string Bytes; // empty: the path is a folder
        const char* Reason;
    };
    const TCase cases[] = {
        {"folder", "", ""},
        {"not JSON", "{\"sync\": ", ""},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"bad value", R"({"server": {"port": "üç"}})", "\"port\" is not a whole number"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // remove_all clears what the previous case left, which may be a folder.
        std::filesystem::remove_all(ConfigFile());
        if (c.Bytes.empty())
            std::filesystem::create_directory(ConfigFile());
        else
            WriteFileBytes(ConfigFile(), c.Bytes);
        TConfigManager store(cfServer, dir.folder());
        std::vector<std::string> errors;
        store.SetOnReadError([&](const std::string& reason) { errors.push_back(reason); });
        EXPECT_FALSE(store.LoadConfig());
        EXPECT_FALSE(store.LoadConfig());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_FALSE(errors[0].empty());
        EXPECT_NE(errors[0].find(c.Reason), std::string::npos) << errors[0];
        if (!c.Bytes.empty()) {
            // Adding a space changes the file's content but not its error, and it is told again.
            WriteFileBytes(ConfigFile(), c.Bytes + " ");
            EXPECT_FALSE(store.LoadConfig());
            EXPECT_EQ(errors.size(), 2u) << "a changed file is told again";
        }
    }
}

TEST_F(ConfigTest, WriteFailureReachesTheCallerAndKeepsTheOldFile) {
    TConfigManager store(cfServer, dir.folder());
    ASSERT_TRUE(store.LoadConfig());
    const std::string before = ReadFileBytes(ConfigFile());
    // A folder that does not exist makes both save and load throw. A missing file inside an
    // existing folder, by contrast, is written with defaults.
    TConfigManager missingFolder(cfServer, dir.folder() + "no/such/folder/");
    EXPECT_THROW(missingFolder.SaveConfig(), std::runtime_error);
    EXPECT_THROW(missingFolder.LoadConfig(), std::runtime_error);
    // The store at the real path keeps its file as it was.
    EXPECT_EQ(ReadFileBytes(ConfigFile()), before);
}

TEST(SyncSettings, GetIntervalMS) {
    struct {
        int Periyot;
        const char* Birim;
        int Expected;
    } const cases[] = {{3, "saniye", 5000},  {2, "dakika", 120000}, {30, "Saniye", 30000},
                       {1, "DAKIKA", 60000}, {2, "saat", 5000},     {0, "dakika", 5000}};
    for (const auto& c : cases) {
        TSyncSettings s;
        s.Periyot = c.Periyot;
        s.Birim = c.Birim;
        EXPECT_EQ(s.GetIntervalMS(), c.Expected) << c.Periyot << " " << c.Birim;
    }
}

TEST(DbConfig, ToStringAndClear) {
    TDbConfig db{"10.0.0.1", 3306, "velmardb", "root", "pw", "ip", 1};
    // ToString shows user@host:port/database, with neither the password nor the last two fields.
    EXPECT_EQ(db.ToString(), "root@10.0.0.1:3306/velmardb");
    db.Clear();
    EXPECT_EQ(db, TDbConfig{});
    TBackupSettings b;
    b.Clear();
    // Clearing backup settings does not give a zeroed struct but these fixed values.
    EXPECT_EQ(b, (TBackupSettings{false, "/VelmarBackup", 11, 21, 7}));
}

// Sync state times are local times written with the zone's offset of that moment.
class StateTest : public ConfigTest {
protected:
    // Keeps the original TZ so TearDown can restore it, or unset it if it was absent, for the
    // tests that run afterwards.
    std::string savedTz;
    void SetUp() override {
        ConfigTest::SetUp();
        if (const char* tz = std::getenv("TZ")) savedTz = tz;
    }
    void TearDown() override {
        if (savedTz.empty())
            unsetenv("TZ");
        else
            setenv("TZ", savedTz.c_str(), 1);
        // tzset makes the C library read TZ again. Without it, local time conversion would keep
        // using the old zone.
        tzset();
    }
    void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
};

TEST_F(StateTest, SavesLocalTimeWithOffsetAndLoadsItBack) {
    struct {
        const char* Zone;
        const char* Expected;
    } const zones[] = {{"Europe/Istanbul", "2025-06-10T14:03:12.345+03:00"},
                       {"UTC", "2025-06-10T14:03:12.345Z"},
                       {"America/New_York", "2025-06-10T14:03:12.345-04:00"}};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.Zone);
        UseZone(z.Zone);
        TConfigManager store(cfServer, dir.folder());
        const TDateTime t = EncodeDateTime({2025, 6, 10, 14, 3, 12, 345});
        store.SetState(TSyncState{t, "Basarili"});
        ASSERT_TRUE(store.SaveState());
        // The state file starts with a UTF-8 byte order mark, uses CRLF line ends and a two-space
        // indent, and has no trailing newline.
        const std::string expected = std::string("\xEF\xBB\xBF{\r\n  \"lastSyncTime\": \"") + z.Expected +
                                     "\",\r\n  \"lastSyncStatus\": \"Basarili\"\r\n}";
        EXPECT_EQ(ReadFileBytes(StateFile()), expected);

        TConfigManager again(cfServer, dir.folder());
        ASSERT_TRUE(again.LoadState());
        // Reading the offset back must give exactly the local time that was saved, milliseconds
        // included.
        EXPECT_EQ(again.State().LastSyncTime, t);
        EXPECT_EQ(again.State().LastSyncStatus, "Basarili");
    }
}

TEST_F(StateTest, TimeFromAnotherZoneIsConvertedToLocalTime) {
    UseZone("Europe/Istanbul");
    // 11:10 UTC in January, at Istanbul's offset of +03:00, is 14:10 local time.
    WriteFileBytes(StateFile(), R"({"lastSyncTime": "2025-01-10T11:10:00.000Z", "lastSyncStatus": "Hata: x"})");
    TConfigManager store(cfServer, dir.folder());
    ASSERT_TRUE(store.LoadState());
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", store.State().LastSyncTime), "2025-01-10 14:10:00.000");
}

TEST_F(StateTest, BadStateFilesLoadFalseAndCleared) {
    // A missing, empty or unparsable time, an impossible date such as 30 February, a JSON array
    // and text that is not JSON all fail.
    const char* files[] = {R"({"lastSyncStatus": "Basarili"})",
                           R"({"lastSyncTime": "", "lastSyncStatus": "x"})",
                           R"({"lastSyncTime": "dün", "lastSyncStatus": "x"})",
                           R"({"lastSyncTime": "2025-02-30T10:00:00.000Z"})",
                           "[]",
                           "not json"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        WriteFileBytes(StateFile(), file);
        TConfigManager store(cfServer, dir.folder());
        // The state is set before loading so the test can show that a failed load clears it rather
        // than keeping old values.
        store.SetState(TSyncState{NowLocal(), "eski"});
        EXPECT_FALSE(store.LoadState());
        EXPECT_TRUE(store.State().IsNever());
        EXPECT_EQ(store.State().LastSyncStatus, "");
    }
    // A state file that does not exist also loads false.
    std::filesystem::remove(StateFile());
    TConfigManager store(cfServer, dir.folder());
    EXPECT_FALSE(store.LoadState());
}

// Eight threads make their first call to GetConfigManager at the same time, and every one must
// receive the same object.
TEST(ConfigSingleInstance, ConcurrentFirstCallsGiveOneStore) {
    std::set<const TConfigManager*> seen;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            const TConfigManager* p = &GetConfigManager();
            // The mutex guards the shared set, since the threads insert into it concurrently.
            std::lock_guard lock(m);
            seen.insert(p);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(seen.size(), 1u);
    // The single store reads its file from the application's own folder.
    EXPECT_EQ(GetConfigManager().ConfigPath(), GetAppPath() + "sync-config.json");
}
