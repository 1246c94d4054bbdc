// Preparing reports: record walking, text expansion and formats, and the script.
#include "report/uReport.h"
#include "report/uReportScript.h"
#include "report/uReportText.h"
#include "shared/uRegional.h"
#include "tests/report/ReportTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmar::report {
namespace {

using namespace velmar::report::test;

// Casts without checking, so call it only on items whose object is a text object. The returned
// reference lives only as long as the prepared item.
const TTextObject& TextOf(const TPreparedItem& item) {
    return static_cast<const TTextObject&>(*item.Object);
}

// A 50 × 35 mm page with 5 mm margins and a 10 mm band at 2 mm: two instances fit on a page.
TReportModel BandModel() {
    // Band instances are placed in sheet coordinates. The top margin is 5 and the band top is 2,
    // so the first instance spans 7–17 mm and the second 17–27 mm. A third would reach 37 mm, past
    // the bottom margin at 30 mm, so it starts a new page.
    TReportModel model;
    model.DataSets << "DataEtiket";
    TReportPage page = LabelPage(50, 35);
    page.MarginTop = page.MarginBottom = page.MarginLeft = 5;
    AddText(page.Objects, "Header", "Etiketler", 0, 0, 40, 2);
    page.Band.emplace();
    page.Band->Top = 2;
    page.Band->Height = 10;
    page.Band->DataSet = "DataEtiket";
    // The object's 1 mm left and top are relative to the band. Each printed copy is shifted by the
    // band position, the instance offset and the margins.
    AddText(page.Band->Objects, "Name", "[DataEtiket.urun_adi]", 1, 1, 30, 5);
    model.Pages.push_back(std::move(page));
    return model;
}

TEST(ReportPrepare, BandPrintsOncePerRecordStackedAndPaged) {
    // Fields are record count, expected pages and expected "Name" instances. Zero records give no
    // page at all, header included. With −2 the dataset's signed Eof test (0 >= −2) ends the walk
    // at once.
    struct {
        int Copies;
        size_t Pages;
        size_t Instances;
    } const cases[] = {{0, 0, 0}, {1, 1, 1}, {3, 2, 3}, {-2, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Copies);
        TCountingDataSet data(c.Copies, {{"urun_adi", "Çay"}});
        TReport report;
        report.AddDataSet(&data);
        report.Model() = BandModel();
        // Twice in a row: earlier pages are dropped, never added to.
        for (int run = 0; run < 2; ++run) {
            // Each PrepareReport rewinds with First and walks the records again, while the
            // dataset's NextCalls keep adding up across both runs.
            report.PrepareReport();
            ASSERT_EQ(report.PreparedPages().size(), c.Pages);
            size_t instances = 0;
            for (const auto& page : report.PreparedPages())
                for (const auto& item : page.Items)
                    instances += item.Object->Name == "Name";
            EXPECT_EQ(instances, c.Instances);
        }
        // Each record is stepped past once per run and there are two runs. A negative Copies never
        // reaches Next.
        EXPECT_EQ(data.NextCalls, 2 * std::max(0, c.Copies));
    }
    // Positions: margin 5 + band top 2 + object top 1, then one band height further down.
    TCountingDataSet data(3, {{"urun_adi", "Çay"}});
    TReport report;
    report.AddDataSet(&data);
    report.Model() = BandModel();
    report.PrepareReport();
    const auto& first = report.PreparedPages()[0];
    ASSERT_EQ(first.Items.size(), 3u); // header and two instances
    EXPECT_EQ(first.Items[1].Object->Top, 8);
    EXPECT_EQ(first.Items[2].Object->Top, 18);
    // Left is the left margin 5 plus the object's own 1.
    EXPECT_EQ(first.Items[2].Object->Left, 6);
    // The third record opens page two at the same 8 mm as the first. Items[1] on that page shows
    // the header is repeated as Items[0].
    EXPECT_EQ(report.PreparedPages()[1].Items[1].Object->Top, 8);
}

TEST(ReportPrepare, PageWithoutBandPrintsOnceOnTheFirstRecord) {
    // GetValue still answers, because PerRecord is empty and the fallback to Values ignores
    // RecordIndex.
    TCountingDataSet data(0, {{"urun_adi", "Çay"}}); // no records: the page still prints once
    TReport report;
    report.AddDataSet(&data);
    report.Model().DataSets << "DataEtiket";
    report.Model().Pages.push_back(LabelPage(50, 30));
    AddText(report.Model().Pages[0].Objects, "Name", "[DataEtiket.\"urun_adi\"]");
    report.PrepareReport();
    ASSERT_EQ(report.PreparedPages().size(), 1u);
    EXPECT_EQ(TextOf(report.PreparedPages()[0].Items[0]).Text, "Çay");
    // Without a band only First positions the dataset. Eof and Next are never asked, so the page
    // prints exactly once.
    EXPECT_GE(data.FirstCalls, 1);
    EXPECT_EQ(data.EofCalls, 0);
    EXPECT_EQ(data.NextCalls, 0);
}

TEST(ReportPrepare, TooManyPagesStopWithAnError) {
    // Two instances fit on a page, so 2·limit+1 records need limit+1 pages, one past the limit.
    TCountingDataSet data(kMaxPreparedPages * 2 + 1, {{"urun_adi", "x"}});
    TReport report;
    report.AddDataSet(&data);
    report.Model() = BandModel();
    try {
        report.PrepareReport();
        FAIL() << "no error";
    } catch (const EReportError& e) {
        // The message carries the page limit written as a number.
        EXPECT_TRUE(e.Message().contains("10000")) << e.what();
    }
    // A failed preparation leaves no partial pages behind.
    EXPECT_TRUE(report.PreparedPages().empty());
    // It stopped at the limit instead of walking every record.
    EXPECT_LE(data.NextCalls, 2 * kMaxPreparedPages + 1);
}

TEST(ReportPrepare, BandOnADataSetThatIsNotSuppliedIsAnError) {
    // No dataset was added, so the band's "DataEtiket" cannot be resolved when preparing.
    TReport report;
    report.Model() = BandModel();
    EXPECT_THROW(report.PrepareReport(), EReportError);
}

TEST(ReportText, ExpandsFieldsOnceAndNamesTheObjectOfAnUnknownDataSet) {
    TCountingDataSet data(1, {{"urun_adi", "Kalem [DataEtiket.fiyat]"}, {"fiyat", "5"}});
    // The lookup knows only DataEtiket. Any other name yields nullptr, which ExpandText turns into
    // an error that starts with the object name passed as its third argument.
    const TDataSetLookup lookup = [&](const QString& name) -> TReportDataSet* {
        return name == "DataEtiket" ? &data : nullptr;
    };
    const struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"[DataEtiket.\"urun_adi\"]", "Kalem [DataEtiket.fiyat]"}, // a value is never expanded again
        {"Fiyat: [DataEtiket.fiyat] TL", "Fiyat: 5 TL"},
        {"[DataEtiket.\"yok\"]|", "|"},     // a field outside the nine prints empty
        {"[abc] [1+2] [", "[abc] [1+2] ["}, // brackets that are no reference print as written
        {"[DataEtiket.fiyat][DataEtiket.fiyat]", "55"},
    };
    // Both the DataEtiket.field and DataEtiket."field" shapes are references. A field the dataset
    // does not know comes back from GetValue as an empty string, so it expands to nothing.
    for (const auto& c : cases)
        EXPECT_EQ(ExpandText(c.Text, lookup, "Memo1"), c.Expected) << c.Text;
    try {
        ExpandText("a [Barkod.urunadi] b", lookup, "Memo9");
        FAIL() << "no error";
    } catch (const EReportError& e) {
        EXPECT_EQ(e.Message(), "Memo9: bilinmeyen veri kümesi \"Barkod\"");
    }
}

