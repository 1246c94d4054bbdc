// The report windows offscreen: printing, the preview and the designer, driven by object name, with
// every dialog answered through the dialog interface.
#include "report/ui/uReportDesigner.h"
#include "report/ui/uReportDialogs.h"
#include "report/ui/uReportPreview.h"
#include "report/ui/uReportPrint.h"
#include "report/uReportRender.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace velmar::report {
namespace {

using namespace velmar::report::test;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;

// Answers queued by the test; every question is recorded. An unqueued question fails the test.
class TScriptedDialogs : public TReportDialogs {
public:
    // Every queue is consumed from the front, so answers are used in the order they were queued.
    std::deque<std::optional<QString>> PrintAnswers; // nullopt: cancel; a path: print into that PDF
    std::deque<QString> FileNames;                   // "" cancels
    std::deque<TSaveAnswer> SaveAnswers;
    // Messages collects the notices shown. Asked records each question in order as "print",
    // "open", "save" or "changes: " followed by the question.
    QStringList Messages, Asked;

    // Printing is redirected to a PDF file so pdfinfo can check pages and size. Returning false is
    // how a cancelled dialog is signalled.
    bool ExecPrintDialog(QPrinter& printer, QWidget*) override {
        Asked << "print";
        if (PrintAnswers.empty()) {
            ADD_FAILURE() << "unexpected print dialog";
            return false;
        }
        const auto answer = PrintAnswers.front();
        PrintAnswers.pop_front();
        if (!answer) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*answer);
        return true;
    }
    // Open and save dialogs draw from the same FileNames queue.
    QString GetOpenFileName(QWidget*, const QString&, const QString&) override { return NextFile("open"); }
    QString GetSaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return NextFile("save");
    }
    TSaveAnswer AskSaveChanges(QWidget*, const QString& text) override {
        Asked << "changes: " + text;
        if (SaveAnswers.empty()) {
            ADD_FAILURE() << "unexpected question " << text.toStdString();
            return TSaveAnswer::Cancel;
        }
        const auto answer = SaveAnswers.front();
        SaveAnswers.pop_front();
        return answer;
    }
    void ShowMessage(QWidget*, const QString& text) override { Messages << text; }

private:
    QString NextFile(const char* kind) {
        Asked << kind;
        if (FileNames.empty()) {
            ADD_FAILURE() << "unexpected file dialog";
            return {};
        }
        const QString name = FileNames.front();
        FileNames.pop_front();
        return name;
    }
};

