// The real main window, driven by its controls' object names: settings, the close question, the request
// buttons, the log view, and the database and HTTP tests. Dialogs are answered through the seam.
#include "tests/manager/ManagerTestSupport.h"

#include "platform/uSecret.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::test::manager;
using velmar::qt::TDialogAnswer;
using velmar::qt::TDialogKind;
using velmar::qt::TDialogSeam;
namespace fs = std::filesystem;

namespace {

class ManagerWindowTest : public ManagerFixture {
protected:
    // Replaces the whole text through real key presses, so the window sees a user edit and marks
    // the settings changed; SetEdit below uses setText, which the database tests rely on leaving
    // the flag clear.
    void Type(const char* name, const QString& text) {
        QLineEdit* edit = Find<QLineEdit>(name);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void SetEdit(const char* name, const QString& text) { Find<QLineEdit>(name)->setText(text); }
    QString Combo(const char* name) { return Find<QComboBox>(name)->currentText(); }
    // WriteLog replaces the whole log file, while AppendLog adds to its end; both write in binary
    // mode, so "\r\n" reaches the file byte for byte.
    void WriteLog(const std::string& bytes) { WriteFileBytes(LogFile(), bytes); }
    void AppendLog(const std::string& bytes) {
        std::ofstream out(LogFile(), std::ios::app | std::ios::binary);
        out << bytes;
    }
    // Lines(1, 3) gives "satir 1\r\nsatir 2\r\nsatir 3\r\n", both ends inclusive; LineList gives
    // the same lines as the memo shows them, without breaks, so the two can be compared.
    static std::string Lines(int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i)
            text += "satir " + std::to_string(i) + "\r\n";
        return text;
    }
    static QStringList LineList(int from, int to) {
        QStringList lines;
        for (int i = from; i <= to; ++i)
            lines << QStringLiteral("satir %1").arg(i);
        return lines;
    }
};

// Every key of the file: the edge values of the window's table, and the keys it does not show.
const char* const kEdgeConfig =
    "\xEF\xBB\xBF{\r\n"
    "  \"mode\": \"sube\",\r\n"
    "  \"firma_id\": 7,\r\n"
    "  \"sube_kodu\": \"S-04\",\r\n"
    "  \"sube_adi\": \"Kadıköy\",\r\n"
    "  \"local\": {\"host\": \"10.0.0.5\", \"port\": \"3308\", \"database\": \"dukkan\",\r\n"
    "    \"user\": \"kasa\", \"password\": \"gizli şifre\"},\r\n"
    "  \"merkez\": {\"host\": \"merkez.example\", \"port\": 3310, \"database\": \"genel\",\r\n"
    "    \"user\": \"sube\", \"password\": \"\", \"ip\": \"192.168.1.9\", \"tcp_port\": 4100},\r\n"
    "  \"sync\": {\"aktif\": true, \"periyot\": 2, \"birim\": \"DAKIKA\",\r\n"
    "    \"urunler\": \" Tek_Yon_Al \", \"satislar\": \"hepsi\",\r\n"
    "    \"urunler_config\": {\"enabled\": false, \"timestamp_field\": \"degisti\",\r\n"
    "      \"key_field\": \"barkod\", \"exclude_fields\": \"resim\"},\r\n"
    "    \"cariler_config\": {\"enabled\": true, \"timestamp_field\": \"t\",\r\n"
    "      \"key_field\": \"k\", \"exclude_fields\": \"\"}},\r\n"
    "  \"backup\": {\"aktif\": false, \"klasor\": \"/srv/yedek\", \"saat1\": 5, \"saat2\": 14,\r\n"
    "    \"sakla_sure\": 10},\r\n"
    "  \"server\": {\"aktif\": false, \"port\": 3005, \"tcp_aktif\": false, \"tcp_port\": 4002}\r\n"
    "}";

} // namespace

