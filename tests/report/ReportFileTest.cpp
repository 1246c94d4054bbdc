// Template files: round trip, load rules and the files that must be refused.
#include "report/uReport.h"
#include "report/uReportFile.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

#include <clocale>
#include <random>

namespace velmar::report {
namespace {

using namespace velmar::report::test;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;

// Encodes an image as PNG bytes in memory. It serves the picture object of the full model and the
// oversized-picture file case.
QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every kind of object and every option away from its default.
TReportModel FullModel() {
    // Starts from the shelf label and changes its options, script, text, colour and alignment. It
    // then adds a picture, a line, a rectangle, a barcode in a band and a second A4 landscape
    // page, so one save covers each object kind.
    TReportModel model = ShelfLabelModel();
    model.PrintOptions = {false, "Zebra_GK420", 2};
    model.PreviewOptions = {false, true, false, true};
    // The script carries "]]>" and non-ASCII letters; after a round trip it must come back equal
    // while the file still uses CDATA.
    model.Script += "// ]]> inside the script, Türkçe: ğüşıöç\n";
    auto& page = model.Pages[0];
    auto* text = static_cast<TTextObject*>(page.Objects[0].get());
    // Quotes, angle brackets, an ampersand, a newline and the spaces at both ends must all come
    // back unchanged.
    text->Text = "Çift \"tırnak\" <etiket> & [DataEtiket.urun_adi]\n  ikinci satır  ";
    text->Font.Color = QColor("#2a2a2a");
    text->VAlign = TVAlign::Bottom;
    QImage lira(20, 27, QImage::Format_ARGB32);
    lira.fill(Qt::transparent);
    // Only the middle is painted black; the corner stays transparent, and the load check reads its
    // alpha at pixel (0, 0).
    QPainter(&lira).fillRect(5, 5, 10, 17, Qt::black);
    auto picture = std::make_unique<TPictureObject>();
    picture->Name = "PictureTLSimge";
    picture->Left = 84.32;
    picture->Top = 2;
    picture->Width = 4;
    picture->Height = 5;
    picture->Png = Png(lira);
    picture->Image = lira;
    page.Objects.push_back(std::move(picture));
    auto line = std::make_unique<TLineObject>();
    line->Name = "Line1";
    line->Width = -12.345; // rounded to 0.01 mm
    line->Height = 0;
    page.Objects.push_back(std::move(line));
    auto rect = std::make_unique<TRectObject>();
    rect->Name = "Rect1";
    rect->FillColor = QColor(255, 0, 0, 128);
    // A hidden rectangle with a half-transparent fill checks that visibility and colour alpha are
    // saved and loaded.
    rect->Visible = false;
    page.Objects.push_back(std::move(rect));
    page.Band.emplace();
    page.Band->DataSet = "DataEtiket";
    page.Band->Top = 1.5;
    // AddBarcode returns the new object, so the rotation can be set in the same statement.
    AddBarcode(page.Band->Objects, "BarCode2", TBarcodeType::EAN8, "1234567")->Rotation = 90;
    TReportPage second = LabelPage(210, 297);
    second.Name = "Page2";
    second.Paper = TPaperKind::A4;
    second.Orientation = TOrientation::Landscape;
    model.Pages.push_back(std::move(second));
    return model;
}

TEST(ReportFile, SaveLoadSaveGivesTheSameBytesInAnyLocale) {
    TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "RafDikeyBarkod.fr3").string());
    // A locale with a decimal comma must not leak into the numbers.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // If the system has no tr_TR.UTF-8 locale, the test stops here, before the locale has been
    // changed.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "tr_TR.UTF-8"), nullptr);
    TReport report;
    report.Model() = FullModel();
    report.SaveToFile(path);
    const std::string first = ReadFileBytes(path.toStdString());
    EXPECT_NE(first.find("<velmar-report version=\"1\">"), std::string::npos);
    EXPECT_NE(first.find("left=\"58.06\" top=\"-0.97\""), std::string::npos);
    // Line1's width of -12.345 must be written as -12.35, with a point even under a comma locale.
    EXPECT_NE(first.find("width=\"-12.35\""), std::string::npos);
    EXPECT_NE(first.find("<![CDATA["), std::string::npos);

