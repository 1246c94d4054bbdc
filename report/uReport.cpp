/*
 * Holds one report template, pointers to the caller's datasets, and the pages of the last
 * preparation. LoadFromFile and SaveToFile pass the model through ReadReportXml and
 * WriteReportXml, with size checks and a backup of the previous file. PrepareReport hands the
 * model, datasets and decimal separator to PreparePages and appends the result under a page limit.
 * Clear resets the model, file name and pages but keeps the datasets.
 */
#include "report/uReport.h"

#include "report/uReportDataSet.h"
#include "report/uReportFile.h"
#include "shared/uJsonText.h"
#include "shared/uRegional.h"

#include <QFile>
#include <QFileInfo>

namespace velmar::report {

// Taken once from the process's regional formats; SetDecimalSeparator replaces it later.
TReport::TReport() : FDecimalSeparator(QString::fromStdString(TRegionalFormats::Process().DecimalSeparator)) {}

void TReport::Clear() {
    FModel = TReportModel{};
    FFileName.clear();
    FPages.clear();
}

void TReport::LoadFromFile(const QString& path) {
    Clear();
    // Clear has already run, so a missing file leaves the report empty and nameless without an
    // error.
    if (!QFileInfo::exists(path)) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EReportError(QString("Rapor dosyası okunamadı: %1: %2").arg(path, file.errorString()));
    // Checked before readAll, so an oversized file is never read into memory.
    if (file.size() > kMaxReportFileBytes)
        throw EReportError(QString("Rapor dosyası okunamadı: %1: dosya çok büyük").arg(path));
    const QByteArray bytes = file.readAll();
    FModel = ReadReportXml(bytes, path);
    FFileName = path;
}

void TReport::SaveToFile(const QString& path) {
    const QByteArray bytes = WriteReportXml(FModel);
    try {
        const std::filesystem::path target = path.toStdString();
        QFile old(path);
        if (old.exists()) {
            if (!old.open(QIODevice::ReadOnly))
                throw EReportError(QString("Rapor dosyası kaydedilemedi: %1: %2").arg(path, old.errorString()));
            const QByteArray previous = old.readAll();
            // The old content goes to path.bak first; if that write throws, the target file is
            // left untouched.
            WriteFileAtomic(target.string() + ".bak", std::string_view(previous.constData(), previous.size()));
        }
        WriteFileAtomic(target, std::string_view(bytes.constData(), bytes.size()));
    } catch (const EReportError&) {
        throw;
    } catch (const std::exception& e) {
        throw EReportError(QString("Rapor dosyası kaydedilemedi: %1").arg(QString::fromStdString(e.what())));
    }
    FFileName = path;
}

void TReport::AddDataSet(TReportDataSet* dataSet) {
    // A second dataset with a name already added is ignored, so the first one keeps the name.
    if (dataSet && !FindDataSet(dataSet->Name())) FDataSets.push_back(dataSet);
}

TReportDataSet* TReport::FindDataSet(const QString& name) const {
    for (auto* d : FDataSets)
        if (d->Name() == name) return d;
    return nullptr;
}

void TReport::PrepareReport(bool clearLastReport) {
    if (clearLastReport) FPages.clear();
    auto pages = PreparePages(FModel, FDataSets, FDecimalSeparator);
    // The limit counts pages kept from earlier runs too. With clearLastReport false, kept pages
    // plus new ones must stay within kMaxPreparedPages.
    if (FPages.size() + pages.size() > size_t(kMaxPreparedPages)) {
        FPages.clear();
        throw EReportError(QString("Rapor %1 sayfayı aşıyor, hazırlama durduruldu").arg(kMaxPreparedPages));
    }
    for (auto& page : pages)
        FPages.push_back(std::move(page));
}

} // namespace velmar::report
