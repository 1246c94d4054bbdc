// The label window, driven by object name on the offscreen platform. Every dialog (messages, the
// preview, the print dialog, the designer and its save dialog) is answered through the dialog seam.
#include "dedidu/uYazdir.h"
#include "qt/uDialogSeam.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace velmar::dedidu {
namespace {

namespace fs = std::filesystem;
using qt::TDialogAnswer;
using qt::TDialogKind;
using qt::TDialogSeam;

// These are the panes in layout order; TCase::Shown is indexed in the same order.
const std::vector<const char*> kPanes = {"pnlYazdir",      "PnlOnizle",      "PnlUrun",
                                         "pnlDizaynDikey", "pnlDizaynYatay", "pnlDizaynUrun"};

// Each test gets a fresh folder holding Rapor/etiket and temp, the layout the window expects
// beside its program path.
class YazdirWindowTest : public ::testing::Test {
protected:
    test::TempDir FDir;

    void SetUp() override {
        fs::create_directories(FDir.path() / "Rapor/etiket");
        fs::create_directories(FDir.path() / "temp");
        // The seam is enabled before any window opens, so every dialog is recorded and answered
        // from the queue instead of blocking.
        TDialogSeam::Enable();
    }
    void TearDown() override {
        // A leftover answer means a dialog the test expected never appeared.
        EXPECT_EQ(TDialogSeam::PendingAnswers(), 0) << "answers left unused";
        TDialogSeam::Disable();
    }

    // The program path is "Dedidu" inside the temp folder, so the window looks there for templates
    // and the job. processEvents lets showing and layout finish before any geometry is read.
    std::unique_ptr<TfrmYazdir> Open(const QStringList& arguments) {
        auto form = std::make_unique<TfrmYazdir>(FDir.folder() + "Dedidu", arguments);
        form->show();
        QApplication::processEvents();
        return form;
    }
    std::string TemplatePath(const char* name) const { return FDir.folder() + "Rapor/etiket/" + name; }
    void InstallTemplate(const char* name) const {
        fs::copy_file(fs::path(VELMAR_DEDIDU_TEMPLATES) / name, TemplatePath(name));
    }
    void WriteJob(const std::string& json) const { test::WriteFileBytes(FDir.path() / "temp/etiket.json", json); }

