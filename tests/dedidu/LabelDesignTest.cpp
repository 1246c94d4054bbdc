// The built-in label and the installed templates, end to end: rendered with jobs, barcodes decoded by
// zbarimg, the badge looked for in the pixels, dedidu-batch's PDFs read by poppler.
#include "dedidu/uLabelDesign.h"
#include "dedidu/uLabelJob.h"
#include "report/uReport.h"
#include "report/uReportRender.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>

namespace velmar::dedidu {
namespace {

namespace fs = std::filesystem;
using report::test::DecodeImage;
using report::test::RunProgram;

// Each of these is compared byte for byte with the generator's output and copied beside the batch
// program by its fixture.
const char* const kTemplates[] = {"RafDikeyBarkod.fr3", "RafYatayBarkod.fr3", "UrunBarkod.fr3"};
// Every rendering here uses this resolution, and DarkPixels uses it to turn millimetres into
// pixels: 300 / 25.4 is about 11.81 pixels per millimetre.
constexpr double kDpi = 300;

// The label dataset over a job, as the window binds it.
struct TJobDataSet : report::TUserDataSet {
    // The tests write the job's members directly before each PrepareReport, standing in for a job
    // file read from disk.
    TLabelJob Job;
    TJobDataSet() : TUserDataSet(kLabelDataSet, LabelFields()) {
        // Each copy is one record: OnFirst rewinds to 0, OnNext steps on, and OnCheckEOF stops
        // once the index reaches FKopyaSayisi, so a copy count of 3 gives records 0, 1 and 2.
        OnFirst = [this] { Job.FRecordIndex = 0; };
        OnNext = [this] { ++Job.FRecordIndex; };
        OnCheckEOF = [this] { return Job.FRecordIndex >= Job.FKopyaSayisi; };
        // A field name the job does not know, where Field returns null, reads as an empty string
        // rather than failing.
        OnGetValue = [this](const QString& field) {
            const std::string* value = Job.Field(field.toStdString());
            return value ? QString::fromStdString(*value) : QString();
        };
    }
};

// Dark pixels inside a rectangle given in millimetres.
int DarkPixels(const QImage& image, const QRectF& mm) {
    // Both corners use the same scale. For the badge rectangle (40.5, 21.5) with size 16 × 7.4 mm,
    // the corners become (478, 254) and (667, 341). The loops below include the bottom and right
    // edges, as QRect built from two points does.
    const QRect box((mm.topLeft() * kDpi / 25.4).toPoint(), (mm.bottomRight() * kDpi / 25.4).toPoint());
    int dark = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

// The barcode text picks the symbology: 13 digits give EAN-13, 8 give EAN-8, 12 digits give plain
// Code 128, and a parenthesised GS1 text gives GS1-128 with the parentheses dropped. The badge
// appears only for exactly "Yerli"; "yerli" and "Yerli " get none.
TEST(LabelDesignTest, BuiltInLabelChoosesTheBarcodeAndTheBadge) {
    struct TCase {
        std::string Barkod, Mensei;
        QString Type, Data; // as zbarimg reads them
        bool Badge;
    };
    const std::vector<TCase> cases = {
        {"8690000000005", "Yerli", "EAN-13", "8690000000005", true},
        {"86900003", "yerli", "EAN-8", "86900003", false},
        {"869000000001", "İthal", "CODE-128", "869000000001", false}, // 12 digits: plain Code 128
        {"(10)123456", "Yerli ", "CODE-128", "10123456", false},      // GS1 element data: GS1-128
        {"ABC-12", "", "CODE-128", "ABC-12", false},
    };
    // One report is reused for every case. The job's copy count is never set here, yet each
    // preparation must give exactly one page.
    report::TReport report;
    report.Model() = BuiltInLabelModel();
    TJobDataSet data;
    report.AddDataSet(&data);
    const auto& page = report.Model().Pages.at(0);
    // The built-in model is a single 89.9 × 30 mm page with its eight objects placed on the page,
    // not in a band as in the templates.
    EXPECT_DOUBLE_EQ(page.PaperWidth, 89.9);
    EXPECT_DOUBLE_EQ(page.PaperHeight, 30);
    EXPECT_FALSE(page.Band);
    EXPECT_EQ(page.Objects.size(), 8u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Barkod + " " + c.Mensei);
        data.Job.FBarkod = c.Barkod;
        data.Job.FMensei = c.Mensei;
        data.Job.FUrunAdi = "Çay";
        data.Job.FFiyat = "12.5";
        // Preparing again must replace the previous case's pages, or the one-page check below
        // would fail from the second case on.
        report.PrepareReport();
        ASSERT_EQ(report.PreparedPages().size(), 1u);
        const QImage image = report::RenderImage(report.PreparedPages()[0], kDpi);
        const auto symbols = DecodeImage(image);
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].Type, c.Type);
        EXPECT_EQ(symbols[0].Data, c.Data);
        // The GS1 modifier must be reported exactly when the barcode text starts with a
        // parenthesis.
        EXPECT_EQ(symbols[0].Modifiers == "GS1", c.Barkod.starts_with("(")) << symbols[0].Modifiers.toStdString();
        // With a badge this area needs over 1000 dark pixels; without one it must be fully light,
        // so no other object may reach into it.
        const int badge = DarkPixels(image, QRectF(40.5, 21.5, 16, 7.4));
        if (c.Badge)
            EXPECT_GT(badge, 1000);
        else
            EXPECT_EQ(badge, 0);
    }
}

