/*
 * Builds report templates in code, supplies a DataEtiket dataset whose navigation handlers count
 * their calls, and runs outside programs to read back what was drawn. LabelPage, AddText and
 * AddBarcode assemble pages, and ShelfLabelModel combines them into the shelf label with its
 * barcode script. TCountingDataSet answers First, Prior, Next, Eof and field requests from a
 * shared RecordIndex, picking a PerRecord row or the common Values. DecodeImage saves a PNG, runs
 * zbarimg on it through RunProgram and parses the XML printed.
 */
#include "tests/report/ReportTestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

namespace velmar::report::test {

const QStringList& LabelFields() {
    // A function-local static, so every call returns the same list in the dataset's field order.
    static const QStringList fields{"firma_adi", "urun_adi", "barkod", "fiyat",       "birim_fiyat",
                                    "birim",     "kdv_text", "mensei", "fiyat_tarihi"};
    return fields;
}

TReportPage LabelPage(double width, double height) {
    TReportPage page;
    page.Paper = TPaperKind::Custom;
    page.PaperWidth = width;
    page.PaperHeight = height;
    // With zero margins, object coordinates are sheet coordinates.
    page.MarginLeft = page.MarginTop = page.MarginRight = page.MarginBottom = 0;
    return page;
}

TTextObject* AddText(TObjectList& objects, const QString& name, const QString& text, double left, double top,
                     double width, double height) {
    auto object = std::make_unique<TTextObject>();
    object->Name = name;
    object->Text = text;
    object->Left = left;
    object->Top = top;
    object->Width = width;
    object->Height = height;
    objects.push_back(std::move(object));
    // Returns the object now owned by the list, taken from back() right after the push, so callers
    // can set further fields after adding it.
    return static_cast<TTextObject*>(objects.back().get());
}

TBarcodeObject* AddBarcode(TObjectList& objects, const QString& name, TBarcodeType type, const QString& data,
                           double left, double top, double height) {
    auto object = std::make_unique<TBarcodeObject>();
    object->Name = name;
    object->Type = type;
    object->Data = data;
    object->Left = left;
    object->Top = top;
    // Width is not assigned, so the barcode keeps the width TBarcodeObject starts with unless the
    // caller sets it.
    object->Height = height;
    objects.push_back(std::move(object));
    return static_cast<TBarcodeObject*>(objects.back().get());
}

TReportModel ShelfLabelModel(bool band) {
    TReportModel model;
    model.DataSets << "DataEtiket";
    TReportPage page = LabelPage(89.9, 30);
    page.Font = {"Arial Black", 13};
    auto* name = AddText(page.Objects, "Memo2", "[DataEtiket.\"urun_adi\"]", 0, 1, 56, 18);
    name->Font = {"Arial", 19, true};
    name->AutoHeight = true;
    auto* price = AddText(page.Objects, "Memo3", "[DataEtiket.\"fiyat\"]", 58.06, -0.97, 26, 9);
    price->Font = {"Arial", 32, true};
    price->HAlign = THAlign::Right;
    price->DisplayFormat = "%2.2n";
    price->DecimalSeparator = ",";
    price->AutoWidth = true;
    AddText(page.Objects, "Memo5", "Kdv Dahildir", 58, 8.32, 25, 5)->AutoWidth = true;
    AddText(page.Objects, "Memo7", "B.Fiyatı :", 58, 12.79, 10, 4)->Font = {"Arial", 11};
    auto* unit = AddText(page.Objects, "BarkodBirimFiyat", "[DataEtiket.\"birim_fiyat\"]", 70.97, 12.79, 12, 4);
    unit->Font = {"Arial", 11};
    unit->DisplayFormat = "%2.2n";
    auto* barcode = AddBarcode(page.Objects, "BarCode1", TBarcodeType::EAN13, "[DataEtiket.\"barkod\"]", 59, 18.94);
    barcode->Width = 27.52;
    barcode->Height = 10.14;
    barcode->OnBeforePrint = "BarCode1OnBeforePrint";
    if (band) {
        page.Band.emplace();
        page.Band->Height = 30;
        page.Band->DataSet = "DataEtiket";
        // All objects move into the band. The clear() leaves page.Objects empty, because a
        // moved-from vector's contents are not specified.
        page.Band->Objects = std::move(page.Objects);
        page.Objects.clear();
    }
    model.Pages.push_back(std::move(page));
    // The barcode type comes from the data length: 13 gives EAN13, 8 gives EAN8, and any other
    // length gives GS1_128.
    model.Script = R"(function BarCode1OnBeforePrint(Sender) {
  var n = DataEtiket.barkod.length;
  BarCode1.barcodeType = n == 13 ? "EAN13" : n == 8 ? "EAN8" : "GS1_128";
}
)";
    return model;
}

