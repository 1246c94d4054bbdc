// The real main window, driven by its controls' object names against the test database; every dialog is
// answered through the confirmation seam, so no test blocks on a modal window.
#include "tests/backup_tool/BackupTestSupport.h"

#include "backup_tool/uConfirm.h"
#include "backup_tool/uMain.h"
#include "platform/uChildProcess.h"
#include "platform/uSingleInstance.h"
#include "tests/backup_tool/ConfirmAnswers.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

// Declared for posix_spawn in the single-instance test, which hands the spawned program this
// process's environment, including the XDG_RUNTIME_DIR and QT_QPA_PLATFORM values set just before
// the spawn.
extern char** environ;

using namespace velmar;
using namespace velmar::backuptool;
using namespace velmar::test;
using namespace velmar::test::confirm;
using velmar::qt::TDialogAnswer;
using velmar::qt::TDialogKind;
using velmar::qt::TDialogSeam;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder, a fresh schema with two small tables, an installation
// root whose mariadb/bin links the real client programs, and a settings file beside a program path
// that is never executed. The window is built from that path and the manual clock, so every backup
// made during a test carries the same timestamp suffix that the assertions spell out.
class BackupWindowTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so Temp and Schema must come before the paths:
    // Root, Exe and Ini read Temp.path(), and BackupDir also reads Schema.Name().
    TempDir Temp;
    TestSchema Schema;
    fs::path Root = Temp.path() / "kurulum";
    fs::path Exe = Temp.path() / "program" / "VelmarBackup";
    fs::path Ini = Temp.path() / "program" / "VelmarBackup.ini";
    // Backups live in DB_Backups/<schema> next to the program path. Tests write, list and check
    // files there directly, without going through the window.
    std::string BackupDir = (Temp.path() / "program" / "DB_Backups").string() + "/" + Schema.Name();
    TManualClock Clock{At(2025, 3, 1, 9, 5)};
    // The window is held by pointer so a test can destroy it and build a new one that reads the
    // settings file again. TearDown destroys it before checking the seam.
    std::unique_ptr<TfrmMain> Window;

    void SetUp() override {
        ::setenv("VELMAR_USER_KEY", (Temp.path() / "user.key").c_str(), 1);
        MakeClientRoot(Root);
        fs::create_directories(Exe.parent_path());
        // Two tables with two rows each. stok_hareket sorts first in the table list, and the
        // restore tests judge success by counting the rows of urunler.
        Schema.Query("CREATE TABLE stok_hareket (id INT PRIMARY KEY, miktar INT);"
                     "INSERT INTO stok_hareket VALUES (1, 5), (2, 7);"
                     "CREATE TABLE urunler (id INT PRIMARY KEY, ad VARCHAR(20));"
                     "INSERT INTO urunler VALUES (1, 'Çay'), (2, 'Süt');");
        // The settings point at the test database's port and password, so a window built with
        // plain Open() reaches the real server.
        WriteIni(Root.string(), Schema.Name(), std::to_string(GetTestDb(1).Port), GetTestDb(1).Password);
        // The seam is enabled before any window exists. Every dialog, including one raised during
        // start-up, then takes a queued answer instead of blocking on a modal window.
        TDialogSeam::Enable();
    }
    void TearDown() override {
        // The window is destroyed first so that any dialog raised while it closes still goes
        // through the seam. Only then are the queued answers counted: a leftover answer means a
        // test expected a dialog that never came.
        Window.reset();
        EXPECT_EQ(TDialogSeam::PendingAnswers(), 0) << "answers left unused";
        TDialogSeam::Disable();
    }

    void WriteIni(const std::string& root, const std::string& db, const std::string& port, const std::string& pw) {
        // Lines end in CRLF and sit under [Database]. Tests call this again to point the root or
        // the port elsewhere before opening the window.
        WriteFileBytes(Ini, "[Database]\r\nVelmarRoot=" + root + "\r\nDBName=" + db + "\r\nPort=" + port +
                                "\r\nPassword=" + pw + "\r\n");
    }
    void Open() {
        // The window starts loading the table list only after it is shown. Waiting until
        // IsStarting() turns false, for up to 30 seconds, ensures the three lists are filled
        // before any test looks at them.
        Window = std::make_unique<TfrmMain>(Exe, Clock);
        Window->show();
        // The table list comes once the window shows.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Window->IsStarting(); }, 30000));
    }
    template <class T> T* Find(const char* name) {
        // Widgets are found by object name. A missing name is reported with that name, but null is
        // still returned to the caller.
        T* widget = Window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    // Answers are queued in order, and each dialog the window shows consumes the next one.
    // Queueing more than the action shows makes TearDown fail.
    void Answer(std::initializer_list<TDialogAnswer> answers) {
        for (const TDialogAnswer& a : answers)
            TDialogSeam::SetNextAnswer(a);
    }
    QString Log() { return Find<QPlainTextEdit>("memoLog")->toPlainText(); }
    QString Text(const char* list, int row, int col) { return Find<QTableWidget>(list)->item(row, col)->text(); }
    QWidget* CurrentTab() { return Find<QTabWidget>("PageControl1")->currentWidget(); }
    // Uses a separate engine on the same root, schema and backup folder. The file therefore exists
    // before Open(), and the window lists it at start. The return value is the path the engine
    // reports.
    std::string MakeFullBackup() {
        EngineFixture engine(Root, Schema.Name(), BackupDir);
        std::string file;
        EXPECT_TRUE(engine.Engine.FullBackup(file));
        return file;
    }
    std::string MakeTableBackup(const std::string& table) {
        EngineFixture engine(Root, Schema.Name(), BackupDir);
        std::string file;
        EXPECT_TRUE(engine.Engine.TableBackup(table, file));
        return file;
    }
};