    // Runs the action of that name and gives what it showed.
    static std::vector<qt::TShownDialog> Run(TfrmYazdir& form, const char* action,
                                             const std::vector<TDialogAnswer>& answers = {}) {
        // The answers are queued before the trigger because the dialogs open inside it. The
        // repeated calls below each see only their own action's dialogs.
        for (const auto& answer : answers)
            TDialogSeam::SetNextAnswer(answer);
        form.findChild<QAction*>(action)->trigger();
        return TDialogSeam::TakeShown();
    }
};

TEST_F(YazdirWindowTest, TitleAndPanesFollowTheLabelType) {
    struct TCase {
        QStringList Arguments;
        QString Title;
        std::vector<bool> Shown;
    };
    // The type is matched ignoring ASCII case, and only the first argument counts. Any type that
    // is not known, such as "DİKEYETİKET" with its dotted capitals, shows every pane. The title
    // still differs: no argument adds "Etiket Tipi Yok", while an unknown one leaves the bare
    // title.
    const std::vector<TCase> cases = {
        {{"DIKEYETIKET"}, "VelmarPay Yazdırma - Dikey etiket", {true, true, false, false, false, false}},
        {{"yatayEtiket", "urun"}, "VelmarPay Yazdırma - Yatay etiket", {true, true, false, false, false, false}},
        {{"Urun"}, "VelmarPay Yazdırma - Ürün etiketi", {false, false, true, false, false, false}},
        {{}, "VelmarPay Yazdırma - Etiket Tipi Yok", {true, true, true, true, true, true}},
        {{"DİKEYETİKET"}, "VelmarPay Yazdırma", {true, true, true, true, true, true}},
    };
    // The window with all panes gives the reference position of the product pane.
    auto all = Open({});
    const QRect productSlot = all->findChild<QWidget*>("PnlUrun")->geometry();
    const int productTop = all->findChild<QWidget*>("PnlUrun")->mapTo(all.get(), QPoint()).y();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        auto form = Open(c.Arguments);
        EXPECT_EQ(form->findChild<QLabel*>("lblTitle")->text(), c.Title);
        EXPECT_EQ(form->windowTitle(), "VelmarPay - Modern Yazdırma");
        EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
        for (size_t i = 0; i < kPanes.size(); ++i)
            EXPECT_EQ(form->findChild<QWidget*>(kPanes[i])->isVisible(), c.Shown[i]) << kPanes[i];
        // A hidden pane leaves its slot empty: the product pane stays in the third slot.
        if (c.Shown[2]) {
            EXPECT_EQ(form->findChild<QWidget*>("PnlUrun")->geometry(), productSlot);
            EXPECT_EQ(form->findChild<QWidget*>("PnlUrun")->mapTo(form.get(), QPoint()).y(), productTop);
        }
    }
    // The stack has a fixed size of 427 × 522 with 10 px handles and is centred across the screen.
    // On a 1024 px wide screen it sits at x = (1024 − 427) / 2 = 298.
    const auto* stack = all->findChild<QSplitter*>("pnlStack");
    EXPECT_EQ(stack->size(), QSize(427, 522));
    EXPECT_EQ(stack->handleWidth(), 10);
    EXPECT_EQ(stack->x(), (all->screen()->geometry().width() - 427) / 2);
    // The captions are compared exactly, leading spaces included.
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"btnYazdir", "YAZDIR"},        {"SpeedButton1", "ÖNİZLE YAZDIR"}, {"SpeedButton2", "Ürün etiketi Yazdır"},
        {"btnDizayn", " DİZAYN Dikey"}, {"SpeedButton3", " DİZAYN Yatay"}, {"SpeedButton4", " DİZAYN ürün"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(all->findChild<QToolButton*>(name)->text(), caption);
    // The close button must hide the window.
    QTest::mouseClick(all->findChild<QToolButton*>("btnClose"), Qt::LeftButton);
    EXPECT_FALSE(all->isVisible());
}

