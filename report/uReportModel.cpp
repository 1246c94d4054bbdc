/*
 * Deep-copies bands and pages by cloning each object through its virtual Clone, converts barcode
 * types and object kinds to and from their names, and searches the whole model for objects.
 * AllObjects walks the pages in order, each page's own objects before its band's objects.
 * FindObject and UniqueName both build on it, so every name query rescans the full model. The
 * pointers it returns stay owned by the model.
 */
#include "report/uReportModel.h"

namespace velmar::report {

namespace {

// A vector of unique_ptr cannot be copied, so each object is cloned through Clone to get a new
// object of the same concrete class.
TObjectList CloneAll(const TObjectList& objects) {
    TObjectList copy;
    copy.reserve(objects.size());
    for (const auto& o : objects)
        copy.push_back(o->Clone());
    return copy;
}

// One table serves both directions, so a type written by name reads back as the same type.
constexpr struct {
    TBarcodeType Type;
    const char* Name;
} kBarcodeNames[] = {{TBarcodeType::EAN13, "EAN13"},
                     {TBarcodeType::EAN8, "EAN8"},
                     {TBarcodeType::GS1_128, "GS1_128"},
                     {TBarcodeType::CODE128, "CODE128"}};

} // namespace

QString BarcodeTypeName(TBarcodeType type) {
    for (const auto& n : kBarcodeNames)
        if (n.Type == type) return n.Name;
    return {};
}

std::optional<TBarcodeType> BarcodeTypeFromName(const QString& name) {
    for (const auto& n : kBarcodeNames)
        if (name == n.Name) return n.Type;
    // The match is exact and case-sensitive: "ean13" gives nullopt.
    return std::nullopt;
}

QString ObjectKindName(TObjectKind kind) {
    switch (kind) {
    case TObjectKind::Text:
        return "text";
    case TObjectKind::Picture:
        return "picture";
    case TObjectKind::Barcode:
        return "barcode";
    case TObjectKind::Line:
        return "line";
    case TObjectKind::Rectangle:
        return "rectangle";
    }
    return {};
}

TDataBand::TDataBand(const TDataBand& other)
    : Top(other.Top), Height(other.Height), DataSet(other.DataSet), Objects(CloneAll(other.Objects)) {}

TDataBand& TDataBand::operator=(const TDataBand& other) {
    // The deep copy is built first and then moved in, so a throwing Clone leaves *this unchanged.
    if (this != &other) *this = TDataBand(other);
    return *this;
}

TReportPage::TReportPage(const TReportPage& other)
    : Name(other.Name), Paper(other.Paper), PaperWidth(other.PaperWidth), PaperHeight(other.PaperHeight),
      Orientation(other.Orientation), MarginLeft(other.MarginLeft), MarginTop(other.MarginTop),
      MarginRight(other.MarginRight), MarginBottom(other.MarginBottom), Font(other.Font),
      Objects(CloneAll(other.Objects)), Band(other.Band) {}

TReportPage& TReportPage::operator=(const TReportPage& other) {
    if (this != &other) *this = TReportPage(other);
    return *this;
}

std::vector<TReportObject*> TReportModel::AllObjects() const {
    std::vector<TReportObject*> all;
    for (const auto& page : Pages) {
        for (const auto& o : page.Objects)
            all.push_back(o.get());
        if (page.Band)
            for (const auto& o : page.Band->Objects)
                all.push_back(o.get());
    }
    return all;
}

// Returns the first match in AllObjects order, or null.
TReportObject* TReportModel::FindObject(const QString& name) const {
    for (auto* o : AllObjects())
        if (o->Name == name) return o;
    return nullptr;
}

// Counts up from 1 and fills gaps: with only "Memo2" present, "Memo1" is returned; with "Memo1"
// and "Memo2", "Memo3".
QString TReportModel::UniqueName(const QString& prefix) const {
    for (int i = 1;; ++i) {
        const QString name = prefix + QString::number(i);
        if (!FindObject(name)) return name;
    }
}

TReportModel NewReportModel() {
    TReportModel model;
    model.Pages.emplace_back();
    return model;
}

} // namespace velmar::report