// The file with too short a suffix is still listed, with "-" in the date column, and it comes
// first. The dated file is parsed into day.month.year hours:minutes.
TEST_F(BackupWindowTest, StartShowsTheSettingsAndTheThreeLists) {
    const std::string db = Schema.Name();
    fs::create_directories(BackupDir + "/tables");
    WriteFileBytes(BackupDir + "/" + db + "_full_20250301_0905.sql", "");
    WriteFileBytes(BackupDir + "/" + db + "_full_x.sql", ""); // fewer than 13 characters after "_full_"
    WriteFileBytes(BackupDir + "/tables/stok_hareket_20250301_0915.sql", "");
    Open();

    EXPECT_EQ(Find<QLineEdit>("edtVelmarRoot")->text(), QString::fromStdString(Root.string()));
    EXPECT_EQ(Find<QLineEdit>("edtDBName")->text(), QString::fromStdString(db));
    EXPECT_EQ(Find<QLineEdit>("edtPassword")->text(), QString::fromStdString(GetTestDb(1).Password));
    EXPECT_EQ(Find<QLineEdit>("edtPassword")->echoMode(), QLineEdit::Password);
    // Only the backup folder is shown here. The read-only-folder test below shows that the
    // settings path is appended when the settings file lives elsewhere.
    EXPECT_EQ(Find<QLabel>("lblBackupDir")->text(), "Yedek Klasörü: " + QString::fromStdString(BackupDir));
    // The client folder is derived from the root by appending mariadb/bin.
    EXPECT_EQ(Window->Engine().MySQLBin(), Root.string() + "/mariadb/bin");

    auto* full = Find<QTableWidget>("lvFullBackups");
    ASSERT_EQ(full->rowCount(), 2);
    EXPECT_EQ(Text("lvFullBackups", 0, 0), "1");
    EXPECT_EQ(Text("lvFullBackups", 0, 1), QString::fromStdString(db + "_full_x.sql"));
    EXPECT_EQ(Text("lvFullBackups", 0, 2), "-");
    EXPECT_EQ(Text("lvFullBackups", 1, 1), QString::fromStdString(db + "_full_20250301_0905.sql"));
    EXPECT_EQ(Text("lvFullBackups", 1, 2), "01.03.2025 09:05");
    EXPECT_EQ(Find<QLabel>("lblStatus")->text(), "Tam Yedek: 2 adet");
    EXPECT_EQ(Text("lvTableBackups", 0, 2), "stok_hareket");

    auto* tables = Find<QTableWidget>("lvTables");
    ASSERT_EQ(tables->rowCount(), 2);
    EXPECT_EQ(Text("lvTables", 0, 1), "stok_hareket");
    EXPECT_EQ(Text("lvTables", 1, 1), "urunler");
    // Tables start unticked; the tick column is column 0 and the name is column 1.
    EXPECT_EQ(tables->item(0, 0)->checkState(), Qt::Unchecked);

    auto* pages = Find<QTabWidget>("PageControl1");
    const char* tabs[] = {"tabFullBackups", "tabTableBackups", "tabTables", "tabLog"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pages->widget(i)->objectName(), tabs[i]);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(Window->windowTitle(), "VelmarPay Veritabanı Yedekleme");
    // A normal start shows no dialog at all.
    EXPECT_TRUE(TDialogSeam::TakeShown().empty());
}