TEST(ReportText, DisplayFormatsInTurkishAndCLocales) {
    // If the host cannot give the Turkish separator, every Turkish expectation below would be
    // meaningless, so the ASSERTs stop the test there.
    const QString turkish = QString::fromStdString(TRegionalFormats::FromLocale("tr_TR.UTF-8").DecimalSeparator);
    const QString c = QString::fromStdString(TRegionalFormats::FromLocale("C").DecimalSeparator);
    ASSERT_EQ(turkish, ",");
    ASSERT_EQ(c, ".");
    // With "%2.2n", 1234.5 gets two decimals and groups of three. The grouping mark is whichever
    // of dot and comma is not the decimal mark, giving "1.234,50" or "1,234.50". A non-empty
    // object separator (",") wins over the C locale. "12,5" reads as 12.5 under both. −0.004
    // rounds to "0,00" without a sign. 999.995 carries into a new group.
    const struct {
        const char* Value;
        const char* Format;
        const char* ObjectSeparator; // "" takes the locale's
        const char* Turkish;
        const char* C;
    } cases[] = {
        {"1234.5", "%2.2n", ",", "1.234,50", "1.234,50"},
        {"1234.5", "%2.2n", "", "1.234,50", "1,234.50"},
        {"12,5", "%2.2n", "", "12,50", "12.50"},
        {"-0.004", "%2.2n", "", "0,00", "0.00"},
        {"2.675", "%2.2n", "", "2,68", "2.68"}, // decimal rounding, not binary
        {"999.995", "%2.2n", "", "1.000,00", "1,000.00"},
        {"+7", "%8.1f", "", "     7,0", "     7.0"},
        {"1234567", "%2.0n", "", "1.234.567", "1,234,567"},
        {"1.234,50", "%2.2n", "", "1.234,50", "1.234,50"}, // two parts: not a number, unchanged
        {"12 TL", "%2.2n", "", "12 TL", "12 TL"},
        {"", "%2.2n", "", "", ""},
        {"abc", "%2.2n", "", "abc", "abc"},
        {"5", "%s", "", "5", "5"}, // a format of another shape leaves the value alone
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Value) + " " + k.Format);
        // Each value runs once under each report separator, each time in a fresh report and
        // dataset.
        for (const auto& [locale, expected] : {std::pair{turkish, k.Turkish}, std::pair{c, k.C}}) {
            // Through a whole preparation, as a template's text object uses it.
            TCountingDataSet data(1, {{"fiyat", k.Value}});
            TReport report;
            // The report-wide separator applies only when the object's own DecimalSeparator is
            // empty.
            report.SetDecimalSeparator(locale);
            report.AddDataSet(&data);
            report.Model().Pages.push_back(LabelPage(90, 30));
            auto* text = AddText(report.Model().Pages[0].Objects, "Memo3", "[DataEtiket.\"fiyat\"]");
            text->DisplayFormat = k.Format;
            text->DecimalSeparator = k.ObjectSeparator;
            report.PrepareReport();
            EXPECT_EQ(TextOf(report.PreparedPages()[0].Items[0]).Text, expected);
        }
    }
}