TCountingDataSet::TCountingDataSet(int copies, std::vector<std::pair<QString, QString>> values)
    : TUserDataSet("DataEtiket", LabelFields()), Copies(copies), Values(std::move(values)) {
    // The label window's handlers: First and Prior restart, Next counts, Eof compares signed.
    OnFirst = [this] {
        ++FirstCalls;
        // First rewinds to record 0 and counts toward FirstCalls.
        RecordIndex = 0;
    };
    // Prior shares the same handler, so a Prior also rewinds to 0 and counts in FirstCalls.
    OnPrior = OnFirst;
    OnNext = [this] {
        ++NextCalls;
        ++RecordIndex;
    };
    OnCheckEOF = [this] {
        ++EofCalls;
        // The comparison is signed, so Copies of 0 or less ends the data before any record.
        return RecordIndex >= Copies;
    };
    OnGetValue = [this](const QString& field) {
        // Uses the PerRecord row while RecordIndex lies inside it, and otherwise Values. With
        // PerRecord empty, every record shares Values.
        const auto& values = size_t(RecordIndex) < PerRecord.size() ? PerRecord[size_t(RecordIndex)] : Values;
        for (const auto& [name, value] : values)
            if (name == field) return value;
        // A field not in the chosen list comes back as an empty string.
        return QString();
    };
}

int RunProgram(const QString& program, const QStringList& arguments, QString* output, QString* errors) {
    QProcess process;
    process.start(program, arguments);
    // Waits up to 10 s for the start and 60 s for the finish, and throws on either timeout.
    if (!process.waitForStarted(10000)) throw std::runtime_error("cannot start " + program.toStdString());
    if (!process.waitForFinished(60000)) throw std::runtime_error(program.toStdString() + " did not finish");
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
    if (errors) *errors = QString::fromUtf8(process.readAllStandardError());
    // A crash yields −1 instead of an exit code, so callers can tell it from a normal non-zero
    // exit.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::vector<TDecodedSymbol> DecodeImage(const QImage& image) {
    // The temporary directory and its PNG are removed when the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath("label.png");
    if (!image.save(path, "PNG")) throw std::runtime_error("cannot write the image for zbarimg");
    QString xml;
    // The exit code is ignored. An image with no symbol gives output without matches, hence an
    // empty vector.
    RunProgram("zbarimg", {"-q", "--xml", path}, &xml);
    std::vector<TDecodedSymbol> symbols;
    // Lazy with dot-all, so a match stops at the first "]]>" even when the data spans lines.
    static const QRegularExpression symbol(R"(<symbol ([^>]*)><data><!\[CDATA\[(.*?)\]\]></data>)",
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression type("type='([^']*)'"), modifiers("modifiers='([^']*)'");
    for (auto it = symbol.globalMatch(xml); it.hasNext();) {
        const auto m = it.next();
        const QString attributes = m.captured(1);
        // An attribute zbarimg did not print leaves Type or Modifiers empty.
        symbols.push_back({type.match(attributes).captured(1), modifiers.match(attributes).captured(1), m.captured(2)});
    }
    return symbols;
}

} // namespace velmar::report::test