// The lira sign carries an alpha channel and its top-left pixel is fully transparent.
TEST(LabelDesignTest, PicturesAreOursAtTheirSizes) {
    const QImage lira = LiraSignImage();
    EXPECT_EQ(lira.size(), QSize(2000, 2675));
    EXPECT_TRUE(lira.hasAlphaChannel());
    EXPECT_EQ(qAlpha(lira.pixel(0, 0)), 0);
    EXPECT_EQ(YerliBadgeImage().size(), QSize(900, 387));
}

// The generator must reproduce the committed templates byte for byte, so changing only one of them
// fails here. Each template binds one 30 mm band to the label dataset and holds eight objects, as
// many as the built-in page.
TEST(LabelDesignTest, CommittedTemplatesAreTheGeneratorsOutput) {
    test::TempDir dir;
    ASSERT_EQ(RunProgram(DEDIDU_TEMPLATES_EXE, {QString::fromStdString(dir.path().string())}, nullptr), 0);
    for (const char* name : kTemplates) {
        SCOPED_TRACE(name);
        const std::string committed = test::ReadFileBytes(fs::path(VELMAR_DEDIDU_TEMPLATES) / name);
        EXPECT_FALSE(committed.empty());
        EXPECT_EQ(test::ReadFileBytes(dir.path() / name), committed);
        report::TReport report;
        report.LoadFromFile(QString(VELMAR_DEDIDU_TEMPLATES) + "/" + name);
        const auto& page = report.Model().Pages.at(0);
        ASSERT_TRUE(page.Band);
        EXPECT_EQ(page.Band->DataSet, kLabelDataSet);
        EXPECT_DOUBLE_EQ(page.Band->Height, 30);
        EXPECT_EQ(page.Band->Objects.size(), 8u);
    }
}

class DediduBatchTest : public ::testing::Test {
protected:
    test::TempDir FDir;
    QString FExe;
    // Since the program finds its templates and job relative to its own path, the binary itself is
    // copied in and FExe names the copy.
    void SetUp() override {
        // The program looks for its templates and job beside itself.
        fs::create_directories(FDir.path() / "Rapor/etiket");
        fs::create_directories(FDir.path() / "temp");
        for (const char* name : kTemplates)
            fs::copy_file(fs::path(VELMAR_DEDIDU_TEMPLATES) / name, FDir.path() / "Rapor/etiket" / name);
        fs::copy_file(DEDIDU_BATCH_EXE, FDir.path() / "dedidu-batch");
        FExe = QString::fromStdString((FDir.path() / "dedidu-batch").string());
    }
    // Standard output is captured and thrown away; the callers check only the exit code and the
    // error text.
    int Run(const QStringList& arguments, QString* errors) {
        QString output;
        return RunProgram(FExe, arguments, &output, errors);
    }
    QString Out(const char* name) const { return QString::fromStdString((FDir.path() / name).string()); }
};

