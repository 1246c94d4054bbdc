#pragma once
// The report object a program works with: it holds one template (loaded from a file or built in code),
// the datasets the program supplies, and the pages of the last preparation. The windows on top of it
// (preview, print, designer) live in report/ui.
#include "report/uReportModel.h"
#include "report/uReportPrepare.h"

#include <QString>

#include <vector>

namespace velmar::report {

class TReportDataSet;

// The text shown when a report has nothing to print.
inline const QString kNoPagesText = QStringLiteral("Yazdırılacak sayfa yok");

class TReport {
public:
    TReport();
    TReport(const TReport&) = delete;
    TReport& operator=(const TReport&) = delete;

    TReportModel& Model() { return FModel; }
    const TReportModel& Model() const { return FModel; }
    // The file the template was loaded from or last saved to; empty for a nameless report.
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& name) { FFileName = name; }

    // Empties the report: no pages, objects, dataset names or script, default options, no file name.
    void Clear();
    // Clears, then fills the report from `path`. A missing file leaves it empty and nameless without
    // error; a file that cannot be read or parsed throws EReportError and also leaves it empty and nameless.
    void LoadFromFile(const QString& path);
    // Writes the template atomically, keeping the previous file as `path`.bak, and takes `path` as its
    // name. Throws EReportError; the file is then unchanged.
    void SaveToFile(const QString& path);

    // Datasets are the program's: they must outlive the report. Loading does not remove them.
    void AddDataSet(TReportDataSet* dataSet);
    const std::vector<TReportDataSet*>& DataSets() const { return FDataSets; }
    TReportDataSet* FindDataSet(const QString& name) const;

    // The decimal separator of display formats whose object names none (the process's regional one).
    void SetDecimalSeparator(const QString& separator) { FDecimalSeparator = separator; }
    const QString& DecimalSeparator() const { return FDecimalSeparator; }

    // Builds the pages afresh from the template and the datasets; with `clearLastReport` earlier pages are
    // dropped first (they never accumulate). Throws EReportError; the prepared pages are then empty.
    void PrepareReport(bool clearLastReport = true);
    const std::vector<TPreparedPage>& PreparedPages() const { return FPages; }
    void ClearPreparedPages() { FPages.clear(); }

private:
    TReportModel FModel;
    QString FFileName;
    std::vector<TReportDataSet*> FDataSets;
    QString FDecimalSeparator;
    std::vector<TPreparedPage> FPages;
};

} // namespace velmar::report
