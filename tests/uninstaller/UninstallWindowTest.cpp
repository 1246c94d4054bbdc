// The real uninstall window on a scratch machine, driven by its controls' object names; every message box
// is answered through the dialog seam, so no test blocks.
#include "qt/uDialogSeam.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/uUninstMain.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::uninstaller;
using velmar::qt::TDialogAnswer;
using velmar::qt::TDialogKind;
using velmar::qt::TDialogSeam;
namespace fs = std::filesystem;

namespace {

// Each test gets a new machine with the installation already built, and the dialog seam turned on
// so that message boxes are recorded and answered from queued answers instead of waiting for a
// user.
class UninstallWindowTest : public ::testing::Test {
protected:
    TFakeMachine M;
    bool Admin = true;
    std::unique_ptr<TfrmUninstall> Window;

    void SetUp() override {
        M.MakeInstallation();
        TDialogSeam::Enable();
    }
    // The window is destroyed while the seam is still on.
    void TearDown() override {
        Window.reset();
        TDialogSeam::Disable();
    }

    // Admin is read through the lambda, so a test may change it before calling Open again; a
    // refused window is never shown.
    void Open() {
        Window = std::make_unique<TfrmUninstall>(M.Seams(), [this] { return Admin; });
        if (!Window->Refused()) Window->show();
    }

    // A missing object name is reported as a test failure that names it, and the null pointer is
    // handed back to the caller.
    template <class T> T* Find(const char* name) const {
        auto* widget = Window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Text(const char* label) const { return Find<QLabel>(label)->text(); }
    QWidget* Page() const { return Find<QStackedWidget>("pcPages")->currentWidget(); }
    // Each line of the log box becomes one entry; a trailing newline would give an empty last
    // entry.
    QStringList LogLines() const { return Find<QPlainTextEdit>("memoLog")->toPlainText().split('\n'); }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

    // Confirms with Yes and runs the procedure to its end (the click returns then).
    void RunWith(bool deleteData, bool deleteAll, bool keepBackups = true) {
        Find<QCheckBox>("chkDeleteData")->setChecked(deleteData);
        Find<QCheckBox>("chkDeleteAll")->setChecked(deleteAll);
        Find<QCheckBox>("chkKeepBackups")->setChecked(keepBackups);
        TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
        Click("btnRemove");
    }

    // The second word of the last detached start is taken as the script's machine path and read
    // from the scratch tree; nothing started gives no lines.
    std::vector<std::string> ScriptLines() const {
        const auto started = M.Started();
        if (started.empty()) return {};
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(M.Path(started.back().at(1))));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

} // namespace

TEST_F(UninstallWindowTest, OpensOnTheConfirmPageAsDesigned) {
    Open();
    ASSERT_FALSE(Window->Refused());
    EXPECT_EQ(Window->windowTitle(), "VelmarPay Kaldirma");
    EXPECT_EQ(Window->size(), QSize(580, 400));
    // Equal minimum and maximum sizes make the window fixed.
    EXPECT_EQ(Window->minimumSize(), Window->maximumSize());
    EXPECT_FALSE(Window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Page(), Find<QWidget>("tsConfirm"));
    EXPECT_EQ(Text("lblInstallDir"), "Kurulum klasörü: /opt/VelmarPay");
    EXPECT_EQ(Text("lblConfirmTitle"), "VelmarPay Kaldırılacak.");
    EXPECT_EQ(Text("lblConfirmDesc"), "VelmarPay programı bilgisayarınızdan kaldırılacaktır.\nAşağıdaki seçenekleri "
                                      "belirleyin ve \"Kaldır\" butonuna tıklayın.");
    EXPECT_EQ(Text("lblWarnData"), "! Dikkat: Veritabanı silinirse veriler geri alınamaz!");
    EXPECT_EQ(Text("lblAppName"), "VelmarPay");
    EXPECT_EQ(Text("lblAppDesc"), "Program Kaldırma");
    EXPECT_EQ(Text("lblVersion"), "v3.2.0");
    EXPECT_EQ(Find<QWidget>("pnlSidebar")->width(), 180);
    EXPECT_EQ(Find<QWidget>("pnlButtons")->height(), 50);
    EXPECT_EQ(Find<QWidget>("shpAccent")->height(), 3);
    EXPECT_EQ(Find<QWidget>("imgIcon")->size(), QSize(140, 140));
    EXPECT_EQ(Find<QCheckBox>("chkDeleteData")->text(), "Veritabanını da sil (Data klasörü)");
    EXPECT_EQ(Find<QCheckBox>("chkDeleteAll")->text(), "Tüm dosyalari sil (kurulum klasoru tamamen silinir)");
    EXPECT_EQ(Find<QCheckBox>("chkKeepBackups")->text(), "Yedekleri koru (DB_Backups)");
    EXPECT_FALSE(Find<QCheckBox>("chkDeleteData")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("chkDeleteAll")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("chkKeepBackups")->isChecked());
    // The boxes do not affect each other.
    Find<QCheckBox>("chkDeleteAll")->setChecked(true);
    EXPECT_FALSE(Find<QCheckBox>("chkDeleteData")->isChecked());
    EXPECT_EQ(Find<QPushButton>("btnRemove")->text(), "Kaldır");
    EXPECT_EQ(Find<QPushButton>("btnCancel")->text(), "İptal");
    EXPECT_EQ(Text("lblCurrentStep"), "Başlatılıyor....");
    // Six is the number of steps; the log counts them as "[n/6]".
    EXPECT_EQ(Find<QProgressBar>("pbProgress")->maximum(), 6);
    EXPECT_EQ(Find<QProgressBar>("pbProgress")->value(), 0);
    EXPECT_TRUE(Find<QPlainTextEdit>("memoLog")->isReadOnly());
    // Opening the window on a valid installation raises no message box.
    EXPECT_TRUE(TDialogSeam::TakeShown().empty());
    // İptal closes at once.
    Click("btnCancel");
    EXPECT_FALSE(Window->isVisible());
    // Closing before confirming runs no command at all.
    EXPECT_TRUE(M.Commands().empty());
}

TEST_F(UninstallWindowTest, RefusesWithoutRootOrOutsideAnInstallation) {
    // First case: without root, one critical box is shown and the window refuses.
    Admin = false;
    Open();
    EXPECT_TRUE(Window->Refused());
    auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TDialogKind::MessageBox);
    EXPECT_EQ(shown[0].Type, int(QMessageBox::Critical));
    EXPECT_EQ(shown[0].Message, "BU PROGRAM YÖNETICI OLARAK ÇALIŞTIRILMALI!\n\nSağ tıklayın > \"Yönetici olarak "
                                "çalıştır\" seçin.");
    EXPECT_EQ(shown[0].Buttons, QStringList{"OK"});

