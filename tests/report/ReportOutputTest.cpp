// Output as other programs read it: PDF pages and text through poppler, and velmar-report end to end.
#include "report/uReport.h"
#include "report/uReportRender.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace velmar::report {
namespace {

using namespace velmar::report::test;
using velmar::test::TempDir;

// The price "1234.5" uses a point and "123,45" uses a comma. The PDF must show them as "1.234,50"
// and "123,45".
const std::vector<std::pair<QString, QString>> kShelfValues = {{"urun_adi", "Çaykur Rize Turist Çay 1000 g"},
                                                               {"fiyat", "1234.5"},
                                                               {"birim_fiyat", "123,45"},
                                                               {"barkod", "8690000000005"},
                                                               {"mensei", "Yerli"}};

// pdfinfo's page sizes, in points, one per page.
std::vector<QSizeF> PdfPageSizes(const QString& path) {
    QString info;
    // With -f 1 -l 100, pdfinfo prints a size line for each of the first 100 pages; the pattern
    // takes the width and height in points from each line.
    EXPECT_EQ(RunProgram("pdfinfo", {"-f", "1", "-l", "100", path}, &info), 0);
    std::vector<QSizeF> sizes;
    static const QRegularExpression size(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    for (auto it = size.globalMatch(info); it.hasNext();) {
        const auto m = it.next();
        sizes.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return sizes;
}

TEST(ReportOutput, PdfKeepsTheLabelSizeAndItsText) {
    TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "label.pdf").string());
    TCountingDataSet data(1, kShelfValues);
    TReport report;
    // With "," as the decimal separator, the price 1234.5 prints as "1.234,50".
    report.SetDecimalSeparator(",");
    report.AddDataSet(&data);
    report.Model() = ShelfLabelModel();
    report.PrepareReport();
    ExportPdf(report.PreparedPages(), path);

    const auto sizes = PdfPageSizes(path);
    ASSERT_EQ(sizes.size(), 1u);
    // 89.9 × 30 mm as it stands: not A4, not turned (PDF page sizes are whole points).
    EXPECT_NEAR(sizes[0].width() / 72 * 25.4, 89.9, 0.2);
    EXPECT_NEAR(sizes[0].height() / 72 * 25.4, 30, 0.2);
    QString text;
    ASSERT_EQ(RunProgram("pdftotext", {"-layout", path, "-"}, &text), 0);
    EXPECT_TRUE(text.contains("1.234,50")) << text.toStdString();
    EXPECT_TRUE(text.contains("Çaykur Rize")) << text.toStdString();
    EXPECT_TRUE(text.contains("Kdv Dahildir")) << text.toStdString();
    EXPECT_TRUE(text.contains("123,45")) << text.toStdString();
    EXPECT_TRUE(text.contains("690000")) << text.toStdString(); // the barcode's text stays text
}

TEST(ReportOutput, FontsKeepTheirPhysicalSize) {
    // 32 px at 96 dpi is 24 pt: the capital height of Liberation Sans is about 0.716 em.
    TReport report;
    report.Model().Pages.push_back(LabelPage(60, 20));
    auto* text = AddText(report.Model().Pages[0].Objects, "T", "HHHH", 0, 0, 60, 20);
    text->Font = {"Arial", 32};
    report.PrepareReport();
    for (const double dpi : {96.0, 300.0}) {
        const QImage image = RenderImage(report.PreparedPages()[0], dpi);
        // top and bottom bound every dark pixel. "HHHH" has no descenders, so the span is the
        // capital height.
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        const double capMm = (bottom - top + 1) / dpi * 25.4;
        // 24 / 72 × 25.4 ≈ 8.47 mm per em, times 0.716 gives about 6.06 mm, checked at both
        // resolutions within 0.25 mm.
        EXPECT_NEAR(capMm, 24.0 / 72 * 25.4 * 0.716, 0.25) << dpi;
    }
}

class ReportTool : public ::testing::Test {
protected:
    TempDir Dir;
    QString In(const char* name) const { return QString::fromStdString((Dir.path() / name).string()); }
    // Each test gets a saved template, a values file with a valid barcode, and bad.json whose
    // barcode has a wrong check digit.
    void SetUp() override {
        TReport report;
        report.Model() = ShelfLabelModel(true);
        report.SaveToFile(In("RafDikeyBarkod.fr3"));
        velmar::test::WriteFileBytes(
            Dir.path() / "values.json",
            R"({"urun_adi":"Çaykur Rize Turist Çay 1000 g","fiyat":"1234.5","barkod":"8690000000005"})");
        velmar::test::WriteFileBytes(Dir.path() / "bad.json", R"({"urun_adi":"x","barkod":"8690000000001"})");
    }
};

TEST_F(ReportTool, RendersPdfAndPngOrFailsWithoutOutput) {
    QString out, err;
    EXPECT_EQ(
        RunProgram(VELMAR_REPORT_EXE,
                   {In("RafDikeyBarkod.fr3"), "--values", In("values.json"), "--records", "3", "--out", In("a.pdf")},
                   &out, &err),
        0)
        << err.toStdString();
    // With --records 3 the label is printed three times, one page per record.
    EXPECT_EQ(PdfPageSizes(In("a.pdf")).size(), 3u);

    ASSERT_EQ(
        RunProgram(VELMAR_REPORT_EXE,
                   {In("RafDikeyBarkod.fr3"), "--values", In("values.json"), "--out", In("a.png"), "--dpi", "203"},
                   &out, &err),
        0)
        << err.toStdString();
    const QImage image(In("a.png"));
    // The PNG keeps the label width: 89.9 / 25.4 × 203 ≈ 718.5, which rounds to 718 pixels.
    EXPECT_EQ(image.width(), int(std::lround(89.9 / 25.4 * 203)));
    const auto symbols = DecodeImage(image);
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].Data, "8690000000005");

    const struct {
        QStringList Arguments;
        const char* Error;
    } failures[] = {
        {{In("RafDikeyBarkod.fr3"), "--values", In("bad.json"), "--out", In("bad.pdf")},
         "Barkod basılamadı: BarCode1: 8690000000001 (denetim rakamı 5 olmalı)"},
        {{In("RafDikeyBarkod.fr3"), "--values", In("values.json"), "--records", "0", "--out", In("bad.pdf")}, ""},
        {{In("Yok.fr3"), "--values", In("values.json"), "--out", In("bad.pdf")}, "Rapor dosyası bulunamadı"},
        {{In("RafDikeyBarkod.fr3"), "--values", In("values.json"), "--out", In("bad.pdf"), "--page", "2"},
         "Sayfa 2 yok"},
    };
    // The "--records 0" case expects an empty error text, which any stderr contains, so that case
    // checks only the exit code and the missing output file.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.Arguments.join(' ').toStdString());
        EXPECT_EQ(RunProgram(VELMAR_REPORT_EXE, f.Arguments, &out, &err), 1);
        EXPECT_TRUE(err.contains(f.Error)) << err.toStdString();
        // Every failure must leave no bad.pdf, so a file written by one failed case would also
        // fail each later case.
        EXPECT_FALSE(QFileInfo::exists(In("bad.pdf")));
    }
}

} // namespace
} // namespace velmar::report