// Editing a field changes nothing in the engine until Kaydet is clicked. A port of "abc" is
// written verbatim, while the engine falls back to 3307. The password is stored with an enc:v1:
// prefix, never in plain text, and comes back intact when the window is reopened.
TEST_F(BackupWindowTest, SettingsAreSavedWithAProtectedPasswordAndReadBack) {
    Open();
    Find<QLineEdit>("edtDBName")->setText("baska_db");
    EXPECT_EQ(Window->Engine().DBName(), Schema.Name()) << "nothing changes before Kaydet";

    // The quotes and non-ASCII letters check that the password survives the round trip through the
    // settings file unchanged.
    const QString password = QStringLiteral("gizli \"şifre\" 'x'");
    Find<QLineEdit>("edtDBName")->setText(QString::fromStdString(Schema.Name()));
    Find<QLineEdit>("edtPort")->setText("abc");
    Find<QLineEdit>("edtPassword")->setText(password);
    Click("btnSaveSettings");

    const std::string ini = ReadFileBytes(Ini);
    EXPECT_NE(ini.find("[Database]"), std::string::npos);
    EXPECT_NE(ini.find("Port=abc"), std::string::npos);
    EXPECT_NE(ini.find("Password=enc:v1:"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("gizli"), std::string::npos) << ini;
    // The port text does not parse, so the engine uses 3307, while the field and the file keep
    // "abc".
    EXPECT_EQ(Window->Engine().Port(), 3307);
    EXPECT_EQ(Find<QLineEdit>("edtPort")->text(), "abc");
    EXPECT_EQ(Window->Engine().Password(), password.toStdString());
    EXPECT_TRUE(Log().contains("] Ayarlar kaydedildi.")) << Log().toStdString();

    // A new window reads the file again, so these checks cover reading the file and not just the
    // state left in the old window.
    Window.reset();
    Open();
    EXPECT_EQ(Find<QLineEdit>("edtPassword")->text(), password);
    EXPECT_EQ(Find<QLineEdit>("edtPort")->text(), "abc");
}

// Without a settings file, the root defaults to the program's own folder and the other fields take
// fixed defaults. Because that folder has no mysql, the log reports the missing client. The file
// itself is not created.
TEST_F(BackupWindowTest, MissingOrUnreadableSettingsFileGivesTheDefaults) {
    fs::remove(Ini);
    Open();
    EXPECT_EQ(Find<QLineEdit>("edtVelmarRoot")->text(), QString::fromStdString(Exe.parent_path().string()));
    EXPECT_EQ(Find<QLineEdit>("edtDBName")->text(), "velmardb");
    EXPECT_EQ(Find<QLineEdit>("edtPort")->text(), "3307");
    EXPECT_EQ(Find<QLineEdit>("edtPassword")->text(), "tawnel482");
    EXPECT_EQ(Window->Engine().MySQLBin(), Exe.parent_path().string() + "/mariadb/bin");
    EXPECT_FALSE(fs::exists(Ini)) << "only Kaydet creates the file";
    EXPECT_TRUE(Log().contains("] HATA: [HATA] mysql bulunamadi: ")) << Log().toStdString();
    Window.reset();

    // A directory at the settings path makes reading fail. The window falls back to the defaults,
    // logs the error, and a later save shows a critical box without leaving the window busy.
    fs::create_directory(Ini); // exists, but cannot be read as a file
    Open();
    EXPECT_EQ(Find<QLineEdit>("edtDBName")->text(), "velmardb");
    EXPECT_TRUE(Log().contains("] HATA: Ayar dosyası okunamadı. Detay: ")) << Log().toStdString();
    // Saving over it fails with an error box and the program goes on.
    Click("btnSaveSettings");
    const auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TDialogKind::MessageBox);
    EXPECT_EQ(shown[0].Type, QMessageBox::Critical);
    EXPECT_EQ(shown[0].WindowTitle, "Hata");
    EXPECT_TRUE(shown[0].Message.startsWith("Beklenmeyen bir hata oluştu.\r\n\r\nDetay: "))
        << shown[0].Message.toStdString();
    EXPECT_FALSE(Window->IsBusy());
}

// A No to the question stops the action after one dialog. With two Yes answers, the first confirms
// the question and the second dismisses the success box. The new file is named from the schema,
// "_full_" and the clock's minute.
TEST_F(BackupWindowTest, FullBackupAsksFirstAndListsTheNewFile) {
    Open();
    Answer({kNo});
    Click("btnFullBackup");
    EXPECT_FALSE(Log().contains("DEBUG"));
    auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "Tam Yedek Al");
    EXPECT_EQ(shown[0].Message, "Veritabanının tam yedeği alınacak.\r\n\r\nDevam etmek istiyor musunuz?");
    EXPECT_EQ(shown[0].Type, ctQuestion);

    // The second Yes answers the success box shown at the end.
    Answer({kYes, kYes});
    Click("btnFullBackup");
    const std::string file = BackupDir + "/" + Schema.Name() + "_full_20250301_0905.sql";
    EXPECT_TRUE(fs::is_regular_file(file));
    shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Title, "Başarılı");
    EXPECT_EQ(shown[1].Message, "Yedek başarıyla alındı!");
    EXPECT_EQ(shown[1].Detail, QString::fromStdString(file));
    EXPECT_EQ(shown[1].Type, ctInfo);
    EXPECT_EQ(Text("lvFullBackups", 0, 2), "01.03.2025 09:05");
    // After a backup, the window switches to the log tab and relists the full backups.
    EXPECT_EQ(CurrentTab(), Find<QWidget>("tabLog"));
    EXPECT_TRUE(Log().contains("] [OK] Yedek basariyla alindi!"));
    EXPECT_FALSE(Window->IsBusy());
    EXPECT_TRUE(Find<QPushButton>("btnFullBackup")->isEnabled());
}