// The barkod here is a JSON number. Every type, in any ASCII case, must give a three-page PDF, one
// page per copy, with the price printed as "12,50" and "Kdv Dahildir" three times.
TEST_F(DediduBatchTest, EveryTemplatePrintsOneLabelPerCopy) {
    test::WriteFileBytes(FDir.path() / "temp/etiket.json",
                         R"({"urun_adi":"Çay","barkod":8690000000005,"fiyat":"12.50","mensei":"Yerli","kopya":3})");
    for (const char* type : {"dikeyetiket", "YATAYETIKET", "urun"}) {
        SCOPED_TRACE(type);
        QString errors;
        ASSERT_EQ(Run({type, "--out", Out("labels.pdf")}, &errors), 0) << errors.toStdString();
        QString info, text;
        ASSERT_EQ(RunProgram("pdfinfo", {Out("labels.pdf")}, &info), 0);
        // pdfinfo's page line must read exactly 3.
        EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+3\\n"))) << info.toStdString();
        ASSERT_EQ(RunProgram("pdftotext", {Out("labels.pdf"), "-"}, &text), 0);
        EXPECT_TRUE(text.contains("12,50")) << text.toStdString();
        EXPECT_EQ(text.count("Kdv Dahildir"), 3);

        // Even with three copies, the PNG must decode to a single EAN-13 symbol.
        ASSERT_EQ(Run({type, "--out", Out("label.png"), "--dpi", "300"}, &errors), 0) << errors.toStdString();
        const auto symbols = DecodeImage(QImage(Out("label.png")));
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].Type, "EAN-13");
    }
}

// Job and printing failures exit with 1 and usage errors with 2; no case may leave x.pdf behind.
TEST_F(DediduBatchTest, RefusalsAndUsage) {
    struct TCase {
        QStringList Arguments;
        std::optional<std::string> Job;
        int Exit;
        QString Error;
    };
    const QString job = Out("job.json");
    const std::vector<TCase> cases = {
        {{"dikeyetiket", "--out", Out("x.pdf")}, std::nullopt, 1, "etiket.json bulunamadı!"},
        {{"raf", "--job", job, "--out", Out("x.pdf")}, "{}", 1, "Etiket parametresi yok: raf"},
        {{"dikeyetiket", "--job", job, "--out", Out("x.pdf")},
         "[1]",
         1,
         "etiket.json okunamadı: bir JSON nesnesi değil"},
        {{"urun", "--job", job, "--out", Out("x.pdf")},
         R"({"kopya":5000})",
         1,
         "Kopya sayısı çok büyük: 5000 (en fazla 1000)"},
        {{"urun", "--job", job, "--out", Out("x.pdf")}, R"({"kopya":0})", 1, "Yazdırılacak sayfa yok"},
        {{"urun", "--job", job, "--out", Out("x.pdf")}, R"({"kopya":2.5})", 1, "'2.5' is not a valid integer value"},
        {{"urun", "--job", job, "--out", Out("x.pdf")},
         R"({"barkod":"8690000000006"})",
         1,
         "Barkod basılamadı: BarCode1: 8690000000006"},
        {{"urun", "--job", job, "--print", "--printer", "yok-boyle-yazici"}, "{}", 1, "Yazıcı bulunamadı"},
        {{"urun"}, std::nullopt, 2, "dedidu-batch: either --out or --print"},
        {{"--out", Out("x.pdf")}, std::nullopt, 2, "dedidu-batch: TYPE is needed"},
        {{"urun", "--out", Out("x.txt")}, std::nullopt, 2, "dedidu-batch: --out must end in .pdf or .png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        // The job is removed first, so a case without one really has none. Cases without --job
        // look in temp/etiket.json, which this fixture never writes.
        fs::remove(job.toStdString());
        if (c.Job) test::WriteFileBytes(job.toStdString(), *c.Job);
        QString errors;
        EXPECT_EQ(Run(c.Arguments, &errors), c.Exit);
        EXPECT_TRUE(errors.contains(c.Error)) << errors.toStdString();
        // Only x.pdf is checked, since every case that names an output names x.pdf or x.txt.
        EXPECT_FALSE(fs::exists(FDir.path() / "x.pdf"));
    }
}

} // namespace
} // namespace velmar::dedidu