    TReport loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(loaded.FileName(), path);
    // Saving over an existing file keeps the old one as path + ".bak". Because both saves give the
    // same bytes, the backup equals the new file.
    loaded.SaveToFile(path);
    // The locale is restored before the ASSERT below, which could end the test and leave the comma
    // locale set.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(ReadFileBytes(path.toStdString()), first);
    EXPECT_EQ(ReadFileBytes(path.toStdString() + ".bak"), first); // the previous file kept

    const TReportModel& m = loaded.Model();
    EXPECT_EQ(m.Script, report.Model().Script);
    EXPECT_EQ(m.PrintOptions, report.Model().PrintOptions);
    EXPECT_EQ(m.PreviewOptions, report.Model().PreviewOptions);
    EXPECT_EQ(m.DataSets, QStringList{"DataEtiket"});
    ASSERT_EQ(m.Pages.size(), 2u);
    EXPECT_EQ(m.Pages[1].Orientation, TOrientation::Landscape);
    // The page font is the shelf label's own; FullModel leaves it unchanged.
    EXPECT_EQ(m.Pages[0].Font, (TFontStyle{"Arial Black", 13}));
    const auto* text = static_cast<const TTextObject*>(m.FindObject("Memo2"));
    EXPECT_EQ(text->Text, static_cast<const TTextObject*>(report.Model().FindObject("Memo2"))->Text);
    EXPECT_EQ(text->VAlign, TVAlign::Bottom);
    const auto* price = static_cast<const TTextObject*>(m.FindObject("Memo3"));
    EXPECT_EQ(price->DisplayFormat, "%2.2n");
    // This compares doubles exactly, so -0.97 must read back as the very same value.
    EXPECT_EQ(price->Top, -0.97);
    const auto* picture = static_cast<const TPictureObject*>(m.FindObject("PictureTLSimge"));
    ASSERT_FALSE(picture->Image.isNull());
    EXPECT_TRUE(picture->Image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(picture->Image.pixel(0, 0)), 0);
    const auto* rect = static_cast<const TRectObject*>(m.FindObject("Rect1"));
    EXPECT_FALSE(rect->Visible);
    EXPECT_EQ(rect->FillColor.alpha(), 128);
    EXPECT_EQ(static_cast<const TBarcodeObject*>(m.FindObject("BarCode2"))->Rotation, 90);
}

TEST(ReportFile, LoadResetsAndAMissingFileLeavesTheReportEmptyAndNameless) {
    TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "a.fr3").string());
    TReport report;
    report.Model() = FullModel();
    report.SaveToFile(path);
    // Loading a missing file does not throw here. It clears pages, script, data sets, both option
    // sets and the file name.
    report.LoadFromFile(QString::fromStdString((dir.path() / "missing.fr3").string()));
    EXPECT_TRUE(report.Model().Pages.empty());
    EXPECT_TRUE(report.Model().Script.isEmpty());
    EXPECT_TRUE(report.Model().DataSets.isEmpty());
    EXPECT_EQ(report.Model().PrintOptions, TPrintOptions{});
    EXPECT_EQ(report.Model().PreviewOptions, TPreviewOptions{});
    EXPECT_TRUE(report.FileName().isEmpty());
}