// Without a selected row, only a warning is shown. Each refusal path then stops before anything is
// deleted. Three Yes answers go through both warnings and the success box, and the restore brings
// back the rows removed after the backup was taken.
TEST_F(BackupWindowTest, FullRestoreNeedsASelectionAndTwoYes) {
    MakeFullBackup();
    Open();
    Answer({kYes});
    Click("btnFullRestore");
    auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "Uyarı");
    EXPECT_EQ(shown[0].Message, "Lütfen \"Tam Yedekler\" sekmesinden yüklenecek yedeği seçin.");
    EXPECT_EQ(shown[0].Type, ctWarning);

    Find<QTableWidget>("lvFullBackups")->selectRow(0);
    const QString name = Text("lvFullBackups", 0, 1);
    // Rows are deleted after the backup is made, so a successful restore shows as the count going
    // from 0 back to 2.
    Schema.Query("DELETE FROM urunler;");
    for (const auto& answers : {std::vector<TDialogAnswer>{kNo}, std::vector<TDialogAnswer>{kYes, kNo},
                                std::vector<TDialogAnswer>{kYes, kEscape}}) {
        for (const TDialogAnswer& a : answers)
            TDialogSeam::SetNextAnswer(a);
        Click("btnFullRestore");
        // The number of dialogs equals the number of answers, so the action stopped right after
        // the answer that refused. kEscape on the final warning counts as a refusal too.
        EXPECT_EQ(TDialogSeam::TakeShown().size(), answers.size());
    }
    EXPECT_FALSE(Log().contains("Veritabani siliniyor"));
    EXPECT_EQ(Schema.Query("SELECT COUNT(*) FROM urunler;"), "0\n");

    Answer({kYes, kYes, kYes});
    Click("btnFullRestore");
    shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].Title, "⚠️ DİKKAT - Tam Geri Yükleme");
    EXPECT_EQ(shown[0].Detail, "Seçilen yedek: " + name);
    EXPECT_EQ(shown[0].Type, ctDanger);
    EXPECT_EQ(shown[1].Title, "⚠️ SON UYARI");
    EXPECT_EQ(shown[1].Message, "Bu işlem GERİ ALINAMAZ!\r\n\r\nGerçekten devam etmek istiyor musunuz?");
    EXPECT_EQ(shown[2].Title, "Başarılı");
    EXPECT_EQ(shown[2].Message, "Veritabanı başarıyla yüklendi!");
    EXPECT_EQ(Schema.Query("SELECT COUNT(*) FROM urunler;"), "2\n");
    // The table list is reloaded after the restore and still holds both tables.
    EXPECT_EQ(Find<QTableWidget>("lvTables")->rowCount(), 2);
}

TEST_F(BackupWindowTest, DoubleClickOnAFullBackupRunsTheRestoreAction) {
    MakeFullBackup();
    Open();
    auto* list = Find<QTableWidget>("lvFullBackups");
    list->selectRow(0);
    Answer({kNo});
    const QRect cell = list->visualItemRect(list->item(0, 1));
    // A double-click is a click and a second press that the view reads as a double-click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    // A double-click on the row raises the same first warning as the restore button. kNo ends the
    // action there.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    const auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "⚠️ DİKKAT - Tam Geri Yükleme");
}