// The open window of a kind: the active modal one, else any visible top-level one (so a test never blocks).
template <class T> T* OpenWindow() {
    // The active modal widget comes first, since it is the one blocking inside exec(). The loop
    // then finds visible modeless windows.
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

// Reads pdfinfo's "Pages:" line. When it is missing, toInt on the empty capture gives 0.
int PdfPages(const QString& path) {
    QString info;
    RunProgram("pdfinfo", {path}, &info);
    return QRegularExpression(R"(Pages:\s+(\d+))").match(info).captured(1).toInt();
}

QString PdfSize(const QString& path) {
    QString info;
    RunProgram("pdfinfo", {path}, &info);
    // The page size in points, written as "W x H".
    return QRegularExpression(R"(Page size:\s+(\S+ x \S+) pts)").match(info).captured(1);
}

class ReportUi : public ::testing::Test {
protected:
    TempDir Dir;
    TScriptedDialogs Dialogs;
    // Three records sharing one set of values.
    TCountingDataSet Data{3, {{"urun_adi", "Çay"}, {"fiyat", "12.5"}, {"barkod", "8690000000005"}}};
    TReport Report;

    // Joins the file name to the temporary directory and converts the path to a QString.
    QString Path(const char* name) const { return QString::fromStdString((Dir.path() / name).string()); }
    void SetUp() override {
        Report.AddDataSet(&Data);
        // The banded shelf label: one 89.9 × 30 mm page per record, so three pages.
        Report.Model() = ShelfLabelModel(true);
    }
};

TEST_F(ReportUi, PrintAsksTheDialogAndCountsOnlyWhatWasSent) {
    // Nothing prepared: nothing sent, the notice shown, no dialog.
    EXPECT_FALSE(Print(Report, nullptr, &Dialogs));
    // The notice must be the only message.
    EXPECT_EQ(Dialogs.Messages, QStringList{"Yazdırılacak sayfa yok"});
    EXPECT_TRUE(Dialogs.Asked.isEmpty());

    Report.PrepareReport();
    // The first print answer cancels, the second prints into printed.pdf.
    Dialogs.PrintAnswers = {std::nullopt, Path("printed.pdf")};
    EXPECT_FALSE(Print(Report, nullptr, &Dialogs)); // cancelled
    EXPECT_FALSE(QFileInfo::exists(Path("printed.pdf")));
    EXPECT_TRUE(Print(Report, nullptr, &Dialogs));
    EXPECT_EQ(PdfPages(Path("printed.pdf")), 3);
    // 89.9 mm × 72 / 25.4 ≈ 254.8 rounds to 255 pt, and 30 mm ≈ 85.04 rounds to 85 pt.
    EXPECT_EQ(PdfSize(Path("printed.pdf")), "255 x 85"); // the template's sheet, not A4, not turned

    // Dialog off and no such printer: "Yazıcı bulunamadı", nothing sent.
    Report.Model().PrintOptions.ShowDialog = false;
    Report.Model().PrintOptions.Printer = "Yok_Boyle_Yazici";
    Dialogs.Messages.clear();
    EXPECT_FALSE(Print(Report, nullptr, &Dialogs));
    EXPECT_EQ(Dialogs.Messages, QStringList{"Yazıcı bulunamadı"});
    // Still the two earlier asks: with ShowDialog off, no print dialog is shown.
    EXPECT_EQ(Dialogs.Asked.count("print"), 2);
}

TEST_F(ReportUi, PreviewPagesZoomsAndExports) {
    Report.PrepareReport();
    TfrmReportPreview preview(Report, Dialogs);
    preview.show();
    auto* page = preview.findChild<QLabel*>("lblPage");
    auto trigger = [&](const char* name) { preview.findChild<QAction*>(name)->trigger(); };
    EXPECT_EQ(page->text().trimmed(), "1 / 3");
    trigger("actNext");
    trigger("actNext");
    // Three steps forward from page 1 stop at the last page, 3, without wrapping.
    trigger("actNext");
    EXPECT_EQ(page->text().trimmed(), "3 / 3");
    trigger("actFirst");
    EXPECT_EQ(page->text().trimmed(), "1 / 3");
    // True size at zoom 1: the sheet's millimetres at the screen's resolution.
    auto* view = preview.findChild<TReportPreviewView*>("viewPage");
    // At 96 dpi, 89.9 mm is 89.9 × 96 / 25.4 ≈ 339.8 px. The view's width less 40 px must match it
    // within 1.5 px.
    EXPECT_NEAR(view->width() - 40, 89.9 * view->logicalDpiX() / 25.4, 1.5);
    trigger("actZoomIn");
    // One zoom-in step from 1 gives 1.25.
    EXPECT_NEAR(preview.Zoom(), 1.25, 1e-9);
    trigger("actFitPage");
    EXPECT_NE(preview.Zoom(), 1.25);

    // The PDF export takes "export", and the PNG export takes "page.png", in that order.
    Dialogs.FileNames = {Path("export"), Path("page.png")};
    trigger("actExportPdf");
    EXPECT_EQ(PdfPages(Path("export.pdf")), 3); // the extension added
    trigger("actExportPng");
    EXPECT_FALSE(QImage(Path("page.png")).isNull());

    // Buttons only as the template's options allow.
    Report.Model().PreviewOptions.AllowPrint = false;
    // A new preview is built after the option change, and it is this one that hides printing.
    TfrmReportPreview limited(Report, Dialogs);
    EXPECT_FALSE(limited.findChild<QAction*>("actPrint")->isVisible());
    EXPECT_TRUE(limited.findChild<QAction*>("actExportPdf")->isVisible());
}

TEST_F(ReportUi, ShowReportIsModalAndShowsNothingWithoutPages) {
    // ShowReport prepares the report itself, so changing Copies after SetUp takes effect. Zero
    // records give no pages, so only the notice appears and no window.
    Data.Copies = 0;
    ShowReport(Report, nullptr, &Dialogs);
    EXPECT_EQ(Dialogs.Messages, QStringList{"Yazdırılacak sayfa yok"});

    Data.Copies = 2;
    QString shown;
    // The single shot fires once ShowReport's modal loop runs. accept() ends that loop so
    // ShowReport returns; without it the test would block.
    QTimer::singleShot(0, [&] {
        if (auto* w = OpenWindow<TfrmReportPreview>()) {
            shown = w->findChild<QLabel*>("lblPage")->text().trimmed();
            w->accept();
        }
    });
    ShowReport(Report, nullptr, &Dialogs);
    EXPECT_EQ(shown, "1 / 2");
}

class ReportDesigner : public ReportUi {
protected:
    // Does not call ReportUi::SetUp, so the model stays that of a fresh report with no objects.
    void SetUp() override { Report.AddDataSet(&Data); } // a new, empty report

    // The centre of an object's sheet rectangle, mapped to canvas pixels at the current zoom.
    static QPoint Center(TfrmReportDesigner& d, const QString& name) {
        const auto placed = d.FindPlaced(name);
        return d.findChild<TDesignCanvas*>("canvas")->ToPixels(placed.SheetRect().center()).toPoint();
    }
};

TEST_F(ReportDesigner, AddMoveResizeUndoAndSave) {
    TfrmReportDesigner d(Report, Dialogs);
    d.show();
    auto* canvas = d.findChild<TDesignCanvas*>("canvas");
    // A new report: A4 portrait, 10 mm margins, Arial 13 px.
    EXPECT_EQ(d.Page().PaperWidth, 210);
    EXPECT_EQ(d.Page().MarginLeft, 10);
    EXPECT_EQ(d.Page().Font, (TFontStyle{"Arial", 13}));

    d.findChild<QAction*>("actAddText")->trigger();
    // The object added last becomes the selection.
    d.findChild<QAction*>("actAddBarcode")->trigger();
    ASSERT_EQ(d.Selection(), QStringList{"BarCode1"});
    ASSERT_NE(d.Model().FindObject("Memo1"), nullptr);
    // Moves only the selected barcode, 40 mm down.
    d.MoveSelection(0, 40); // out of Memo1's way

    // Move Memo1 by dragging it 10 mm right and 5 mm down: snapped to the grid.
    canvas->SetZoom(8);
    // At zoom 8, a tenth of a millimetre is several pixels, so the overshoot below is visible to
    // the snap.
    const QPoint start = Center(d, "Memo1");
    // 10.2 and 5.1 mm overshoot whole values. Snapping lands Memo1 on 15 and 10.
    const QPoint delta = (QPointF(10.2, 5.1) * canvas->Scale()).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    // The halfway move lets the canvas see a drag in progress before the release.
    QTest::mouseMove(canvas, start + delta / 2);
    QTest::mouseMove(canvas, start + delta);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, start + delta);
    auto* memo = d.Model().FindObject("Memo1");
    EXPECT_EQ(d.Selection(), QStringList{"Memo1"});
    EXPECT_DOUBLE_EQ(memo->Left, 15);
    EXPECT_DOUBLE_EQ(memo->Top, 10);

    // Resize by the bottom-right handle.
    const QPoint corner = canvas->ToPixels(d.FindPlaced("Memo1").SheetRect().bottomRight()).toPoint();
    // Pressing on the bottom-right corner grabs the handle, so the drag resizes instead of moving.
    QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
    QTest::mouseMove(canvas, corner + (QPointF(3, 2) * canvas->Scale()).toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, corner + (QPointF(3, 2) * canvas->Scale()).toPoint());
    memo = d.Model().FindObject("Memo1");
    // Width 20 + 3 = 23 and height grows by 2 to 7. The undo below confirms the width was 20
    // before.
    EXPECT_DOUBLE_EQ(memo->Width, 23);
    EXPECT_DOUBLE_EQ(memo->Height, 7);

    // Arrow keys: 0.1 mm, with Shift 1 mm.
    QTest::keyClick(canvas, Qt::Key_Right);
    // Right moves 0.1 mm (15 → 15.1); Shift+Down moves 1 mm (10 → 11).
    QTest::keyClick(canvas, Qt::Key_Down, Qt::ShiftModifier);
    memo = d.Model().FindObject("Memo1");
    EXPECT_DOUBLE_EQ(memo->Left, 15.1);
    EXPECT_DOUBLE_EQ(memo->Top, 11);

    // Undo three steps back to before the resize; redo one.
    d.findChild<QAction*>("actUndo")->trigger();
    d.findChild<QAction*>("actUndo")->trigger();
    d.findChild<QAction*>("actUndo")->trigger();
    // Undo reverses Shift+Down, then Right, then the resize. That leaves width 20 and left 15.
    memo = d.Model().FindObject("Memo1");
    EXPECT_DOUBLE_EQ(memo->Width, 20);
    EXPECT_DOUBLE_EQ(memo->Left, 15);
    d.findChild<QAction*>("actRedo")->trigger();
    EXPECT_DOUBLE_EQ(d.Model().FindObject("Memo1")->Width, 23);

    // The property panel writes through.
    auto* left = d.findChild<QDoubleSpinBox*>("prop_left");
    ASSERT_NE(left, nullptr) << d.Selection().join(",").toStdString();
    // setValue alone writes through to the model, with no separate apply step.
    left->setValue(12.5);
    EXPECT_DOUBLE_EQ(d.Model().FindObject("Memo1")->Left, 12.5);

    // A nameless report asks a name and adds ".fr3"; then Save writes there without asking.
    Dialogs.FileNames = {Path("RafYatayBarkod")};
    // The name typed has no extension, so ".fr3" is added.
    d.findChild<QAction*>("actSave")->trigger();
    EXPECT_EQ(Report.FileName(), Path("RafYatayBarkod.fr3"));
    EXPECT_FALSE(d.Modified());
    d.findChild<QAction*>("actDuplicate")->trigger();
    EXPECT_EQ(d.Selection(), QStringList{"Memo2"});
    // The report now has a file name, so this save writes there and the "save" question count
    // stays at 1.
    d.findChild<QAction*>("actSave")->trigger();
    EXPECT_EQ(Dialogs.Asked.count("save"), 1);
    TReport loaded;
    loaded.LoadFromFile(Path("RafYatayBarkod.fr3"));
    ASSERT_NE(loaded.Model().FindObject("Memo2"), nullptr);
    EXPECT_DOUBLE_EQ(loaded.Model().FindObject("Memo1")->Left, 12.5);
    EXPECT_EQ(loaded.Model().DataSets, QStringList{"DataEtiket"});

    // Save as asks again and writes the new file.
    Dialogs.FileNames = {Path("Kopya.fr3")};
    // The same model saved again gives a byte-identical file, and the report takes the new name.
    d.findChild<QAction*>("actSaveAs")->trigger();
    EXPECT_EQ(ReadFileBytes(Path("Kopya.fr3").toStdString()), ReadFileBytes(Path("RafYatayBarkod.fr3").toStdString()));
    EXPECT_EQ(Report.FileName(), Path("Kopya.fr3"));
}

