// Barcodes as a scanner reads them: templates rendered at label-printer resolutions and decoded by zbarimg.
#include "report/uReportPrepare.h"
#include "report/uReportRender.h"
#include "tests/report/ReportTestSupport.h"

#include <gtest/gtest.h>

namespace velmar::report {
namespace {

using namespace velmar::report::test;

// An empty Symbology with non-empty Data marks a case that must fail during preparation. An empty
// Symbology with empty Data must prepare but draw nothing. Modifiers is the decoded symbol's
// expected modifier text, "GS1" for the GS1-128 cases.
struct TBarcodeCase {
    TBarcodeType Type;
    QString Data;
    QString Symbology; // zbarimg's type; empty when nothing may be drawn
    QString Decoded;   // zbarimg's data, or the reason in the error text
    QString Modifiers = {};
};

// Prepares a one-barcode label on a page wide enough for every case.
std::vector<TPreparedPage> Prepare(TBarcodeType type, const QString& data, double left = 5, double pageWidth = 80) {
    TReportModel model;
    model.Pages.push_back(LabelPage(pageWidth, 25));
    AddBarcode(model.Pages[0].Objects, "BarCode1", type, data, left);
    return PreparePages(model, {}, ".");
}

TEST(ReportBarcode, DecodesWhatWasAskedOrRefusesWithTheReason) {
    // A 12-digit EAN-13 gets its check digit appended: 8·1 + 6·3 + 9·1 = 35 with the other digits
    // zero, so the digit is 5. For EAN-8 "1234567", 1·3 + 2 + 3·3 + 4 + 5·3 + 6 + 7·3 = 60, so the
    // digit is 0. A wrong given digit is refused, naming the expected one.
    const TBarcodeCase cases[] = {
        {TBarcodeType::EAN13, "869000000000", "EAN-13", "8690000000005"},
        {TBarcodeType::EAN13, "8690000000005", "EAN-13", "8690000000005"},
        {TBarcodeType::EAN8, "1234567", "EAN-8", "12345670"},
        {TBarcodeType::EAN8, "12345670", "EAN-8", "12345670"},
        {TBarcodeType::CODE128, "Velmar-2026/a", "CODE-128", "Velmar-2026/a"},
        {TBarcodeType::GS1_128, "(01)08690000000005", "CODE-128", "0108690000000005", "GS1"},
        {TBarcodeType::GS1_128, "[01]08690000000005[10]AB12", "CODE-128",
         "0108690000000005"
         "10AB12",
         "GS1"},
        {TBarcodeType::EAN13, "8690000000001", "", "denetim rakamı 5 olmalı"},
        {TBarcodeType::EAN8, "12345671", "", "denetim rakamı 0 olmalı"},
        {TBarcodeType::EAN13, "86900000000A5", "", "yalnız rakam olmalı"},
        {TBarcodeType::EAN13, "86900000005", "", "EAN-13 için 12 ya da 13 rakam olmalı"},
        {TBarcodeType::EAN8, "869000000000", "", "EAN-8 için 7 ya da 8 rakam olmalı"},
        {TBarcodeType::GS1_128, "(01)08690000000001", "", "(01)"},
        {TBarcodeType::GS1_128, "869000000000", "", "GS1 verisi"},
        {TBarcodeType::CODE128, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((BarcodeTypeName(c.Type) + " " + c.Data).toStdString());
        // Error cases throw while preparing. The message names the object and the data, then gives
        // the reason in parentheses, which must contain Decoded.
        if (c.Symbology.isEmpty() && !c.Data.isEmpty()) {
            try {
                Prepare(c.Type, c.Data);
                ADD_FAILURE() << "no error";
            } catch (const EReportError& e) {
                EXPECT_TRUE(e.Message().startsWith("Barkod basılamadı: BarCode1: " + c.Data + " (")) << e.what();
                EXPECT_TRUE(e.Message().contains(c.Decoded)) << e.what();
            }
            continue;
        }
        const auto pages = Prepare(c.Type, c.Data);
        ASSERT_EQ(pages.size(), 1u);
        // Both label-printer resolutions must decode to the same single symbol.
        for (const double dpi : {203.0, 300.0}) {
            SCOPED_TRACE(dpi);
            const auto symbols = DecodeImage(RenderImage(pages[0], dpi));
            if (c.Symbology.isEmpty()) {
                EXPECT_TRUE(symbols.empty()); // empty data draws nothing
                continue;
            }
            ASSERT_EQ(symbols.size(), 1u);
            EXPECT_EQ(symbols[0].Type, c.Symbology);
            EXPECT_EQ(symbols[0].Data, c.Decoded);
            EXPECT_EQ(symbols[0].Modifiers, c.Modifiers);
        }
    }
}

TEST(ReportBarcode, ModulesAreWholeDotsAndWidthFollowsTheCode) {
    // EAN-13 has 95 modules plus quiet zones of 11 and 7, 113 in all. At 1/96 inch per module that
    // is 113 × 25.4 / 96 ≈ 29.90 mm.
    const auto pages = Prepare(TBarcodeType::EAN13, "8690000000005");
    const auto& object = *pages[0].Items[0].Object;
    // 113 modules of 1/96 inch, quiet zones included.
    EXPECT_NEAR(object.Width, 113 * 25.4 / 96, 0.01);
    // At 203 dpi a module is 2 dots: the narrowest bar of the image is exactly 2 pixels wide.
    const QImage image = RenderImage(pages[0], 203);
    // The sampled row lies 8 mm below the page top: 8 / 25.4 × 203 ≈ 63.9, so pixel row 64. A dark
    // run is measured only when a light pixel ends it.
    const int y = int(std::lround((3 + 5) / 25.4 * 203));
    int narrowest = 1000, run = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, y)) < 128) {
            ++run;
        } else if (run > 0) {
            narrowest = std::min(narrowest, run);
            run = 0;
        }
    }
    EXPECT_EQ(narrowest, 2);
}