    // A copy of the program in /usr/bin: no installation there.
    Admin = true;
    // The uninstaller now appears to run from /usr/bin, and a VelmarServis folder is placed next
    // to it, yet the window still refuses because /usr/bin is a system folder.
    fs::remove(M.Path("/proc/self/exe"));
    fs::create_symlink("/usr/bin/VelmarUninstall", M.Path("/proc/self/exe"));
    M.MakeFolder("/usr/bin/VelmarServis");
    Open();
    EXPECT_TRUE(Window->Refused());
    shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "VelmarPay bu klasörden kaldırılamaz.\n\nbir sistem klasörü kaldırılamaz: /usr/bin");
    // Even a click that comes anyway starts nothing.
    Window->btnRemoveClick();
    EXPECT_TRUE(M.Commands().empty());
    EXPECT_TRUE(M.Started().empty());
}

TEST_F(UninstallWindowTest, NoLeavesTheConfirmPage) {
    Open();
    // Answering No to the confirmation leaves the page, the button and the machine as they were.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::No));
    Click("btnRemove");
    const auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "VelmarPay kaldırılacak!\n\nDevam etmek istiyor musunuz?");
    EXPECT_EQ(shown[0].Type, int(QMessageBox::Question));
    EXPECT_EQ(Page(), Find<QWidget>("tsConfirm"));
    EXPECT_TRUE(Find<QPushButton>("btnRemove")->isEnabled());
    EXPECT_TRUE(M.Commands().empty());
}