TEST_F(ManagerWindowTest, SettingsTableLoadsShowsAndSavesKeepingWhatItDoesNotShow) {
    // The file starts with a UTF-8 byte order mark and uses CRLF breaks, so loading must accept
    // both.
    WriteFileBytes(ConfigFile(), kEdgeConfig);
    // Only this state file feeds the "Son Sync" label and its tooltip.
    WriteFileBytes(App / "sync-state.json",
                   "{\"lastSyncTime\": \"2025-03-01T09:05:07.000\", \"lastSyncStatus\": \"Basarili\"}");
    Open();
    // Snapshot of what the store made of the file; the reread after saving is compared against it,
    // with only the fields the window changes set by hand.
    const TAppConfig loaded = Store->Config();

    // Shown as the table says.
    EXPECT_EQ(Find<QLineEdit>("EditLocalHost")->text(), "10.0.0.5");
    // The local port is text in the file and still loads as 3308.
    EXPECT_EQ(Find<QLineEdit>("EditLocalPort")->text(), "3308");
    EXPECT_EQ(Find<QLineEdit>("EditLocalPassword")->text(), "gizli şifre");
    EXPECT_EQ(Find<QLineEdit>("EditLocalPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QLineEdit>("EditMerkezPort")->text(), "3310");
    EXPECT_TRUE(Find<QCheckBox>("CheckSyncAktif")->isChecked());
    // The file's "DAKIKA" selects "Dakika", and the save writes "dakika" back, so the unit is
    // matched without regard to case.
    EXPECT_EQ(Combo("ComboPeriyotBirim"), "Dakika");
    // " Tek_Yon_Al ", with blanks around it, selects "Merkezden Al", and the expected config keeps
    // that mode unchanged after saving.
    EXPECT_EQ(Combo("ComboUrunler"), "Merkezden Al");
    // "hepsi" matches no entry: the combo shows "Devre Disi", and saving stores smDisabled.
    EXPECT_EQ(Combo("ComboSatislar"), "Devre Disi");
    EXPECT_FALSE(Find<QCheckBox>("CheckBackupAktif")->isChecked());
    // The file's hours 5 and 14 are not in these lists, so the defaults 11:00 and 21:00 appear;
    // likewise 10 days shows as "7 gun".
    EXPECT_EQ(Combo("ComboSaat1"), "11:00");
    EXPECT_EQ(Combo("ComboSaat2"), "21:00");
    EXPECT_EQ(Combo("ComboSakla"), "7 gun");
    EXPECT_FALSE(Find<QCheckBox>("CheckServerAktif")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("EditServerPort")->text(), "3005");
    // The stored sync time appears as day.month and hour:minute; seconds and year are dropped.
    EXPECT_EQ(Text("LabelLastSync"), "Son Sync: 01.03 09:05");
    EXPECT_TRUE(Find<QLabel>("LabelLastSync")->toolTip().contains("Basarili"));
    EXPECT_EQ(Text("LabelLastBackup"), "Son Yedek: ---");
    EXPECT_FALSE(Window->ConfigChanged()) << "filling the controls is no edit";
    // Because these combos cannot be edited, only listed values can reach the settings from them.
    for (const char* combo : {"ComboPeriyotBirim", "ComboUrunler", "ComboSaat1", "ComboSakla"})
        EXPECT_FALSE(Find<QComboBox>(combo)->isEditable()) << combo;

    // Texts that are no port or number are stored as their defaults.
    Type("EditLocalPort", "abc");
    EXPECT_TRUE(Window->ConfigChanged()) << "typing is an edit";
    Type("EditMerkezPort", "30a1");
    Type("EditPeriyot", "x");
    Type("EditServerPort", "70000");
    // The answer is queued before the click because the box opens inside the click; the seam hands
    // it back instead of waiting for a user.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnSave");
    const auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].WindowTitle, "VelmarServer Manager");
    EXPECT_EQ(shown[0].Message, "Ayarlar kaydedildi.\n\nDeğişikliklerin etkin olmasi için servisi yeniden başlatın.");
    EXPECT_EQ(shown[0].Buttons, QStringList{"Tamam"});
    EXPECT_EQ(OwnLines().last(), "Ayarlar kaydedildi");
    EXPECT_FALSE(Window->ConfigChanged());

    // The raw bytes are read, so a password written in the clear anywhere in the file would be
    // found.
    const std::string file = ReadFileBytes(ConfigFile());
    EXPECT_EQ(file.find("gizli"), std::string::npos) << "no password in the clear";
    EXPECT_NE(file.find("\"password\": \"enc:v1:"), std::string::npos);
    // A fresh store on the same folder shows what really reached the file, including the decrypted
    // password.
    TConfigManager reread(cfManager, Folder);
    ASSERT_TRUE(reread.LoadConfig());
    // Only the values the window normalised differ from the loaded config; mode, central IP, hub
    // port and the sync field settings the window never shows must survive unchanged.
    TAppConfig expected = loaded;
    expected.Local.Port = 3307;
    expected.Merkez.Port = 3306;
    expected.Sync.Periyot = 30;
    expected.Sync.Birim = "dakika";
    expected.Sync.SatislarMode = smDisabled;
    expected.Backup.Saat1 = 11;
    expected.Backup.Saat2 = 21;
    expected.Backup.SaklaSure = 7;
    expected.Server.Port = 3001;
    EXPECT_EQ(reread.Config(), expected) << "everything else exactly as loaded";
    EXPECT_EQ(reread.Config().Local.Password, "gizli şifre");
    EXPECT_EQ(reread.Config().Mode, smSube);
    EXPECT_EQ(reread.Config().Merkez.IP, "192.168.1.9");
    EXPECT_EQ(reread.Config().Server.TcpPort, 4002);
    EXPECT_FALSE(reread.Config().Server.TcpAktif);
    EXPECT_EQ(reread.Config().Sync.Urunler.KeyField, "barkod");
}