// Without a selection, the warning also switches to the table-backups tab. The method dialog maps
// kYes to its first button, Escape to "Temizle" and the close box to "Ekle". Each method writes
// its own log line before the load starts.
TEST_F(BackupWindowTest, TableRestoreMapsTheMethodChoice) {
    MakeTableBackup("urunler");
    Open();
    Answer({kYes});
    Click("btnTableRestore");
    EXPECT_EQ(TDialogSeam::TakeShown().at(0).Message,
              "Lütfen \"Tablo Yedekleri\" sekmesinden yüklenecek yedeği seçin.");
    EXPECT_EQ(CurrentTab(), Find<QWidget>("tabTableBackups"));

    Find<QTableWidget>("lvTableBackups")->selectRow(0);
    // Esc chooses "Temizle" and the close box "Ekle"; the confirmation still has to be answered.
    Answer({kEscape, kNo});
    Click("btnTableRestore");
    auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Title, "Yükleme Yöntemi Seçin");
    EXPECT_TRUE(shown[0].Message.startsWith("\"urunler\" tablosu için yükleme yöntemi:\r\n\r\n• SİL/OLUŞTUR:"));
    EXPECT_EQ(shown[0].Buttons, (QStringList{"Sil/Oluştur", "Temizle", "Ekle"}));
    // The three buttons sit at fixed left positions, in the order of their labels.
    EXPECT_EQ(shown[0].ButtonLefts, (std::vector<int>{50, 220, 390}));
    EXPECT_EQ(shown[1].Title, "Tablo Geri Yükle");
    EXPECT_EQ(shown[1].Detail, "Yedek: urunler_20250301_0905.sql");
    EXPECT_FALSE(Log().contains("Yedek yukleniyor"));

    const std::pair<TDialogAnswer, const char*> cases[] = {
        {kEscape, "] Tablo verileri siliniyor: urunler"},
        {kCloseBox, "] Mevcut verilere ekleme yapilacak..."},
        {kYes, "] Tablo siliniyor: urunler"},
    };
    for (const auto& [choice, line] : cases) {
        // Each case answers the method dialog, then confirms the restore, then dismisses the
        // result box.
        Answer({choice, kYes, kYes});
        Click("btnTableRestore");
        EXPECT_TRUE(Log().contains(line)) << line;
        shown = TDialogSeam::TakeShown();
        ASSERT_EQ(shown.size(), 3u);
        // Adding the same rows again clashes with their keys; the other two methods succeed.
        EXPECT_EQ(shown[2].Title, choice == kCloseBox ? "Hata" : "Başarılı");
    }
    // The drop-and-create case runs last and reloads both rows, so the count is 2 even though the
    // append case before it failed.
    EXPECT_EQ(Schema.Query("SELECT COUNT(*) FROM urunler;"), "2\n");
}

// With nothing ticked and nothing selected, a warning is shown and the window switches to the
// Tablolar tab. A selected row with no ticks backs up that one table. With every table ticked, the
// tables are backed up in list order, and a failure on one does not stop the rest.
TEST_F(BackupWindowTest, TableBackupOfTwoTickedTablesGoesOnAfterTheFirstFails) {
    Open();
    Answer({kYes});
    Click("btnTableBackup");
    auto shown = TDialogSeam::TakeShown();
    EXPECT_EQ(shown.at(0).Message, "Lütfen \"Tablolar\" sekmesinden yedeklenecek tabloları işaretleyin.");
    EXPECT_EQ(CurrentTab(), Find<QWidget>("tabTables"));

    // Nothing ticked but a row selected: that table alone, with the single-table question.
    auto* tables = Find<QTableWidget>("lvTables");
    tables->selectRow(1);
    Answer({kNo});
    Click("btnTableBackup");
    EXPECT_EQ(TDialogSeam::TakeShown().at(0).Message,
              "\"urunler\" tablosu yedeklenecek.\r\n\r\nDevam etmek istiyor musunuz?");

    Click("btnSelectAll");
    // The table is dropped after the list was loaded, so it stays ticked and its dump fails.
    Schema.Query("DROP TABLE stok_hareket;");
    int highest = 0;
    // Records the highest value the bar reaches, because the bar is back at 0 once the batch ends.
    QObject::connect(Find<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged,
                     [&](int v) { highest = std::max(highest, v); });
    Answer({kYes, kYes});
    Click("btnTableBackup");
    shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Message, "2 tablo yedeklenecek. Devam etmek istiyor musunuz?");
    EXPECT_EQ(shown[0].Detail, "stok_hareket\r\nurunler");
    EXPECT_EQ(shown[1].Title, "Tamamlandı");
    EXPECT_EQ(shown[1].Message, "Yedekleme tamamlandı.");
    EXPECT_EQ(shown[1].Detail, "Başarılı: 1\r\nBaşarısız: 1");
    EXPECT_EQ(shown[1].Type, ctWarning);
    const QString log = Log();
    // The failure line sits between the step markers 1/2 and 2/2, so the second table was
    // attempted after the first one failed.
    EXPECT_LT(log.indexOf("] --- 1/2 ---"), log.indexOf("] HATA: [HATA] Tablo yedegi alinamadi!"));
    EXPECT_LT(log.indexOf("] HATA: [HATA] Tablo yedegi alinamadi!"), log.indexOf("] --- 2/2 ---"));
    EXPECT_EQ(highest, 100);
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->value(), 0);
    ASSERT_EQ(Find<QTableWidget>("lvTableBackups")->rowCount(), 1);
    EXPECT_EQ(Text("lvTableBackups", 0, 1), "urunler_20250301_0905.sql");
}