TEST(ReportText, AutoWidthKeepsTheAlignmentEdge) {
    TCountingDataSet data(1, {{"fiyat", "1234.5"}});
    TReport report;
    report.AddDataSet(&data);
    report.Model() = ShelfLabelModel();
    // Keeps Memo2 and Memo3 only, so Items[0] is the name and Items[1] the price. There is no
    // band, so the single page prints once.
    report.Model().Pages[0].Objects.resize(2); // name and price
    report.PrepareReport();
    const auto& price = *report.PreparedPages()[0].Items[1].Object;
    // Memo3 is right-aligned with AutoWidth. "1234.5" formats to "1.234,50" in 32 pt bold, which
    // is wider than 26 mm, so the left edge moves instead of the right.
    EXPECT_NEAR(price.Left + price.Width, 58.06 + 26, 0.001); // right edge kept
    EXPECT_GT(price.Width, 26);                               // grown to the left
    const auto& name = *report.PreparedPages()[0].Items[0].Object;
    // Memo2 has AutoHeight, so its height is recomputed from the expanded text, here empty because
    // the record has no urun_adi.
    EXPECT_NE(name.Height, 18); // height follows the text
}

// Three records through the label's script: the barcode type by length and a badge by origin.
TEST(ReportScript, HandlersChangeEachInstanceOnly) {
    // Copies 3 together with three PerRecord rows: RecordIndex 0, 1 and 2 each pick their own row.
    TCountingDataSet data(3);
    data.PerRecord = {{{"barkod", "8690000000005"}, {"mensei", "Yerli"}},
                      {{"barkod", "12345670"}, {"mensei", "yerli"}},
                      {{"barkod", "(01)08690000000005"}, {"mensei", "Yerli"}}};
    TReport report;
    report.AddDataSet(&data);
    TReportModel model;
    model.DataSets << "DataEtiket";
    TReportPage page = LabelPage(100, 30);
    page.Band.emplace();
    // The band is as tall as the 30 mm page, so each record prints on its own page, giving three
    // pages.
    page.Band->Height = 30;
    page.Band->DataSet = "DataEtiket";
    AddBarcode(page.Band->Objects, "BarCode1", TBarcodeType::CODE128, "[DataEtiket.barkod]")->OnBeforePrint =
        "BarCode1OnBeforePrint";
    // Band order makes the barcode Items[0] and the badge Items[1] of each prepared page.
    AddText(page.Band->Objects, "PictureYerli", "YERLİ ÜRETİM", 60, 0, 30, 5)->OnBeforePrint = "YerliOnBeforePrint";
    model.Pages.push_back(std::move(page));
    // The barcode lengths 13, 8 and 18 select EAN13, EAN8 and GS1_128. The "!=" test is
    // case-sensitive, so only the second record's "yerli" hides the badge.
    model.Script = R"(function BarCode1OnBeforePrint(Sender) {
  var n = DataEtiket.barkod.length;
  BarCode1.barcodeType = n == 13 ? "EAN13" : n == 8 ? "EAN8" : "GS1_128";
}
function YerliOnBeforePrint(Sender) {
  if (DataEtiket.mensei != "Yerli") Sender.visible = false;
})";
    report.Model() = std::move(model);
    report.PrepareReport();
    const auto& pages = report.PreparedPages();
    ASSERT_EQ(pages.size(), 3u);
    const TBarcodeType expected[] = {TBarcodeType::EAN13, TBarcodeType::EAN8, TBarcodeType::GS1_128};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<const TBarcodeObject&>(*pages[i].Items[0].Object).Type, expected[i]);
        EXPECT_EQ(pages[i].Items.size(), i == 1 ? 1u : 2u); // the badge hidden for "yerli" only
    }
    // The template itself is untouched.
    EXPECT_EQ(static_cast<TBarcodeObject&>(*report.Model().Pages[0].Band->Objects[0]).Type, TBarcodeType::CODE128);
    EXPECT_TRUE(report.Model().Pages[0].Band->Objects[1]->Visible);
}