TEST_F(ManagerWindowTest, PortAndNumberTextsAsStored) {
    Open();
    struct TCase {
        QString Text;
        int Port;
        int Periyot;
    };
    // Ports take only plain decimal text from 1 to 65535, so "0", "65536", " 3308" and "-5" all
    // fall back to 3307; the period takes any int, "0", "-5" and "+12" included, but falls back to
    // 30 on a leading blank or a value past the int range such as "99999999999".
    const TCase cases[] = {{"3308", 3308, 3308}, {"abc", 3307, 30},       {"30a1", 3307, 30},       {"", 3307, 30},
                           {"0", 3307, 0},       {"65535", 65535, 65535}, {"65536", 3307, 65536},   {" 3308", 3307, 30},
                           {"-5", 3307, -5},     {"+12", 3307, 12},       {"99999999999", 3307, 30}};
    for (const TCase& c : cases) {
        SetEdit("EditLocalPort", c.Text);
        SetEdit("EditPeriyot", c.Text);
        // Copies the controls into the store without writing the file, so each case sees the
        // parsing alone.
        Window->ControlsToConfig();
        EXPECT_EQ(Store->Config().Local.Port, c.Port) << c.Text.toStdString();
        EXPECT_EQ(Store->Config().Sync.Periyot, c.Periyot) << c.Text.toStdString();
    }
    // Combos map by position; hours and days outside the lists fall back.
    struct TBackupCase {
        int Saat1, Saat2, Sakla;
        QString Shown1, Shown2, ShownSakla;
    };
    const TBackupCase backups[] = {{6, 15, 3, "06:00", "15:00", "3 gun"},
                                   {14, 23, 30, "14:00", "23:00", "30 gun"},
                                   {15, 24, 0, "11:00", "21:00", "7 gun"},
                                   {-1, 14, 8, "11:00", "21:00", "7 gun"}};
    for (const TBackupCase& b : backups) {
        TAppConfig config = Store->Config();
        config.Backup.Saat1 = b.Saat1;
        config.Backup.Saat2 = b.Saat2;
        config.Backup.SaklaSure = b.Sakla;
        // A sync mode outside the enum shows "Devre Disi", and an empty unit shows "Saniye".
        config.Sync.UrunlerMode = TSyncMode(7);
        config.Sync.Birim = "";
        Store->SetConfig(config);
        Window->ConfigToControls();
        EXPECT_EQ(Combo("ComboSaat1"), b.Shown1);
        EXPECT_EQ(Combo("ComboSaat2"), b.Shown2);
        EXPECT_EQ(Combo("ComboSakla"), b.ShownSakla);
        EXPECT_EQ(Combo("ComboUrunler"), "Devre Disi");
        EXPECT_EQ(Combo("ComboPeriyotBirim"), "Saniye");
    }
    // No sync-state file was written in this test, so the label shows its empty form.
    EXPECT_EQ(Text("LabelLastSync"), "Son Sync: ---") << "no sync state";

    // The window: fixed size, minimise and close only, the header's colour and height, the log memo.
    EXPECT_EQ(Window->windowTitle(), "VelmarServer Manager");
    EXPECT_EQ(Window->size(), QSize(940, 720));
    EXPECT_EQ(Window->minimumSize(), Window->maximumSize());
    EXPECT_FALSE(Window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Window->windowFlags() & Qt::WindowMinimizeButtonHint);
    const QWidget* header = Find<QWidget>("PanelHeader");
    EXPECT_EQ(header->height(), 54);
    EXPECT_EQ(header->palette().color(QPalette::Window), QColor(0x47, 0x9A, 0x80));
    const auto* memo = Find<QPlainTextEdit>("MemoLog");
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->maximumBlockCount(), 10000);
    EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(0xFA, 0xFA, 0xFA));
    EXPECT_EQ(Find<QLineEdit>("EditMerkezPassword")->echoMode(), QLineEdit::Password);
    // The log timer runs once a second from the moment the window opens.
    EXPECT_EQ(Find<QTimer>("TimerLog")->interval(), 1000);
    EXPECT_TRUE(Find<QTimer>("TimerLog")->isActive());
}