// Each case breaks a single check of an action: the job file, the type for that action, the
// template, the job's parse, or the copy count of 1 to 1000. The result must be one OK-only
// message while the window stays open. The checks of the window itself show no icon. The integer
// parse and the barcode failures show Critical.
TEST_F(YazdirWindowTest, ActionsCheckJobTypeTemplateAndCopiesInOrder) {
    struct TCase {
        TCase(const char* name, QStringList arguments, const char* action, std::optional<std::string> job,
              bool templates, QString message, int icon = QMessageBox::NoIcon)
            : Name(name), Arguments(std::move(arguments)), Action(action), Job(std::move(job)), Templates(templates),
              Message(std::move(message)), Icon(icon) {}
        const char* Name;
        QStringList Arguments;
        const char* Action;
        std::optional<std::string> Job; // nullopt: no job file
        bool Templates;
        QString Message;
        int Icon;
    };
    // A valid job, for the cases where only the type or the template is at fault.
    const std::string job = R"({"barkod":"8690000000005","kopya":1})";
    const QString dikey = QString::fromStdString(TemplatePath("RafDikeyBarkod.fr3"));
    const QString urun = QString::fromStdString(TemplatePath("UrunBarkod.fr3"));
    const std::vector<TCase> cases = {
        {"print without job", {"dikeyetiket"}, "yaz", std::nullopt, true, "etiket.json bulunamadı!"},
        {"product without job", {"urun"}, "urunyaz", std::nullopt, true, "etiket.json bulunamadı!"},
        {"print without type", {}, "yaz", job, true, "Etiket parametresi yok: "},
        {"preview with a misspelt type", {"DikeyEtiketx"}, "onizle", job, true, "Etiket parametresi yok: dikeyetiketx"},
        {"product of a shelf type", {"dikeyetiket"}, "urunyaz", job, true, "Etiket parametresi yok: dikeyetiket"},
        {"print without template", {"dikeyetiket"}, "yaz", job, false, "Rapor dosyası bulunamadı: " + dikey},
        {"product without template", {"urun"}, "urunyaz", job, false, "Rapor dosyası bulunamadı: " + urun},
        {"an array of labels",
         {"dikeyetiket"},
         "yaz",
         R"([{"barkod":"8690000000005"}])",
         true,
         "etiket.json okunamadı: bir JSON nesnesi değil"},
        {"a half-written job", {"urun"}, "urunyaz", R"({"barkod":"86900)", true, "etiket.json okunamadı: "},
        {"too many copies",
         {"yatayetiket"},
         "onizle",
         R"({"kopya":1001})",
         true,
         "Kopya sayısı çok büyük: 1001 (en fazla 1000)"},
        {"no copies", {"dikeyetiket"}, "yaz", R"({"kopya":0})", true, "Yazdırılacak sayfa yok"},
        {"negative copies", {"urun"}, "urunyaz", R"({"kopya":-2})", true, "Yazdırılacak sayfa yok"},
        {"kopya 2.5",
         {"dikeyetiket"},
         "yaz",
         R"({"urun_adi":"Su","kopya":2.5})",
         true,
         "'2.5' is not a valid integer value",
         QMessageBox::Critical},
        {"a bad check digit",
         {"dikeyetiket"},
         "onizle",
         R"({"barkod":"8690000000006"})",
         true,
         "Barkod basılamadı: BarCode1: 8690000000006",
         QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The templates and the job are rebuilt for each case, so no case sees what an earlier one
        // left.
        fs::remove_all(FDir.path() / "Rapor/etiket");
        fs::create_directories(FDir.path() / "Rapor/etiket");
        fs::remove(FDir.path() / "temp/etiket.json");
        if (c.Templates)
            for (const char* name : {"RafDikeyBarkod.fr3", "RafYatayBarkod.fr3", "UrunBarkod.fr3"})
                InstallTemplate(name);
        if (c.Job) WriteJob(*c.Job);
        auto form = Open(c.Arguments);
        // Only one OK answer is queued, matching the single message required below.
        const auto shown = Run(*form, c.Action, {TDialogAnswer::Button(QMessageBox::Ok)});
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, TDialogKind::MessageBox);
        // The message is matched by its start, since some carry a parser's detail after the fixed
        // text, as with the half-written job.
        EXPECT_TRUE(shown[0].Message.startsWith(c.Message)) << shown[0].Message.toStdString();
        EXPECT_EQ(shown[0].Type, c.Icon);
        EXPECT_EQ(shown[0].Buttons, QStringList{"OK"});
        EXPECT_TRUE(form->isVisible()); // the window stays
        if (c.Job) {
            // A failed action must leave the job file as it was.
            EXPECT_EQ(test::ReadFileBytes(FDir.path() / "temp/etiket.json"), *c.Job);
        }
    }
}

TEST_F(YazdirWindowTest, PreviewPrintAndProductUseTheJobOfTheMomentThroughTheSeams) {
    for (const char* name : {"RafDikeyBarkod.fr3", "RafYatayBarkod.fr3", "UrunBarkod.fr3"})
        InstallTemplate(name);
    WriteJob(R"({"urun_adi":"Çay","barkod":"8690000000005","fiyat":"12.50","kopya":3})");
    auto form = Open({"yatayetiket"});
    // Closing the preview through its close box still leaves the three prepared pages, one per
    // copy, from the horizontal template.
    auto shown = Run(*form, "onizle", {TDialogAnswer::CloseBox()});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].ObjectName, "frmReportPreview");
    EXPECT_EQ(form->Rapor().FileName().toStdString(), TemplatePath("RafYatayBarkod.fr3"));
    EXPECT_EQ(form->Rapor().PreparedPages().size(), 3u);

    // The front end replaces the job between two actions: the next action reads the new one.
    WriteJob(R"({"urun_adi":"Su","barkod":"86900003","kopya":"2"})");
    // The new job's copy count is the string "2". Rejecting the print dialog still leaves the two
    // pages prepared for it.
    shown = Run(*form, "yaz", {TDialogAnswer::Reject()});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TDialogKind::Print) << shown[0].Message.toStdString();
    EXPECT_EQ(form->Rapor().PreparedPages().size(), 2u); // earlier pages cleared, not added to
    EXPECT_EQ(form->Job().FUrunAdi, "Su");
    // The window's dataset serves the new job, and a name it does not know, or one in the wrong
    // case, reads as empty.
    EXPECT_EQ(form->barkodUserDataSet().GetValue("barkod"), "86900003");
    EXPECT_EQ(form->barkodUserDataSet().GetValue("Barkod"), ""); // names are case-sensitive
    EXPECT_EQ(form->barkodUserDataSet().GetValue("stok"), "");

    // A second window for "urun" opens its own template in the preview.
    auto product = Open({"urun"});
    shown = Run(*product, "urunyaz", {TDialogAnswer::CloseBox()});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].ObjectName, "frmReportPreview") << shown[0].Message.toStdString();
    EXPECT_EQ(product->Rapor().FileName().toStdString(), TemplatePath("UrunBarkod.fr3"));
}

