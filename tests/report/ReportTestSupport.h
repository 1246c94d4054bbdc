#pragma once
// Helpers for the report tests: templates built in code, a dataset that counts its records like the
// label window's, and the outside readers (zbarimg, pdfinfo, pdftotext) that check what was drawn.
#include "report/uReportDataSet.h"
#include "report/uReportModel.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmar::report::test {

// The label window's nine fields, in their order.
const QStringList& LabelFields();

// A page of the given size with no margins, holding nothing yet.
TReportPage LabelPage(double width, double height);
TTextObject* AddText(TObjectList& objects, const QString& name, const QString& text, double left = 0, double top = 0,
                     double width = 40, double height = 6);
TBarcodeObject* AddBarcode(TObjectList& objects, const QString& name, TBarcodeType type, const QString& data,
                           double left = 5, double top = 3, double height = 15);
// The shelf label of the label window's built-in design, without its two pictures; with `band` its
// objects sit in a band of the page's size on "DataEtiket", one label per record.
TReportModel ShelfLabelModel(bool band = false);

// A dataset "DataEtiket" as the label window supplies it: `copies` records, each with `values` (by field),
// counting the calls it gets.
class TCountingDataSet : public TUserDataSet {
public:
    TCountingDataSet(int copies, std::vector<std::pair<QString, QString>> values = {});
    int Copies = 0;
    int RecordIndex = 0;
    int FirstCalls = 0, NextCalls = 0, EofCalls = 0;
    std::vector<std::pair<QString, QString>> Values;
    // Values per record (index → field → value) override `Values` when set.
    std::vector<std::vector<std::pair<QString, QString>>> PerRecord;
};

struct TDecodedSymbol {
    QString Type, Modifiers, Data;
};
// Every symbol zbarimg finds in the image.
std::vector<TDecodedSymbol> DecodeImage(const QImage& image);

// Runs a program, giving its exit code and standard output (standard error appended when asked).
int RunProgram(const QString& program, const QStringList& arguments, QString* output, QString* errors = nullptr);

} // namespace velmar::report::test