TEST_F(ManagerWindowTest, EveryEditTickAndChoiceMarksTheSettingsChanged) {
    Open();
    // Saves with Ok queued, then drains the recorded dialogs so each step below starts with an
    // empty list and a clear flag.
    auto reset = [&] {
        // A save clears the flag.
        TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
        Click("BtnSave");
        Shown();
        ASSERT_FALSE(Window->ConfigChanged());
    };
    QTest::keyClicks(Find<QLineEdit>("EditMerkezPassword"), "x");
    EXPECT_TRUE(Window->ConfigChanged());
    reset();
    QTest::mouseClick(Find<QCheckBox>("CheckSyncAktif"), Qt::LeftButton);
    EXPECT_TRUE(Window->ConfigChanged());
    reset();
    QComboBox* combo = Find<QComboBox>("ComboSakla");
    combo->setFocus();
    // Down moves one entry below the one shown, so this is a change made through the keyboard.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "14 gun");
    EXPECT_TRUE(Window->ConfigChanged());
    reset();
    // The folder browser: Qt's own, titled as given; cancelled it changes nothing, confirmed it does.
    fs::create_directories(Temp.path() / "yedek");
    SetEdit("EditBackupKlasor", QString::fromStdString((Temp.path() / "yedek").string()));
    // An empty choice is the cancelled browser: the edit and the flag must stay as they were.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Choose(QString()));
    Click("BtnBackupGozat");
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TDialogKind::Folder);
    EXPECT_EQ(shown[0].WindowTitle, "Yedekleme Klasoru Secin");
    // The browser opens at the folder already in the edit.
    EXPECT_EQ(shown[0].Start.toStdString(), (Temp.path() / "yedek").string());
    EXPECT_FALSE(Window->ConfigChanged());
    TDialogSeam::SetNextAnswer(TDialogAnswer::Choose("/srv/yedekler"));
    Click("BtnBackupGozat");
    Shown();
    EXPECT_EQ(Find<QLineEdit>("EditBackupKlasor")->text(), "/srv/yedekler");
    EXPECT_TRUE(Window->ConfigChanged());
    // Ctrl+S saves as "Kaydet" does.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    // The Ctrl+S shortcut fires only while the window is active, hence the wait before the key
    // press.
    QApplication::setActiveWindow(Window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    QTest::keyClick(Find<QLineEdit>("EditLocalHost"), Qt::Key_S, Qt::ControlModifier);
    Shown();
    EXPECT_FALSE(Window->ConfigChanged());
    TConfigManager reread(cfManager, Folder);
    reread.LoadConfig();
    EXPECT_EQ(reread.Config().Backup.Klasor, "/srv/yedekler");
    EXPECT_EQ(reread.Config().Backup.SaklaSure, 14);
}

TEST_F(ManagerWindowTest, CloseQuestionCancelNoAndYes) {
    Open();
    // With nothing changed, close succeeds at once and no box is recorded.
    EXPECT_TRUE(Window->close()) << "nothing changed: no question";
    EXPECT_TRUE(Shown().empty());

    Open();
    const std::string before = ReadFileBytes(ConfigFile());
    Type("EditLocalHost", "10.1.1.1");
    // Cancel keeps the window: close returns false and it stays visible.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Cancel));
    EXPECT_FALSE(Window->close());
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "Kaydedilmemis degisiklikler var. Kaydetmek ister misiniz?");
    EXPECT_EQ(shown[0].Buttons, (QStringList{"Evet", "Hayır", "İptal"}));
    EXPECT_TRUE(Window->isVisible());
    // No closes without saving, so the file's bytes stay as they were read before typing.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::No));
    EXPECT_TRUE(Window->close());
    Shown();
    EXPECT_EQ(ReadFileBytes(ConfigFile()), before) << "closed without saving";

    Open();
    Type("EditLocalHost", "10.1.1.2");
    // Two answers are queued in order: Yes to the question, then Ok to the "Ayarlar kaydedildi"
    // box the save shows, so two boxes are recorded.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    EXPECT_TRUE(Window->close());
    EXPECT_EQ(Shown().size(), 2u);
    TConfigManager reread(cfManager, Folder);
    reread.LoadConfig();
    EXPECT_EQ(reread.Config().Local.Host, "10.1.1.2");
}