TEST_F(UninstallWindowTest, ModeFromTheBoxesAndItsFinishText) {
    struct TCase {
        const char* Name;
        bool Data, All, Keep;
        std::size_t ScriptLines;
        QString Finish;
        // When true, DB_Backups is deleted before the run to check the case where the backups to
        // keep are absent.
        bool NoBackupFolder = false;
    };
    const std::vector<TCase> cases{
        {"neither: program only", false, false, true, 9,
         "VelmarPay başarıyla kaldırıldı.\n\nVeritabanı korundu: /opt/VelmarPay/Data"},
        {"Veritabanını da sil: database", true, false, true, 5,
         "VelmarPay başarıyla kaldırıldı.\n\nVeritabanı silindi, program dosyaları korundu: /opt/VelmarPay"},
        {"Tüm dosyalari sil alone: all", false, true, false, 4,
         "VelmarPay başarıyla kaldırıldı.\n\nTum dosyalar silindi."},
        {"both, keeping the backups: all but DB_Backups", true, true, true, 10,
         "VelmarPay başarıyla kaldırıldı.\n\nTum dosyalar silindi.\nYedekler korundu: /opt/VelmarPay/DB_Backups"},
        {"keeping the backups with none there: the whole folder goes, and no kept backups are named", true, true, true,
         4, "VelmarPay başarıyla kaldırıldı.\n\nTum dosyalar silindi.", true},
    };
    // Each case builds its own machine and window; assigning Window destroys the previous window
    // before the next one is made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeMachine machine;
        machine.MakeInstallation();
        if (c.NoBackupFolder) fs::remove_all(machine.Path(machine.Dir + "/DB_Backups"));
        Window = std::make_unique<TfrmUninstall>(machine.Seams(), [] { return true; });
        Window->show();
        Find<QCheckBox>("chkDeleteData")->setChecked(c.Data);
        Find<QCheckBox>("chkDeleteAll")->setChecked(c.All);
        Find<QCheckBox>("chkKeepBackups")->setChecked(c.Keep);
        TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
        Click("btnRemove");
        // Each confirmed run starts exactly one detached command, and its second word is the path
        // of the cleanup script whose line count depends on the chosen mode.
        ASSERT_EQ(machine.Started().size(), 1u);
        std::istringstream in(ReadFileBytes(machine.Path(machine.Started()[0].at(1))));
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        EXPECT_EQ(lines, c.ScriptLines);
        EXPECT_EQ(Page(), Find<QWidget>("tsFinish"));
        EXPECT_EQ(Text("lblFinishDesc"), c.Finish);
        // Clears the recorded boxes so that the next case starts from none.
        TDialogSeam::TakeShown();
    }
}