TEST(ReportFile, RefusesBadFilesWithPlaceAndStaysEmpty) {
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray page = "<page name=\"P\" paper=\"custom\" width=\"50\" height=\"30\" orientation=\"portrait\">";
    // The 8000 × 6000 picture trips the size check by its pixel count; filled with zeros, its PNG
    // bytes stay small.
    QImage huge(8000, 6000, QImage::Format_Mono);
    huge.fill(0);
    // Every refusal must give a line and a column. The "empty" case can only check that position,
    // since its reason is the column word itself. "entities" and "external" are both refused for
    // carrying a DTD, whether their entities expand inside the file or name one outside it.
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Reason;
    } cases[] = {
        {"malformed", head + "<velmar-report version=\"1\">\n<page", "satır"},
        {"foreign", head + "<frxReport version=\"1\"/>", "bir rapor şablonu değil"},
        {"newer", head + "<velmar-report version=\"2\"/>", "daha yeni bir sürümün dosyası"},
        {"empty", "", "sütun"},
        {"entities",
         head + "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>\n"
                "<velmar-report version=\"1\"><script>&b;</script></velmar-report>",
         "DTD"},
        {"external", head + "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<velmar-report version=\"1\"/>",
         "DTD"},
        {"twice",
         head + "<velmar-report version=\"1\">" + page + "<text name=\"A\"/><line name=\"A\"/></page></velmar-report>",
         "\"A\" adı iki kez kullanılmış"},
        {"band",
         head + "<velmar-report version=\"1\"><datasets/>" + page + "<band dataset=\"Barkod\"/></page></velmar-report>",
         "bilinmeyen veri kümesine"},
        {"number",
         head + "<velmar-report version=\"1\">" + page + "<text name=\"A\" left=\"1,5\"/></page></velmar-report>",
         "left geçerli bir sayı olmalı"},
        {"picture",
         head + "<velmar-report version=\"1\">" + page + "<picture name=\"P\"><png>" + Png(huge).toBase64() +
             "</png></picture></page></velmar-report>",
         "resim çok büyük"},
        {"not png",
         head + "<velmar-report version=\"1\">" + page +
             "<picture name=\"P\"><png>aGVsbG8=</png></picture></page></velmar-report>",
         "resim PNG değil"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = QString::fromStdString((dir.path() / (std::string(c.Name) + ".fr3")).string());
        WriteFileBytes(path.toStdString(), c.Bytes.toStdString());
        TReport report;
        report.Model() = FullModel();
        // The failed load must clear this model and name, so a refused file never leaves old
        // content under an old name.
        report.SetFileName("old.fr3");
        try {
            report.LoadFromFile(path);
            ADD_FAILURE() << "loaded";
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().startsWith("Rapor dosyası okunamadı: " + path + ", satır ")) << e.what();
            EXPECT_TRUE(e.Message().contains(", sütun ")) << e.what();
            EXPECT_TRUE(e.Message().contains(c.Reason)) << e.what();
        }
        EXPECT_TRUE(report.Model().Pages.empty());
        EXPECT_TRUE(report.FileName().isEmpty());
    }
}

// Damaged copies of a good file: each one loads or is refused with an error, never a crash or a hang.
TEST(ReportFile, SurvivesDamagedFiles) {
    TReportModel model = FullModel();
    const QByteArray good = WriteReportXml(model);
    // Seed 14 is fixed, so the 1500 rounds of damage are the same on every run.
    std::mt19937 random(14);
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = good;
        // Each round makes one to four edits: overwrite a byte, delete 1 to 40 bytes, insert one
        // of the six characters of "<\"&]]>", or truncate.
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const auto at = qsizetype(random() % quint32(bytes.size()));
            switch (random() % 4) {
            case 0:
                bytes[at] = char(random() % 256);
                break;
            case 1:
                bytes.remove(at, 1 + qsizetype(random() % 40));
                break;
            case 2:
                bytes.insert(at, "<\"&]]>"[random() % 6]);
                break;
            default:
                bytes.truncate(at);
                break;
            }
            // An emptied buffer is refilled with "<", so the next modulo by its size never divides
            // by zero.
            if (bytes.isEmpty()) bytes = "<";
        }
        try {
            // A damaged file may still load. Only a thrown EReportError is counted, and it must
            // carry the given name and a line.
            ReadReportXml(bytes, "damaged.fr3");
        } catch (const EReportError& e) {
            ++refused;
            EXPECT_TRUE(e.Message().startsWith("Rapor dosyası okunamadı: damaged.fr3, satır ")) << e.what();
        }
    }
    // More than 1000 of the 1500 damaged copies must be refused.
    EXPECT_GT(refused, 1000); // most damage is noticed
}

TEST(ReportFile, AFailedSaveLeavesTheFileAlone) {
    TempDir dir;
    TReport report;
    report.Model() = FullModel();
    // The folder does not exist, so the save throws and the report is given no file name.
    EXPECT_THROW(report.SaveToFile(QString::fromStdString((dir.path() / "no-folder" / "a.fr3").string())),
                 EReportError);
    EXPECT_TRUE(report.FileName().isEmpty());
}

} // namespace
} // namespace velmar::report