TEST_F(ManagerWindowTest, SaveThatCannotWriteKeepsTheFlagAndTheWindow) {
    Open();
    // A folder where the file should be: the store cannot replace it.
    fs::remove(ConfigFile());
    // A directory now stands at the file's path, so the store cannot replace the settings file.
    fs::create_directories(ConfigFile());
    Type("EditLocalUser", "kasa");
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnSave");
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Type, int(QMessageBox::Critical));
    EXPECT_FALSE(shown[0].Message.isEmpty());
    // A failed save leaves the flag set and logs no success line.
    EXPECT_TRUE(Window->ConfigChanged());
    EXPECT_FALSE(OwnLines().contains("Ayarlar kaydedildi"));

    // Yes starts the same failing save; the question and the error box make two dialogs, and close
    // is refused.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    EXPECT_FALSE(Window->close()) << "Yes, and the save failed: the window stays";
    shown = Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Type, int(QMessageBox::Critical));
    EXPECT_TRUE(Window->isVisible());
    // No closes even though the settings were never written.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::No));
    EXPECT_TRUE(Window->close());
    Shown();
}

TEST_F(ManagerWindowTest, UnreadableSettingsAreToldAndKeptBesideTheNewFile) {
    // A port of 33.5 is no integer, so the file counts as unreadable.
    const std::string broken = "{\"local\": {\"host\": \"10.0.0.5\", \"port\": 33.5}}";
    WriteFileBytes(ConfigFile(), broken);
    Open();
    EXPECT_TRUE(OwnLines().filter("sync-config.json okunamadi: ").size() == 1) << Memo().join('\n').toStdString();
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnSave");
    Shown();
    // Saving keeps the unreadable file byte for byte as ".bak" beside the new one.
    EXPECT_EQ(ReadFileBytes(App / "sync-config.json.bak"), broken);
    TConfigManager reread(cfManager, Folder);
    EXPECT_TRUE(reread.LoadConfig());
    // The saved file still carries the host the broken file had.
    EXPECT_EQ(reread.Config().Local.Host, "10.0.0.5");
    // The window is closed before the next Open.
    Window.reset();

    // A password protected under another machine's key: told in the memo, loaded empty.
    ::setenv("VELMAR_MACHINE_KEY", (Temp.path() / "other.key").c_str(), 1);
    const std::string foreign = platform::ProtectSecret("parola", platform::TKeyScope::ksMachine);
    ::setenv("VELMAR_MACHINE_KEY", (Temp.path() / "machine.key").c_str(), 1);
    WriteFileBytes(ConfigFile(), "{\"local\": {\"password\": \"" + foreign + "\"}}");
    Open();
    EXPECT_EQ(OwnLines().filter("Kayıtlı local parolası okunamadı, boş bırakıldı: ").size(), 1)
        << Memo().join('\n').toStdString();
    EXPECT_EQ(Find<QLineEdit>("EditLocalPassword")->text(), "");
}