TEST_F(ReportDesigner, SelectionDeleteAndLiveErrors) {
    TfrmReportDesigner d(Report, Dialogs);
    d.show();
    auto* canvas = d.findChild<TDesignCanvas*>("canvas");
    // AddObject returns the new name and selects the object, so each MoveSelection moves the
    // object just added.
    d.AddObject(TObjectKind::Text);
    d.MoveSelection(0, 20);
    d.AddObject(TObjectKind::Rectangle);
    d.AddObject(TObjectKind::Line);
    // The line is moved far away, outside the rubber band.
    d.MoveSelection(100, 100);
    // Rubber band from the sheet's corner over the first two only.
    const QPoint from = canvas->ToPixels({1, 1}).toPoint(), to = canvas->ToPixels({40, 40}).toPoint();
    // The band covers 1 to 40 mm. Memo1, moved 20 mm down, and Rect1 both lie inside it.
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    EXPECT_EQ(d.Selection(), (QStringList{"Memo1", "Rect1"}));
    // Shift-click adds.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, Center(d, "Line1"));
    // Shift-click adds Line1 to the existing two instead of replacing them.
    EXPECT_EQ(d.Selection().size(), 3);
    d.findChild<QAction*>("actDelete")->trigger();
    // All three objects are removed, leaving the page empty.
    EXPECT_TRUE(d.Model().Pages[0].Objects.empty());

    // A barcode that cannot print shows its error in the live view (drawn crossed out).
    const QString name = d.AddObject(TObjectKind::Barcode);
    // A fixed value this barcode rejects. LiveItem reports it through the error string.
    auto* barcode = static_cast<TBarcodeObject*>(d.Model().FindObject(name));
    barcode->Data = "8690000000001";
    QString error;
    d.LiveItem(d.FindPlaced(name), &error);
    EXPECT_TRUE(error.startsWith("Barkod basılamadı")) << error.toStdString();
    barcode->Data = "[DataEtiket.\"barkod\"]"; // the dataset's current value: fine
    error.clear();
    const auto item = d.LiveItem(d.FindPlaced(name), &error);
    EXPECT_TRUE(error.isEmpty());
    // Expanded from the dataset's current record, which Values supplies.
    EXPECT_EQ(static_cast<const TBarcodeObject&>(*item.Object).Data, "8690000000005");
}