TEST_F(YazdirWindowTest, DesignOpensWithoutJobOrTemplateAndProposesTheTemplatesPath) {
    auto form = Open({});
    // A missing template: the designer opens on an empty report; saving proposes the template's path.
    QTimer::singleShot(0, [] {
        // The timer fires once the designer's modal loop runs. Saving then asks for a file name,
        // answered by the queued Choose.
        auto* designer = QApplication::activeModalWidget();
        ASSERT_NE(designer, nullptr);
        designer->findChild<QAction*>("actSave")->trigger();
    });
    auto shown =
        Run(*form, "dizaynUrun",
            {TDialogAnswer::Choose(QString::fromStdString(TemplatePath("UrunBarkod.fr3"))), TDialogAnswer::CloseBox()});
    // The save dialog is recorded first, starting at the template's path, then the designer; the
    // chosen path must now hold a file.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Kind, TDialogKind::SaveFile);
    EXPECT_EQ(shown[0].Start.toStdString(), TemplatePath("UrunBarkod.fr3"));
    EXPECT_EQ(shown[1].ObjectName, "frmReportDesigner");
    EXPECT_TRUE(fs::exists(TemplatePath("UrunBarkod.fr3")));

    // The job read by one design action stays when the file is gone before the next.
    InstallTemplate("RafDikeyBarkod.fr3");
    WriteJob(R"({"urun_adi":"Çay","kopya":4})");
    // This design action reads the job and loads the vertical template.
    shown = Run(*form, "dizayndikey", {TDialogAnswer::CloseBox()});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(form->Rapor().FileName().toStdString(), TemplatePath("RafDikeyBarkod.fr3"));
    fs::remove(FDir.path() / "temp/etiket.json");
    // With the job file gone, a second design still opens, and the job read before keeps its texts
    // and copy count.
    Run(*form, "dizayndikey", {TDialogAnswer::CloseBox()});
    EXPECT_EQ(form->Job().FUrunAdi, "Çay");
    EXPECT_EQ(form->Job().FKopyaSayisi, 4);

    // An unreadable template: the engine's error, then the designer on a nameless report; the file stays.
    test::WriteFileBytes(TemplatePath("RafYatayBarkod.fr3"), "<velmar-report version=\"1\"><page");
    // One OK for the engine's error and one close for the designer that opens anyway.
    shown = Run(*form, "dizaynYatay", {TDialogAnswer::Button(QMessageBox::Ok), TDialogAnswer::CloseBox()});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Type, QMessageBox::Critical);
    EXPECT_EQ(shown[1].ObjectName, "frmReportDesigner");
    // The report has no file name after the failed load, and the broken file keeps its bytes.
    EXPECT_TRUE(form->Rapor().FileName().isEmpty());
    EXPECT_EQ(test::ReadFileBytes(TemplatePath("RafYatayBarkod.fr3")), "<velmar-report version=\"1\"><page");
}

} // namespace
} // namespace velmar::dedidu