TEST_F(ManagerWindowTest, RequestButtonsShowTheirBoxThenLog) {
    Open();
    struct TCase {
        const char* Button;
        QString Box;
        QString Line;
    };
    const TCase cases[] = {
        {"BtnBackupNow", "Manuel yedekleme icin servisi calistirin ve log dosyasini kontrol edin.",
         "Manuel yedekleme istendi"},
        {"BtnUrunlerAl",
         "Urunler merkezden alinacak.\nBu islem servis tarafindan yapilir.\nServisin calisiyor oldugundan emin olun.",
         "Manuel sync: Urunler merkezden al"},
        {"BtnUrunlerGonder", "Urunler merkeze gonderilecek.\nBu islem servis tarafindan yapilir.",
         "Manuel sync: Urunler merkeze gonder"},
        {"BtnSatislarAl", "Satislar merkezden alinacak.\nBu islem servis tarafindan yapilir.",
         "Manuel sync: Satislar merkezden al"},
        {"BtnSatislarGonder", "Satislar merkeze gonderilecek.\nBu islem servis tarafindan yapilir.",
         "Manuel sync: Satislar merkeze gonder"},
    };
    for (const TCase& c : cases) {
        // The line comes after the box is closed.
        QString lastWhileShown;
        // The zero timer fires at the next event-loop pass; the check below relies on that pass
        // coming while the box is still open, before the request's line is logged.
        QTimer::singleShot(0, [&] { lastWhileShown = OwnLines().last(); });
        TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
        Click(c.Button);
        const auto shown = Shown();
        ASSERT_EQ(shown.size(), 1u) << c.Button;
        EXPECT_EQ(shown[0].Message, c.Box);
        EXPECT_EQ(shown[0].WindowTitle, "VelmarServer Manager");
        EXPECT_NE(lastWhileShown, c.Line);
        EXPECT_EQ(OwnLines().last(), c.Line);
    }
    // The buttons give their box and line even though no service is installed.
    EXPECT_EQ(Text("LabelServiceStatus"), "Kurulu değil") << "the service is not there, and they work all the same";
}

// ---- log view ----

TEST_F(ManagerWindowTest, LogTailAtStartThirtyOrTheLastFifty) {
    // Thirty lines are all shown, followed by the manager's start line, and the read position
    // stands at 30.
    WriteLog(Lines(1, 30));
    Open();
    EXPECT_EQ(Memo().mid(0, 30), LineList(1, 30));
    EXPECT_EQ(WithoutTimes(Memo().mid(30)), QStringList{"VelmarServer Manager başlatıldı"});
    EXPECT_EQ(Window->LastLogLine(), 30);
    Window.reset();

    WriteLog(Lines(1, 200));
    Open();
    // Of 200 lines only the last 50 (151 to 200) are shown, plus the start line: 51 in all.
    EXPECT_EQ(Memo().mid(0, 50), LineList(151, 200));
    EXPECT_EQ(Memo().size(), 51);
    EXPECT_EQ(Window->LastLogLine(), 200);
}

TEST_F(ManagerWindowTest, LogFollowsGrowthClearShrinkAndPartialLines) {
    WriteLog(Lines(1, 3));
    Open();
    // The memo now holds three file lines, the start line and this own line, so new file lines
    // start at index 5.
    Window->AddLog("kendi satirim");

    // Growth, with an unfinished last line that waits for its line break.
    AppendLog("satir 4\r\nsatir 5\r\nyari");
    Window->TimerLogTimer();
    EXPECT_EQ(Memo().mid(5), (QStringList{"satir 4", "satir 5"}));
    EXPECT_EQ(Window->LastLogLine(), 5);
    // LF alone also ends a line; the byte 0xC3 followed by '(' is no valid UTF-8, so the memo
    // shows U+FFFD and then '('.
    AppendLog(" satir\nbozuk \xC3\x28 utf8\r\n");
    Window->TimerLogTimer();
    EXPECT_EQ(Memo().mid(7), (QStringList{"yari satir", QString::fromUtf8("bozuk \xEF\xBF\xBD( utf8")}));
    Window->TimerLogTimer();
    // The memo stays at 9 lines when the file has not grown.
    EXPECT_EQ(Memo().size(), 9) << "nothing new, nothing added";

    // "Temizle": empty at once, the whole file from its first line at the next tick, without own lines.
    Click("BtnLogClear");
    EXPECT_TRUE(Memo().isEmpty());
    EXPECT_EQ(Window->LastLogLine(), 0);
    Window->TimerLogTimer();
    EXPECT_EQ(Memo(), (LineList(1, 5) + QStringList{"yari satir", QString::fromUtf8("bozuk \xEF\xBF\xBD( utf8")}));

    // Replaced by a shorter file (the log writer drops it at 5 MiB): read again from its first line.
    WriteLog("yeni 1\r\nyeni 2\r\n");
    Window->TimerLogTimer();
    EXPECT_EQ(Memo().mid(7), (QStringList{"yeni 1", "yeni 2"}));
    EXPECT_EQ(Window->LastLogLine(), 2);
    // Cut in place to fewer bytes, then written again.
    {
        // Truncating in place leaves fewer bytes than before; the next tick rereads the file from
        // its start.
        std::ofstream cut(LogFile(), std::ios::trunc | std::ios::binary);
        cut << "kesik\n";
    }
    Window->TimerLogTimer();
    EXPECT_EQ(Memo().last(), "kesik");
    EXPECT_EQ(Window->LastLogLine(), 1);

    // Gone: nothing happens, and the next file is read from its start.
    fs::remove(LogFile());
    Window->TimerLogTimer();
    EXPECT_EQ(Memo().last(), "kesik");
}