TEST_F(BackupWindowTest, SelectedCountFollowsTheTicks) {
    Open();
    auto* tables = Find<QTableWidget>("lvTables");
    auto* count = Find<QLabel>("lblSelectedCount");
    tables->item(1, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(count->text(), "1 tablo seçili");
    // Ticked tables are returned in list order, not in the order they were ticked.
    EXPECT_EQ(Window->GetCheckedTables(), QStringList{"urunler"});
    Click("btnSelectAll");
    EXPECT_EQ(count->text(), "2 tablo seçili");
    EXPECT_EQ(Window->GetCheckedTables(), (QStringList{"stok_hareket", "urunler"}));
    Click("btnSelectNone");
    EXPECT_EQ(count->text(), "Seçim yok");
}

TEST_F(BackupWindowTest, WindowStaysLiveAndActionsStayOffWhileAChildRuns) {
    // A dump program that runs until the test lets it go, then fails with a message of its own.
    const fs::path slowRoot = Temp.path() / "yavas";
    const fs::path release = Temp.path() / "birak";
    fs::create_directories(slowRoot / "mariadb" / "bin");
    fs::create_symlink(platform::FindProgram("mysql"), slowRoot / "mariadb" / "bin" / "mysql");
    WriteFileBytes(slowRoot / "mariadb" / "bin" / "mysqldump",
                   "#!/bin/sh\nfor i in $(seq 1 400); do [ -e '" + release.string() +
                       "' ] && break; sleep 0.025; done\necho 'yavas: baglanti koptu' >&2\nexit 2\n");
    // owner_all includes execute permission, which the script needs to run.
    fs::permissions(slowRoot / "mariadb" / "bin" / "mysqldump", fs::perms::owner_all);
    WriteIni(slowRoot.string(), Schema.Name(), std::to_string(GetTestDb(1).Port), GetTestDb(1).Password);
    Open();

    bool seen = false;
    QTimer probe;
    // The timer fires while the backup is running, because the click handler keeps the event loop
    // turning until the child ends. This is the only point where the busy state can be observed.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Log().contains("Komut: ")) return; // the line shows while the child still runs
        probe.stop();
        seen = true;
        EXPECT_TRUE(Window->IsBusy());
        for (const char* name : {"btnFullBackup", "btnTableBackup", "btnFullRestore", "btnTableRestore", "btnRefresh",
                                 "btnSelectAll", "btnSelectNone"})
            EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
        EXPECT_FALSE(Find<QWidget>("pnlSettings")->isEnabled());
        EXPECT_TRUE(Find<QWidget>("btnOpenFolder")->isEnabled());
        EXPECT_EQ(CurrentTab(), Find<QWidget>("tabLog"));
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_FALSE(Window->close()) << "the window waits for the child";
        // A second action cannot start meanwhile, not even by double-click.
        Window->btnFullRestoreClick();
        // Releasing the script lets the child exit and the backup fail with the script's message.
        WriteFileBytes(release, "");
    });
    probe.start(10);
    Answer({kYes, kYes});
    // Click returns only after the backup has ended, so by then the probe has already run.
    Click("btnFullBackup");

    EXPECT_TRUE(seen);
    const auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Title, "Hata");
    EXPECT_TRUE(Log().contains("] HATA: Cikti: yavas: baglanti koptu")) << Log().toStdString();
    EXPECT_FALSE(Window->IsBusy());
    EXPECT_TRUE(Find<QWidget>("btnFullBackup")->isEnabled());
    // The wait cursor is removed once the child has ended.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Window->close());
}

// The folder dialog opens at the current root text. A chosen folder changes only the field, and
// the engine keeps its root until the settings are saved. A cancel keeps the field's text.
TEST_F(BackupWindowTest, DoubleClickOnTheRootFieldPicksAFolder) {
    Open();
    TDialogSeam::SetNextAnswer(TDialogAnswer::Choose(QString::fromStdString(Temp.path().string())));
    QTest::mouseDClick(Find<QLineEdit>("edtVelmarRoot"), Qt::LeftButton);
    auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TDialogKind::Folder);
    EXPECT_EQ(shown[0].WindowTitle, "VelmarPay Klasörünü Seçin");
    EXPECT_EQ(shown[0].Start, QString::fromStdString(Root.string()));
    EXPECT_EQ(Find<QLineEdit>("edtVelmarRoot")->text(), QString::fromStdString(Temp.path().string()));
    EXPECT_EQ(Window->Engine().VelmarRoot(), Root.string());

    // Cancelled: the field keeps its text.
    TDialogSeam::SetNextAnswer(TDialogAnswer::CloseBox());
    QTest::mouseDClick(Find<QLineEdit>("edtVelmarRoot"), Qt::LeftButton);
    EXPECT_EQ(TDialogSeam::TakeShown().size(), 1u);
    EXPECT_EQ(Find<QLineEdit>("edtVelmarRoot")->text(), QString::fromStdString(Temp.path().string()));
}

