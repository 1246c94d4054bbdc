/*
 * Builds the built-in label as a report model in code: a custom page of fixed size whose text,
 * picture and barcode objects take their values from DataEtiket fields through
 * [DataEtiket."field"] expressions. The page also carries a script that sets the barcode type and
 * the badge's visibility before each print. LabelTemplateModel starts from the same model and
 * moves its objects into a band bound to the dataset, so they repeat once per record. The two
 * pictures are painted with QPainter at fixed pixel sizes, and each is kept both as an image and
 * as PNG bytes.
 */
#include "dedidu/uLabelDesign.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace velmar::dedidu {

using namespace velmar::report;

namespace {

// Length 13: EAN-13, 8: EAN-8 (characters, not UTF-16 units). Any other length is GS1-128 only when the
// value is GS1 element data ("(01)…" or "[01]…"): zint refuses GS1-128 without AIs, and a leading FNC1
// would make scanners read plain digits as AIs; plain Code 128 otherwise.
const QString kScript = QStringLiteral(R"(function BarCode1OnBeforePrint(Sender) {
  var code = String(DataEtiket.barkod);
  var n = Array.from(code).length;
  if (n == 13) BarCode1.barcodeType = "EAN13";
  else if (n == 8) BarCode1.barcodeType = "EAN8";
  else if (/^(\(\d{2,4}\)[^()]+)+$/.test(code) || /^(\[\d{2,4}\][^\[\]]+)+$/.test(code))
    BarCode1.barcodeType = "GS1_128";
  else BarCode1.barcodeType = "CODE128";
}

function PictureYerliOnBeforePrint(Sender) {
  PictureYerli.visible = DataEtiket.mensei === "Yerli";
}
)");

// The list takes ownership, and the pointer it returns stays valid while the list holds the
// object. Each object lives on the heap, so a later push_back that moves the unique_ptrs does not
// move it.
template <class T>
T* Add(TObjectList& objects, const QString& name, double left, double top, double width, double height) {
    auto object = std::make_unique<T>();
    object->Name = name;
    object->Left = left;
    object->Top = top;
    object->Width = width;
    object->Height = height;
    T* raw = object.get();
    objects.push_back(std::move(object));
    return raw;
}

TTextObject* AddText(TObjectList& objects, const QString& name, const QString& text, double left, double top,
                     double width, double height, TFontStyle font) {
    auto* object = Add<TTextObject>(objects, name, left, top, width, height);
    object->Text = text;
    object->Font = std::move(font);
    return object;
}

void AddPicture(TObjectList& objects, const QString& name, double left, double top, double width, double height,
                const QImage& image) {
    auto* picture = Add<TPictureObject>(objects, name, left, top, width, height);
    picture->Image = image;
    // Fills the object's Png bytes as well as its Image.
    QBuffer buffer(&picture->Png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
}

} // namespace

const QStringList& LabelFields() {
    // Lists the same nine names in the same order as TLabelJob::TextKeys.
    static const QStringList fields{"firma_adi", "urun_adi", "barkod", "fiyat",       "birim_fiyat",
                                    "birim",     "kdv_text", "mensei", "fiyat_tarihi"};
    return fields;
}