TEST_F(ManagerWindowTest, LogOpenHandsTheFileToTheDesktopOrSaysItIsMissing) {
    Open();
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnLogOpen");
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    // Without a log file the box names the full path on a second line.
    EXPECT_EQ(shown[0].Message.toStdString(), "Log dosyasi bulunamadi:\n" + LogFile().string());

    // A stand-in for xdg-open that notes what it was given.
    const fs::path bin = Temp.path() / "bin";
    fs::create_directories(bin);
    const fs::path opened = Temp.path() / "opened";
    // The script writes its first argument to a file, so the test can see which path the window
    // handed over.
    WriteFileBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
    // owner_all includes execute, so the script can run.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    WriteLog("satir\n");
    Click("BtnLogOpen");
    EXPECT_TRUE(Shown().empty());
    // The opener runs as its own process, so the file is polled for up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(ReadFileBytes(opened)), QString::fromStdString(LogFile().string()),
                              5000);
    ::setenv("PATH", path.c_str(), 1);
}

// ---- database tests ----

TEST_F(ManagerWindowTest, DatabaseTestsVersionWrongPasswordBlankHostAndDefaultPort) {
    const TestDb db = GetTestDb(1);
    Open();
    SetEdit("EditLocalHost", QString::fromStdString(db.Host));
    SetEdit("EditLocalPort", QString::number(db.Port));
    SetEdit("EditLocalUser", QString::fromStdString(db.User));
    SetEdit("EditLocalPassword", QString::fromStdString(db.Password));
    // An empty database name still tests the connection.
    SetEdit("EditLocalDatabase", "");
    Click("BtnLocalTest");
    EXPECT_TRUE(Text("LabelLocalStatus").startsWith("OK - ")) << Text("LabelLocalStatus").toStdString();
    EXPECT_TRUE(Text("LabelLocalStatus").contains("MariaDB"));
    EXPECT_EQ(Color("ShapeLocalStatus"), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(Find<QLabel>("LabelLocalStatus")->palette().color(QPalette::WindowText), QColor(0x00, 0x80, 0x00));
    // The log line repeats the label text after its five-character "OK - " prefix.
    EXPECT_EQ(OwnLines().last(), "Local DB baglantisi basarili: " + Text("LabelLocalStatus").mid(5));
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(Window->ConfigChanged()) << "a test changes no setting";
    // The busy cursor is removed again after the test ends.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The central panel with a wrong password.
    SetEdit("EditMerkezHost", QString::fromStdString(db.Host));
    SetEdit("EditMerkezPort", QString::number(db.Port));
    SetEdit("EditMerkezUser", QString::fromStdString(db.User));
    SetEdit("EditMerkezPassword", "yanlis");
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnMerkezTest");
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    // A failed connection shows the server's error text in a box as well as in the label and the
    // log.
    EXPECT_TRUE(shown[0].Message.startsWith("Baglanti hatasi:\nAccess denied")) << shown[0].Message.toStdString();
    EXPECT_EQ(Text("LabelMerkezStatus"), "Hata");
    EXPECT_EQ(Color("ShapeMerkezStatus"), QColor(0xFF, 0x00, 0x00));
    EXPECT_TRUE(OwnLines().last().startsWith("Merkez DB hatasi: Access denied"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Blanks only: asked for, nothing tried.
    const int lines = Memo().size();
    SetEdit("EditMerkezHost", "   ");
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnMerkezTest");
    shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "Merkez host adresi girilmedi!");
    EXPECT_EQ(Memo().size(), lines);
    // The label keeps "Hata" from the wrong-password test above, since no attempt is made.
    EXPECT_EQ(Text("LabelMerkezStatus"), "Hata") << "unchanged";
}

TEST_F(ManagerWindowTest, LocalPortThatIsNoNumberTests3307) {
    QTcpServer listener;
    // 3307 is the local port's default; with "abc" as port the test must connect here.
    if (!listener.listen(QHostAddress::LocalHost, 3307)) GTEST_SKIP() << "port 3307 is taken on this machine";
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++connections;
            socket->abort(); // no server: the client's connect fails at once
            socket->deleteLater();
        }
    });
    Open();
    SetEdit("EditLocalHost", "127.0.0.1");
    SetEdit("EditLocalPort", "abc");
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnLocalTest");
    Shown();
    // At least one connection proves the fallback port was used.
    EXPECT_GE(connections, 1);
    EXPECT_EQ(Text("LabelLocalStatus"), "Hata");
}