// The dump's load ends in a 30-second SLEEP. Cancel is clicked once the load has started and the
// bar has moved. Finishing well under 20 seconds shows that cancel stopped the client rather than
// waiting for it. A safety backup is logged before the load begins.
TEST_F(BackupWindowTest, ARestoreShowsProgressAndIptalCutsItWithTheDatabasesStateInTheLog) {
    const std::string db = Schema.Name();
    fs::create_directories(BackupDir);
    // A whole dump of this database whose load takes long at its end.
    WriteFileBytes(BackupDir + "/" + db + "_full_20250301_0906.sql",
                   DumpText("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + db + "`;\nUSE `" + db +
                            "`;\nCREATE TABLE `urunler` (id INT PRIMARY KEY, ad VARCHAR(20));\nSELECT SLEEP(30);\n"));
    Open();
    auto* cancel = Find<QPushButton>("btnCancelOperation");
    auto* progress = Find<QProgressBar>("ProgressBar1");
    EXPECT_TRUE(cancel->isHidden());
    // The bar hides its percentage text.
    EXPECT_FALSE(progress->isTextVisible()) << "no \"0%\" on the bar";
    Find<QTableWidget>("lvFullBackups")->selectRow(0);

    int highest = 0;
    bool cut = false;
    QObject::connect(progress, &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Waiting for both conditions makes the cancel land during the load and not during the
        // safety backup that comes before it.
        if (!Log().contains("Yedek yukleniyor: ") || highest == 0) return;
        probe.stop();
        cut = true;
        EXPECT_TRUE(cancel->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    probe.start(20);
    const auto start = std::chrono::steady_clock::now();
    Answer({kYes, kYes, kYes});
    Click("btnFullRestore");
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const auto shown = TDialogSeam::TakeShown();
    // The three dialogs are the two warnings and the error box for the interrupted restore.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].Title, "Hata");
    const QString log = Log();
    EXPECT_TRUE(log.contains("] [OK] Güvenlik yedeği alındı: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("] HATA: Geri yükleme yarıda kesildi: veritabanı eksik olabilir")) << log.toStdString();
    EXPECT_TRUE(cancel->isHidden());
    EXPECT_EQ(progress->value(), 0);
    EXPECT_FALSE(Window->IsBusy());
}

TEST_F(BackupWindowTest, TheWindowShowsBeforeTheTableListAndIptalEndsAListThatHangs) {
    // A server that accepts connections and never answers.
    const SilentServer silent;
    WriteIni(Root.string(), Schema.Name(), std::to_string(silent.Port()), GetTestDb(1).Password);

    // Open() is not used, because it would wait for the start-up that this test cuts short.
    Window = std::make_unique<TfrmMain>(Exe, Clock);
    Window->show();
    // The list runs in the window's own event loop: look at the window from inside it.
    bool seen = false;
    QTimer probe;
    // The probe runs inside the window's own event loop while the table list waits on the silent
    // server. This shows the window is already visible and busy, with cancel visible.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Window->IsBusy()) return;
        probe.stop();
        seen = true;
        EXPECT_TRUE(Window->isVisible());
        EXPECT_TRUE(Window->IsStarting());
        auto* cancel = Find<QPushButton>("btnCancelOperation");
        EXPECT_TRUE(cancel->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    probe.start(20);
    const auto start = std::chrono::steady_clock::now();
    // qWaitFor keeps the event loop turning, which lets the probe fire and the cancel take effect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->IsStarting(); }, 20000));
    EXPECT_TRUE(seen);
    // A start that ends within 5 seconds shows that cancel ended the hanging list and did not wait
    // for a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Find<QTableWidget>("lvTables")->rowCount(), 0);
    EXPECT_FALSE(Window->IsBusy());
}

TEST_F(BackupWindowTest, AReadOnlyProgramFolderKeepsSettingsAndBackupsInTheUsersFolders) {
    // A folder no one can write to, root included.
    const fs::path exe = "/proc/self/VelmarBackup";
    const fs::path config = Temp.path() / "config", data = Temp.path() / "data";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path ini = config / "VelmarPay" / "VelmarBackup.ini";
    fs::create_directories(ini.parent_path());
    // The fixture's settings are copied to the user location, so the schema name shown can only
    // have come from there.
    fs::copy_file(Ini, ini);
    Window = std::make_unique<TfrmMain>(exe, Clock);
    Window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window->IsStarting(); }, 30000));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");

    EXPECT_EQ(Window->SettingsFile(), ini);
    const std::string backups = (data / "VelmarPay" / "DB_Backups" / Schema.Name()).string();
    EXPECT_EQ(Window->Engine().BackupDir(), backups);
    EXPECT_EQ(Find<QLineEdit>("edtDBName")->text(), QString::fromStdString(Schema.Name())) << "read from there";
    EXPECT_EQ(Find<QLabel>("lblBackupDir")->text(),
              QString::fromStdString("Yedek Klasörü: " + backups + "\nAyarlar: " + ini.string()));
    Find<QLineEdit>("edtPort")->setText(QString::number(GetTestDb(1).Port));
    Click("btnSaveSettings");
    // Saving writes to the settings file in the user folder, with the password protected.
    EXPECT_NE(ReadFileBytes(ini).find("Password=enc:v1:"), std::string::npos);
    Answer({kYes, kYes});
    Click("btnFullBackup");
    EXPECT_TRUE(fs::is_regular_file(backups + "/" + Schema.Name() + "_full_20250301_0905.sql"));
    EXPECT_EQ(TDialogSeam::TakeShown().back().Title, "Başarılı");
}

// The password field masks with '*' and the log uses a fixed-pitch font. All four tabs fit without
// scroll arrows. The window is as wide as the fixed width or the layout's minimum, whichever is
// larger.
TEST_F(BackupWindowTest, LooksAsDesigned) {
    Open();
    auto* password = Find<QLineEdit>("edtPassword");
    EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), '*');
    EXPECT_TRUE(QFontInfo(Find<QPlainTextEdit>("memoLog")->font()).fixedPitch());
    // The four tabs whole, without scroll arrows; the window no wider than they need.
    auto* tabs = Find<QTabWidget>("PageControl1")->tabBar();
    EXPECT_FALSE(tabs->usesScrollButtons());
    EXPECT_LE(tabs->tabRect(3).right(), tabs->width());
    EXPECT_EQ(Window->width(), std::max(765, Window->minimumSizeHint().width()));
}

