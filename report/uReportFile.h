#pragma once
// The template file: XML of our own in UTF-8 under <velmar-report version="1">. Every attribute is
// written every time in a fixed order, numbers with "." whatever the locale, pictures as base64 PNG and
// the script as CDATA, so loading and saving a file we wrote gives the same bytes.
#include "report/uReportModel.h"

#include <QByteArray>
#include <QString>

namespace velmar::report {

inline constexpr int kReportFileVersion = 1;
// Bounds that keep a hostile file from exhausting memory.
inline constexpr qint64 kMaxReportFileBytes = 64 * 1024 * 1024;
inline constexpr qint64 kMaxPicturePixels = 40'000'000;

QByteArray WriteReportXml(const TReportModel& model);

// Parses a template. Malformed, foreign or newer files, a DTD, a name used twice, a band on a dataset
// the report does not list and pictures beyond the bounds throw EReportError with `fileName`, line and
// column.
TReportModel ReadReportXml(const QByteArray& bytes, const QString& fileName);

} // namespace velmar::report