// ---- API test ----

TEST_F(ManagerWindowTest, ApiTestAgainstAStatusOtherThan200AndBadPortTexts) {
    THttpFixture http;
    http.Answer("/test", "404 Not Found", "{\"success\":false}");
    Open();
    SetEdit("EditServerPort", QString::number(http.Port()));
    const int lines = Memo().size();
    for (const char* button : {"BtnServerTest", "BtnTestAPI"}) {
        // The label is reset before each button so each one's own result is seen.
        Find<QLabel>("LabelServerStatus")->setText("---");
        Click(button);
        EXPECT_EQ(Text("LabelServerStatus"), "Hata: 404") << button;
        EXPECT_EQ(Color("ShapeServerStatus"), QColor(0xFF, 0x00, 0x00));
        // A status other than 200 shows in the label but adds no memo line.
        EXPECT_EQ(Memo().size(), lines) << "no log line";
    }
    ASSERT_EQ(http.Requests().size(), 2u);
    EXPECT_EQ(http.Requests()[0].Method, "GET");
    EXPECT_EQ(http.Requests()[0].Path, "/test");

    // Texts that make no port make no valid URL: nothing is sent.
    for (const QString text : {QStringLiteral("3001@host"), QStringLiteral("abc"), QStringLiteral("0")}) {
        SetEdit("EditServerPort", text);
        Click("BtnServerTest");
        EXPECT_EQ(Text("LabelServerStatus"), "Baglanti yok");
        EXPECT_EQ(OwnLines().last(), "API Test hatasi: Gecersiz URL: http://127.0.0.1:" + text + "/test");
    }
    EXPECT_EQ(http.Requests().size(), 2u);
}

TEST_F(ManagerWindowTest, ApiTestThatWaitsKeepsPaintingBlocksInputAndSkipsTicks) {
    THttpFixture http;
    http.SetSilent(true); // accepts, reads the request, never answers
    WriteLog("satir 1\n");
    Open();
    SetEdit("EditServerPort", QString::number(http.Port()));
    const int memoBefore = Memo().size();
    bool busyInside = false;
    int memoInside = -1;
    // Runs 700 ms into the click, while the window is still waiting for the silent responder.
    QTimer::singleShot(700, [&] {
        busyInside = Window->IsBusy();
        AppendLog("satir 2\n");
        // The tick inside the wait reads nothing, so "satir 2" only appears after the wait.
        Window->TimerLogTimer();                                             // a tick inside the wait: skipped
        // The click on "Temizle" does not clear the memo either: input waits while busy.
        QTest::mouseClick(Find<QPushButton>("BtnLogClear"), Qt::LeftButton); // input waits too
        memoInside = Memo().size();
    });
    QElapsedTimer clock;
    clock.start();
    Click("BtnServerTest");
    const qint64 waited = clock.elapsed();
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(memoInside, memoBefore);
    // Connecting and sending succeed at once, then the answer wait ends after 2 s; 4.5 s leaves
    // room for 2 s to connect and 2 s to answer.
    EXPECT_GE(waited, 1900) << "sent at once, then 2 s for the answer";
    EXPECT_LT(waited, 4500) << "2 s to connect and send, 2 s for the answer at most";
    EXPECT_EQ(Text("LabelServerStatus"), "Baglanti yok");
    EXPECT_TRUE(OwnLines().last().startsWith("API Test hatasi: Yanit zaman asimi")) << OwnLines().last().toStdString();
    EXPECT_FALSE(Window->IsBusy());
    // The first tick after the wait reads the line appended during it.
    Window->TimerLogTimer();
    EXPECT_EQ(Memo().last(), "satir 2") << "the tick after the wait does its work";
}