// The program is copied to its own folder and uses the offscreen platform, with the lock placed in
// the temporary runtime folder. The first copy is polled every 50 milliseconds, up to 600 times,
// until it holds the lock. A second copy must then exit with 0 and print nothing, within 20
// seconds.
TEST(BackupProgram, ASecondStartEndsAtOnceAndSilently) {
    TempDir temp;
    // A copy of the program in a folder of its own, so its backup folder lands there.
    const fs::path exe = temp.path() / "VelmarBackup";
    fs::copy_file(VELMAR_BACKUP_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    pid_t first = -1;
    ASSERT_EQ(posix_spawn(&first, path.c_str(), nullptr, nullptr, argv, environ), 0);
    bool held = false;
    for (int i = 0; i < 600 && !held; ++i) {
        // A temporary instance that finds the lock free takes it only until the end of this
        // statement, so polling does not keep the lock from the first copy.
        held = platform::TSingleInstance("VelmarBackup_SingleInstance_Mutex").AlreadyRunning();
        if (!held) QTest::qWait(50);
    }
    ASSERT_TRUE(held) << "the first copy never took the lock";

    platform::TProcessOptions options;
    options.Timeout = std::chrono::seconds(20);
    const auto second = platform::RunProcess({exe.string()}, options);
    EXPECT_FALSE(second.TimedOut);
    EXPECT_EQ(second.ExitCode, 0);
    EXPECT_EQ(second.Output + second.ErrorOutput, "");

    ::kill(first, SIGTERM);
    int status = 0;
    ::waitpid(first, &status, 0);
    // Once the first copy has been stopped and reaped, the lock is free again, so the holder
    // ending releases it.
    EXPECT_FALSE(platform::TSingleInstance("VelmarBackup_SingleInstance_Mutex").AlreadyRunning());
}

// The lock file is named after the instance's name inside XDG_RUNTIME_DIR. A lock with a different
// name is independent, and destroying the holder releases the lock.
TEST(SingleInstance, TheLockIsHeldUntilItsHolderGoes) {
    TempDir temp;
    ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
    auto first = std::make_unique<platform::TSingleInstance>("vb_kilit");
    EXPECT_FALSE(first->AlreadyRunning());
    EXPECT_EQ(first->LockPath(), temp.path().string() + "/vb_kilit.lock");
    EXPECT_TRUE(platform::TSingleInstance("vb_kilit").AlreadyRunning());
    EXPECT_FALSE(platform::TSingleInstance("baska").AlreadyRunning());
    first.reset();
    EXPECT_FALSE(platform::TSingleInstance("vb_kilit").AlreadyRunning());
}

} // namespace