TEST_F(ReportDesigner, ClosingWithChangesAsksAndAnUnreadableFileIsNeverOverwritten) {
    // A template that could not be read: the designer opens nameless.
    const std::string broken = "<velmar-report version=\"1\"><page";
    // A truncated template: the load below must fail.
    velmar::test::WriteFileBytes(Path("Bozuk.fr3").toStdString(), broken);
    EXPECT_THROW(Report.LoadFromFile(Path("Bozuk.fr3")), EReportError);
    {
        TfrmReportDesigner d(Report, Dialogs);
        d.show();
        d.AddObject(TObjectKind::Text);
        Dialogs.SaveAnswers = {TSaveAnswer::Cancel};
        // close() returns false when the close is refused, and the window stays open.
        EXPECT_FALSE(d.close()); // cancelled: stays open
        EXPECT_TRUE(d.isVisible());
        Dialogs.SaveAnswers = {TSaveAnswer::Save};
        Dialogs.FileNames = {""}; // the name dialog cancelled: still open, nothing written
        EXPECT_FALSE(d.close());
        Dialogs.SaveAnswers = {TSaveAnswer::Save};
        Dialogs.FileNames = {Path("Yeni.fr3")};
        // Saving under the name given lets the close go ahead. The unreadable file keeps its
        // bytes.
        EXPECT_TRUE(d.close());
    }
    EXPECT_EQ(ReadFileBytes(Path("Bozuk.fr3").toStdString()), broken);
    EXPECT_TRUE(QFileInfo::exists(Path("Yeni.fr3")));
    {
        TfrmReportDesigner d(Report, Dialogs);
        d.show();
        d.AddObject(TObjectKind::Line);
        Dialogs.SaveAnswers = {TSaveAnswer::Discard};
        EXPECT_TRUE(d.close());
        // Discard closes without writing the edits into the report's model.
        EXPECT_EQ(Report.Model().FindObject("Line1"), nullptr); // discarded
    }
    // All four queued answers were used: Cancel, Save, Save and Discard.
    EXPECT_TRUE(Dialogs.SaveAnswers.empty());
}

