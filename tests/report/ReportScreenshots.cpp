// Screenshots of the report windows for the README (run it under Xvfb):
//   ReportScreenshots OUT_DIR
// Saves OUT_DIR/report-designer.png (the designer on a sample shelf label, its barcode selected) and
// OUT_DIR/report-preview.png (the preview of three labels).
#include "report/ui/uReportDesigner.h"
#include "report/ui/uReportDialogs.h"
#include "report/ui/uReportPreview.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/ScreenShot.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using namespace velmar::report;
using namespace velmar::report::test;

namespace {

// A picture drawn here, stored as PNG with alpha like the template's own pictures.
std::unique_ptr<TPictureObject> Picture(const QString& name, const QString& text, QSize size, double left, double top,
                                        double width, double height, bool framed) {
    // ARGB32 filled transparent, so only the drawn text and frame are opaque.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block, so painting has ended before the image is copied
        // into the object and encoded.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A framed badge gets a rounded border inset 8 px, with a pen one twentieth of the height:
        // 387 / 20 ≈ 19 px for the badge.
        if (framed)
            p.setPen(QPen(Qt::black, size.height() / 20.0)),
                p.drawRoundedRect(image.rect().adjusted(8, 8, -8, -8), 20, 20);
        // Font size follows the image height. The framed badge gets 387 / 5.5 ≈ 70, and the lone
        // symbol gets 535 / 1.3 ≈ 412 so it fills its picture.
        QFont font("DejaVu Sans", size.height() / (framed ? 5.5 : 1.3), QFont::Bold);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignCenter, text);
    }
    auto picture = std::make_unique<TPictureObject>();
    picture->Name = name;
    picture->Left = left;
    picture->Top = top;
    picture->Width = width;
    picture->Height = height;
    // Image holds the drawn picture, and Png receives the same picture encoded as PNG bytes
    // through the buffer.
    picture->Image = image;
    QBuffer buffer(&picture->Png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return picture;
}

TReportModel SampleLabel() {
    // The banded shelf label, so the preview shows one label per record.
    TReportModel model = ShelfLabelModel(true);
    auto& objects = model.Pages[0].Band->Objects;
    objects.push_back(Picture("PictureTLSimge", "₺", {400, 535}, 84.32, 2, 4, 5, false));
    auto badge = Picture("PictureYerli", "YERLİ ÜRETİM", {900, 387}, 40, 21.21, 17, 8, true);
    badge->OnBeforePrint = "PictureYerliOnBeforePrint";
    objects.push_back(std::move(badge));
    // Appended with +=, so the BarCode1 handler from ShelfLabelModel stays. Visibility is set both
    // ways on every record rather than only hidden.
    model.Script += R"(function PictureYerliOnBeforePrint(Sender) {
  PictureYerli.visible = DataEtiket.mensei == "Yerli";
}
)";
    return model;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Exit code 2 means wrong usage, 1 means a screenshot failed, and 0 means both were saved.
    if (argc != 2) {
        std::fprintf(stderr, "usage: ReportScreenshots OUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The barcodes are 13, 8 and 13 characters long, so the script picks EAN13, EAN8 and EAN13.
    // The second record's mensei is not "Yerli", so its badge is hidden.
    TCountingDataSet data(3);
    data.PerRecord = {{{"urun_adi", "Çaykur Rize Turist Çay 1000 g"},
                       {"fiyat", "219.9"},
                       {"birim_fiyat", "219,90"},
                       {"barkod", "8690000000005"},
                       {"mensei", "Yerli"}},
                      {{"urun_adi", "Ülker Çikolatalı Gofret 36 g"},
                       {"fiyat", "12.5"},
                       {"birim_fiyat", "347,22"},
                       {"barkod", "12345670"},
                       {"mensei", "İthal"}},
                      {{"urun_adi", "Pınar Süzme Peynir 500 g"},
                       {"fiyat", "1249"},
                       {"birim_fiyat", "2.498,00"},
                       {"barkod", "8690000001002"},
                       {"mensei", "Yerli"}}};
    TReport report;
    report.AddDataSet(&data);
    report.Model() = SampleLabel();
    report.SetFileName("/opt/VelmarPay/Rapor/etiket/RafYatayBarkod.fr3");
    TQtReportDialogs dialogs;
    bool ok = true;
    {
        // The designer lives in its own block and is destroyed before the preview opens.
        TfrmReportDesigner designer(report, dialogs);
        designer.resize(1280, 760);
        designer.move(0, 0);
        designer.show();
        designer.findChild<TDesignCanvas*>("canvas")->SetZoom(5);
        designer.SetSelection({"BarCode1"});
        // ShootWindow is evaluated before "&& ok", so a failed first shot never skips the second.
        ok = velmar::test::ShootWindow(designer, out + "/report-designer.png") && ok;
    }
    {
        // The preview shows prepared pages, so the report is prepared here. The designer needed no
        // preparation.
        report.PrepareReport();
        TfrmReportPreview preview(report, dialogs);
        preview.resize(1000, 560);
        preview.move(0, 0);
        preview.show();
        preview.SetZoom(2.5);
        preview.GoToPage(0);
        ok = velmar::test::ShootWindow(preview, out + "/report-preview.png") && ok;
    }
    return ok ? 0 : 1;
}