TEST_F(UninstallWindowTest, WhileRunningTheWindowStaysOpenAndShowsEachStep) {
    std::atomic<bool> reached{false}, released{false};
    // Holds the call for "stop VelmarDB" for up to 6000 × 5 ms = 30 s or until released, so the
    // window can be checked in step 2 while the GUI thread keeps handling timers.
    M.Answer = [&](const std::vector<std::string>& argv) -> std::optional<TCommandResult> {
        if (argv.size() > 2 && argv[1] == "stop" && argv[2] == "VelmarDB") {
            reached = true;
            for (int i = 0; i < 6000 && !released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    };
    Open();
    bool probed = false;
    QTimer probe;
    // Polls every 10 ms until the held command is reached, then checks the window once and stops
    // itself.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!reached) return;
        probe.stop();
        probed = true;
        EXPECT_TRUE(Window->IsRunning());
        EXPECT_EQ(Page(), Find<QWidget>("tsProgress"));
        EXPECT_FALSE(Find<QPushButton>("btnRemove")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>("btnCancel")->isEnabled());
        // qWaitFor keeps handling events, because the step and log updates may arrive after the
        // command was already reached.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Find<QProgressBar>("pbProgress")->value() == 2; }));
        EXPECT_EQ(Text("lblCurrentStep"), "[2/6] Servisler kaldırılıyor...");
        EXPECT_TRUE(QTest::qWaitFor([&] { return LogLines().contains("  > velmarsc stop VelmarDB --no-wait"); }));
        // The close box (or Alt+F4) is refused with the warning.
        TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
        // Closing during the run is refused, and the OK queued here answers the warning box.
        EXPECT_FALSE(Window->close());
        EXPECT_TRUE(Window->isVisible());
        // Lets the held command return so that the procedure can finish and Click can return.
        released = true;
    });
    probe.start(10);
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
    Click("btnRemove");
    released = true;

    // Click returns only after the procedure ends, so the probe must already have run by this
    // point.
    ASSERT_TRUE(probed);
    const auto shown = TDialogSeam::TakeShown();
    // The first box is the Yes confirmation and the second is the warning raised by the refused
    // close.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Message, "Kaldırma işlemi devam ediyor, lütfen bekleyin.");
    EXPECT_EQ(shown[1].Type, int(QMessageBox::Warning));
    EXPECT_EQ(shown[1].Buttons, QStringList{"OK"});

    EXPECT_FALSE(Window->IsRunning());
    EXPECT_EQ(Find<QProgressBar>("pbProgress")->value(), 6);
    EXPECT_EQ(Text("lblCurrentStep"), "[6/6] Dosyalar siliniyor...");
    EXPECT_EQ(Page(), Find<QWidget>("tsFinish"));
    EXPECT_EQ(Text("lblFinishTitle"), "Kaldırma Tamamlandı");
    // A run without warnings keeps the list hidden.
    EXPECT_FALSE(Find<QListWidget>("lvWarnings")->isVisible());
    const QStringList log = LogLines();
    EXPECT_EQ(log.first(), "[1/6] Uygulamalar kapatılıyor...");
    EXPECT_EQ(log.last(), "VelmarPay başarıyla kaldırıldı!");
    EXPECT_EQ(Find<QPushButton>("btnRemove")->text(), "Kapat");
    EXPECT_TRUE(Find<QPushButton>("btnRemove")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCancel")->isVisible());
    // No second run: "Kapat" closes without a question.
    Click("btnRemove");
    EXPECT_FALSE(Window->isVisible());
    EXPECT_TRUE(TDialogSeam::TakeShown().empty());
    // Kapat closes the window without a second run, so there is still only one detached start.
    EXPECT_EQ(M.Started().size(), 1u);
}

TEST_F(UninstallWindowTest, FailureKeepsTheLogAndOffersKapat) {
    // Starting the cleanup script throws, so the run ends on the progress page with an error
    // instead of the finish page.
    M.StartFails = true;
    Open();
    RunWith(false, false);
    EXPECT_EQ(Page(), Find<QWidget>("tsProgress"));
    EXPECT_EQ(Text("lblProgressTitle"), "Hata Olustu!");
    EXPECT_EQ(Find<QLabel>("lblProgressTitle")->palette().color(QPalette::WindowText), QColor(Qt::red));
    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 2);
    // An empty line separates the error line from the earlier log.
    EXPECT_EQ(log[log.size() - 2], "");
    EXPECT_TRUE(log.last().startsWith("HATA: temizleme dosyası başlatılamadı: ")) << log.last().toStdString();
    EXPECT_EQ(Find<QPushButton>("btnRemove")->text(), "Kapat");
    EXPECT_TRUE(Find<QPushButton>("btnRemove")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCancel")->isVisible());
    TDialogSeam::TakeShown();
    Click("btnRemove");
    EXPECT_FALSE(Window->isVisible());
    EXPECT_TRUE(TDialogSeam::TakeShown().empty());
}

TEST_F(UninstallWindowTest, WarningsAreListedOnTheFinishPage) {
    // A default TCommandResult replaces the exit code 2 that means "not installed", so the service
    // still seems present after its delete and the window reports it as a warning.
    M.Answer = [](const std::vector<std::string>& argv) -> std::optional<TCommandResult> {
        if (argv.size() > 2 && argv[1] == "query" && argv[2] == "VelmarService") return TCommandResult{};
        return std::nullopt;
    };
    Open();
    RunWith(false, false);
    EXPECT_EQ(Page(), Find<QWidget>("tsFinish"));
    EXPECT_EQ(Text("lblFinishDesc"), "VelmarPay kaldırıldı, ancak uyarılar var.");
    auto* list = Find<QListWidget>("lvWarnings");
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "VelmarSync servisi (VelmarService) silinemedi: "
                                     "/opt/VelmarPay/VelmarServis/velmarsc delete VelmarService");
    // The same warning summary also ends the log.
    EXPECT_EQ(LogLines().last(), "VelmarPay kaldırıldı, ancak uyarılar var.");
}