TEST_F(ReportDesigner, FieldsBandAndScriptCheck) {
    TfrmReportDesigner d(Report, Dialogs);
    d.show();
    // Page setup: a band on the report's dataset, through the panel.
    auto* band = d.findChild<QCheckBox*>("prop_band");
    ASSERT_NE(band, nullptr);
    // Turning the band on attaches it to the report's dataset.
    band->setChecked(true);
    ASSERT_TRUE(d.Page().Band.has_value());
    EXPECT_EQ(d.Page().Band->DataSet, "DataEtiket");
    // With this checked, new objects go into the band instead of onto the page.
    d.findChild<QCheckBox*>("chkIntoBand")->setChecked(true);
    const QString name = d.AddObject(TObjectKind::Text);
    ASSERT_EQ(d.Page().Band->Objects.size(), 1u);
    // A field double-clicked in the list goes into the selected text.
    auto* fields = d.findChild<QTreeWidget*>("lvFields");
    const auto found = fields->findItems("urun_adi", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    emit fields->itemDoubleClicked(found.front(), 0);
    // The reference is appended to the object's default text "Metin".
    EXPECT_EQ(static_cast<TTextObject*>(d.Model().FindObject(name))->Text, "Metin[DataEtiket.\"urun_adi\"]");
    QString error;
    // LiveItem expands against the current record, whose urun_adi is "Çay".
    EXPECT_EQ(static_cast<const TTextObject&>(*d.LiveItem(d.FindPlaced(name), &error).Object).Text, "MetinÇay");
    // The script's syntax check.
    d.findChild<QPlainTextEdit*>("edtScript")->setPlainText("function f( {");
    // The check result appears in the status label, with the parse error when it fails.
    d.findChild<QPushButton*>("btnCheckScript")->click();
    EXPECT_TRUE(d.findChild<QLabel*>("lblScriptStatus")->text().contains("SyntaxError"));
    d.findChild<QPlainTextEdit*>("edtScript")->setPlainText("function f(Sender) { Sender.visible = false; }");
    d.findChild<QPushButton*>("btnCheckScript")->click();
    EXPECT_EQ(d.findChild<QLabel*>("lblScriptStatus")->text(), "Sözdizimi doğru");
    // The script edits and added objects leave the designer modified.
    EXPECT_TRUE(d.Modified());
}

TEST_F(ReportDesigner, DesignReportIsModal) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* w = OpenWindow<TfrmReportDesigner>()) {
            opened = true;
            // Nothing changed, so closing asks no question; the empty Asked below confirms it.
            w->close(); // unchanged: closes without asking
        }
    });
    DesignReport(Report, nullptr, &Dialogs);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(Dialogs.Asked.isEmpty());
}

} // namespace
} // namespace velmar::report
