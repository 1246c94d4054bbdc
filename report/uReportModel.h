#pragma once
// The report model: pages in millimetres (kept to 0.01 mm), the objects on them, at most one data band
// per page, the report's script and its print and preview options. Plain values with one owner each: the
// report owns its pages, a page owns its objects and its band, the band owns the objects inside it.
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::report {

// Every failure of the engine: loading, saving, preparing, printing. The message is the text shown to
// the user.
class EReportError : public std::runtime_error {
public:
    explicit EReportError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};

// Font sizes are given as the templates give them: pixels at 96 dots per inch (13 px = 9.75 pt).
struct TFontStyle {
    QString Name = "Arial";
    double SizePx = 13;
    bool Bold = false;
    bool Italic = false;
    QColor Color = Qt::black;
    bool operator==(const TFontStyle&) const = default;
};

enum class TObjectKind { Text, Picture, Barcode, Line, Rectangle };
enum class THAlign { Left, Center, Right };
enum class TVAlign { Top, Center, Bottom };
enum class TBarcodeType { EAN13, EAN8, GS1_128, CODE128 };

// "EAN13", "EAN8", "GS1_128", "CODE128": the names used in files and scripts.
QString BarcodeTypeName(TBarcodeType type);
std::optional<TBarcodeType> BarcodeTypeFromName(const QString& name);
QString ObjectKindName(TObjectKind kind);

// One printable object. Left and top are measured from the page's printable area (inside the margins) or,
// inside a band, from the band's top-left corner. Width and height may be negative only for lines.
class TReportObject {
public:
    virtual ~TReportObject() = default;
    virtual TObjectKind Kind() const = 0;
    virtual std::unique_ptr<TReportObject> Clone() const = 0;

    QString Name;
    double Left = 0, Top = 0, Width = 20, Height = 5;
    bool Visible = true;
    // Name of a script function run before the object prints (empty: none).
    QString OnBeforePrint;

protected:
    TReportObject() = default;
    TReportObject(const TReportObject&) = default;
    TReportObject& operator=(const TReportObject&) = default;
};

class TTextObject : public TReportObject {
public:
    TObjectKind Kind() const override { return TObjectKind::Text; }
    std::unique_ptr<TReportObject> Clone() const override { return std::make_unique<TTextObject>(*this); }

    // Literal text with [DataSet."field"] / [DataSet.field] references.
    QString Text;
    TFontStyle Font;
    THAlign HAlign = THAlign::Left;
    TVAlign VAlign = TVAlign::Top;
    bool WordWrap = true;
    bool AutoHeight = false; // the height follows the wrapped text
    bool AutoWidth = false;  // the width follows the text, growing away from the alignment edge
    // "%W.Dn" (grouped) or "%W.Df" applied to every field value that reads as a number; empty: none.
    QString DisplayFormat;
    // Decimal separator of the display format; empty: the regional one.
    QString DecimalSeparator;
};

class TPictureObject : public TReportObject {
public:
    TObjectKind Kind() const override { return TObjectKind::Picture; }
    std::unique_ptr<TReportObject> Clone() const override { return std::make_unique<TPictureObject>(*this); }

    // The PNG as stored in the file (kept byte for byte so saving gives the same file) and its image.
    QByteArray Png;
    QImage Image;
    bool KeepAspect = false; // false: stretched into the frame
};

class TBarcodeObject : public TReportObject {
public:
    TObjectKind Kind() const override { return TObjectKind::Barcode; }
    std::unique_ptr<TReportObject> Clone() const override { return std::make_unique<TBarcodeObject>(*this); }

    QString Data; // may hold [DataSet."field"] references
    TBarcodeType Type = TBarcodeType::CODE128;
    bool ShowText = true;
    TFontStyle Font{"Arial", 12};
    QColor Color = Qt::black;
    double Ratio = 2; // wide-to-narrow ratio, kept for symbologies with two bar widths
    double Zoom = 1;  // module = Zoom / 96 inch
    int Rotation = 0; // 0, 90, 180, 270
    bool AutoWidth = true;
};

// A line from (Left, Top) to (Left + Width, Top + Height).
class TLineObject : public TReportObject {
public:
    TObjectKind Kind() const override { return TObjectKind::Line; }
    std::unique_ptr<TReportObject> Clone() const override { return std::make_unique<TLineObject>(*this); }

    QColor Color = Qt::black;
    double LineWidth = 0.26; // mm (one pixel at 96 dpi)
};

class TRectObject : public TReportObject {
public:
    TObjectKind Kind() const override { return TObjectKind::Rectangle; }
    std::unique_ptr<TReportObject> Clone() const override { return std::make_unique<TRectObject>(*this); }

    QColor FrameColor = Qt::black;
    double FrameWidth = 0.26; // mm; 0: no frame
    QColor FillColor = Qt::transparent;
};

using TObjectList = std::vector<std::unique_ptr<TReportObject>>;

// A band printed once per record of its dataset, instances stacked downwards.
struct TDataBand {
    double Top = 0; // from the top of the printable area
    double Height = 10;
    QString DataSet;
    TObjectList Objects;

    TDataBand() = default;
    TDataBand(const TDataBand& other);
    TDataBand& operator=(const TDataBand& other);
    TDataBand(TDataBand&&) noexcept = default;
    TDataBand& operator=(TDataBand&&) noexcept = default;
};

enum class TPaperKind { A4, Custom };
enum class TOrientation { Portrait, Landscape };

struct TReportPage {
    QString Name = "Page1";
    TPaperKind Paper = TPaperKind::A4;
    double PaperWidth = 210, PaperHeight = 297; // as given; landscape swaps them
    TOrientation Orientation = TOrientation::Portrait;
    double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
    TFontStyle Font;
    TObjectList Objects;
    std::optional<TDataBand> Band;

    TReportPage() = default;
    TReportPage(const TReportPage& other);
    TReportPage& operator=(const TReportPage& other);
    TReportPage(TReportPage&&) noexcept = default;
    TReportPage& operator=(TReportPage&&) noexcept = default;

    // The sheet as it prints, landscape applied.
    double SheetWidth() const { return Orientation == TOrientation::Landscape ? PaperHeight : PaperWidth; }
    double SheetHeight() const { return Orientation == TOrientation::Landscape ? PaperWidth : PaperHeight; }
};

struct TPrintOptions {
    bool ShowDialog = true;
    QString Printer; // empty: the default printer
    int Copies = 1;
    bool operator==(const TPrintOptions&) const = default;
};

struct TPreviewOptions {
    bool AllowPrint = true;
    bool AllowExport = true;
    bool Maximized = true;
    bool Modal = true;
    bool operator==(const TPreviewOptions&) const = default;
};

// What a template file holds. Copyable (the designer's undo keeps copies).
struct TReportModel {
    std::vector<TReportPage> Pages;
    QString Script;
    TPrintOptions PrintOptions;
    TPreviewOptions PreviewOptions;
    QStringList DataSets; // names of the datasets the report uses

    // Every object of every page and band, in file order.
    std::vector<TReportObject*> AllObjects() const;
    TReportObject* FindObject(const QString& name) const;
    // "Memo1", "Memo2", … : the first free name with the prefix.
    QString UniqueName(const QString& prefix) const;
};

// A new report as the designer makes it: one A4 portrait page, 10 mm margins, Arial 13 px.
TReportModel NewReportModel();

} // namespace velmar::report