TEST(ReportBarcode, RotatedBarcodesStayInTheirBoxAndDecode) {
    for (const int rotation : {90, 180, 270}) {
        SCOPED_TRACE(rotation);
        TReportModel model;
        model.Pages.push_back(LabelPage(60, 60));
        auto* barcode = AddBarcode(model.Pages[0].Objects, "BarCode1", TBarcodeType::EAN13, "8690000000005", 10, 10);
        barcode->Rotation = rotation;
        barcode->Width = 15;
        const auto pages = PreparePages(model, {}, ".");
        const auto& placed = *pages[0].Items[0].Object;
        // At 180 degrees the code still runs across the page, so only 90 and 270 check that the
        // 113-module length became the height.
        if (rotation != 180) {
            EXPECT_NEAR(placed.Height, 113 * 25.4 / 96, 0.01); // the code runs downwards
        }
        const QImage image = RenderImage(pages[0], 300);
        const auto symbols = DecodeImage(image);
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].Data, "8690000000005");
        // Nothing drawn outside the object's box.
        const QRect box(
            QPointF(placed.Left / 25.4 * 300, placed.Top / 25.4 * 300).toPoint() - QPoint(2, 2),
            QPointF((placed.Left + placed.Width) / 25.4 * 300, (placed.Top + placed.Height) / 25.4 * 300).toPoint() +
                QPoint(2, 2));
        // Every third pixel in both directions is tested against the box grown by 2 pixels at 300
        // dpi, which allows for rounding at the edges. A single dark sample outside the box fails.
        int outside = 0;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                outside += qGray(image.pixel(x, y)) < 128 && !box.contains(x, y);
        EXPECT_EQ(outside, 0);
    }
}

TEST(ReportBarcode, BarsCutByThePageEdgeAreAnError) {
    try {
        // A left edge of 60 mm plus about 29.9 mm of code reaches 89.9 mm on an 80 mm page.
        Prepare(TBarcodeType::EAN13, "8690000000005", 60, 80);
        FAIL() << "no error";
    } catch (const EReportError& e) {
        EXPECT_EQ(e.Message(), "Barkod basılamadı: BarCode1: 8690000000005 (çubuklar sayfa kenarını aşıyor)");
    }
}

} // namespace
} // namespace velmar::report