TReportModel BuiltInLabelModel() {
    TReportModel model;
    model.DataSets << kLabelDataSet;
    TReportPage page;
    page.Paper = TPaperKind::Custom;
    page.PaperWidth = 89.9;
    page.PaperHeight = 30;
    page.Orientation = TOrientation::Portrait;
    page.MarginLeft = page.MarginTop = page.MarginRight = page.MarginBottom = 0;
    page.Font = {"Arial Black", 13};
    TObjectList& objects = page.Objects;

    // AutoHeight lets a long product name grow the text downwards instead of clipping it.
    AddText(objects, "Memo2", R"([DataEtiket."urun_adi"])", 0, 1, 56, 18, {"Arial", 19, true})->AutoHeight = true;
    // A top of -0.97 places the large price slightly above the page edge.
    auto* price = AddText(objects, "Memo3", R"([DataEtiket."fiyat"])", 58.06, -0.97, 26, 9, {"Arial", 32, true});
    price->HAlign = THAlign::Right;
    price->DisplayFormat = "%2.2n";
    price->DecimalSeparator = ",";
    price->AutoWidth = true;
    AddPicture(objects, "PictureTLSimge", 84.32, 2, 4, 5, LiraSignImage());
    AddText(objects, "Memo5", "Kdv Dahildir", 58, 8.32, 25, 5, {"Arial", 13})->AutoWidth = true;
    AddText(objects, "Memo7", "B.Fiyatı :", 58, 12.79, 10, 4, {"Arial", 11});
    AddText(objects, "BarkodBirimFiyat", R"([DataEtiket."birim_fiyat"])", 70.97, 12.79, 12, 4, {"Arial", 11})
        ->DisplayFormat = "%2.2n";
    // EAN13 is only the starting type: BarCode1OnBeforePrint sets the type for every value before
    // it prints.
    auto* barcode = Add<TBarcodeObject>(objects, "BarCode1", 59, 18.94, 27.52, 10.14);
    barcode->Data = R"([DataEtiket."barkod"])";
    barcode->Type = TBarcodeType::EAN13;
    barcode->ShowText = true;
    barcode->Font = {"Arial", 12};
    barcode->Color = Qt::black;
    barcode->Ratio = 2;
    barcode->Zoom = 1;
    barcode->Rotation = 0;
    barcode->AutoWidth = true;
    barcode->OnBeforePrint = "BarCode1OnBeforePrint";
    AddPicture(objects, "PictureYerli", 40, 21.21, 17, 8, YerliBadgeImage());
    // objects.back() is the badge picture added on the line above, so its visibility follows the
    // script rule.
    objects.back()->OnBeforePrint = "PictureYerliOnBeforePrint";

    model.Pages.push_back(std::move(page));
    model.Script = kScript;
    return model;
}

TReportModel LabelTemplateModel() {
    TReportModel model = BuiltInLabelModel();
    TReportPage& page = model.Pages.front();
    page.Band.emplace();
    page.Band->Top = 0;
    // One band is as high as the paper, so each record fills a page of its own.
    page.Band->Height = page.PaperHeight;
    page.Band->DataSet = kLabelDataSet;
    // After the move, clear makes sure the objects sit only in the band and are not also placed on
    // the page.
    page.Band->Objects = std::move(page.Objects);
    page.Objects.clear();
    return model;
}

QImage LiraSignImage() {
    // A large canvas keeps the shape sharp when the picture is scaled down into its 4 × 5 box on
    // the label.
    QImage image(2000, 2675, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The 300-pixel pen with round caps and joins draws the strokes; nothing is filled.
    p.setPen(QPen(Qt::black, 300, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The stem, bending to the right at its foot and up into the bowl.
    QPainterPath stem;
    stem.moveTo(700, 250);
    stem.lineTo(700, 2350);
    stem.cubicTo(1350, 2400, 1800, 1950, 1800, 1350);
    p.drawPath(stem);
    // The two rising bars across the stem.
    p.drawLine(QLineF(250, 1350, 1350, 900));
    p.drawLine(QLineF(250, 1850, 1350, 1400));
    return image;
}

QImage YerliBadgeImage() {
    QImage image(900, 387, QImage::Format_ARGB32);
    // Filled white rather than transparent, unlike the lira sign.
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 14));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(10, 10, 880, 367), 40, 40);

    // The handshake: two sleeves meeting at clasped hands.
    p.setPen(QPen(Qt::black, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::black);
    // The left and the right sleeve are mirrored about x = 180.
    p.drawPolygon(QPolygonF({QPointF(40, 150), QPointF(110, 120), QPointF(140, 200), QPointF(70, 230)}));
    p.drawPolygon(QPolygonF({QPointF(320, 150), QPointF(250, 120), QPointF(220, 200), QPointF(290, 230)}));
    p.setBrush(Qt::white);
    QPainterPath hands;
    hands.moveTo(120, 140);
    hands.cubicTo(170, 100, 210, 110, 240, 140);
    hands.cubicTo(260, 170, 250, 230, 200, 260);
    hands.cubicTo(170, 280, 140, 250, 130, 215);
    hands.closeSubpath();
    p.drawPath(hands);
    for (int i = 0; i < 4; ++i) // the fingers of the upper hand
        p.drawLine(QLineF(150 + i * 22, 190 + i * 12, 205 + i * 12, 160 + i * 10));

    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(104);
    p.setFont(font);
    p.setPen(Qt::black);
    // The two words sit in stacked boxes from y 40 to 190 and from y 195 to 345, to the right of
    // the handshake.
    p.drawText(QRectF(345, 40, 530, 150), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("YERLİ"));
    p.drawText(QRectF(345, 195, 530, 150), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ÜRETİM"));
    return image;
}

} // namespace velmar::dedidu