TEST(ReportScript, ErrorsNameTheHandlerAndLine) {
    const struct {
        const char* Script;
        const char* Handler;
        const char* Expected;
    } cases[] = {
        {"function H(Sender) {\n  var a = 1;\n  nothing();\n}", "H", "Betik hatası: H, satır 3: ReferenceError"},
        {"function H(Sender) { Sender.barcodeType = \"QR\"; }", "H", "bilinmeyen barkod türü"},
        {"function H(Sender) {}", "Missing", "\"Missing\" işleyicisi yok"},
        {"function H( {", "H", "Betik hatası: satır 1: SyntaxError"},
    };
    for (const auto& c : cases) {
        TReport report;
        report.Model().Pages.push_back(LabelPage(90, 30));
        // The page has no band and no dataset, so it prints once and runs B's handler once.
        AddBarcode(report.Model().Pages[0].Objects, "B", TBarcodeType::CODE128, "x")->OnBeforePrint = c.Handler;
        report.Model().Script = c.Script;
        try {
            report.PrepareReport();
            ADD_FAILURE() << "no error for " << c.Script;
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().contains(c.Expected)) << e.what();
        }
    }
    // CheckSyntax returns an empty string when the script parses, and otherwise the error text.
    // Here the closing brace is missing.
    EXPECT_EQ(TReportScript::CheckSyntax("function f() { return 1; }"), "");
    EXPECT_TRUE(TReportScript::CheckSyntax("function f() {\n  return 1;\n").contains("SyntaxError"));
}

TEST(ReportScript, ARunawayScriptIsInterrupted) {
    // The first script loops inside the handler while printing. The second loops at top level, so
    // it never returns while the script is being loaded, before H could be looked up. Both must be
    // cut off with the same message.
    for (const char* script : {"function H(Sender) { for (;;) {} }", "while (true) {}"}) {
        TReport report;
        report.Model().Pages.push_back(LabelPage(90, 30));
        AddText(report.Model().Pages[0].Objects, "T", "x")->OnBeforePrint = "H";
        report.Model().Script = script;
        const auto start = std::chrono::steady_clock::now();
        try {
            report.PrepareReport();
            ADD_FAILURE() << "no error";
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().contains("2 saniyeden uzun sürdü")) << e.what();
        }
        // Interrupted, not left running: well before a test time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

} // namespace
} // namespace velmar::report
