#pragma once
// The built-in shelf label: the model of a template bound to "DataEtiket", with two script rules (the
// barcode type by the value's length and form, the "Yerli" badge), and the two pictures it carries,
// drawn here. No widgets; drawing text needs a QGuiApplication.
#include "report/uReportModel.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace velmar::dedidu {

inline const QString kLabelDataSet = QStringLiteral("DataEtiket");

// The dataset's nine fields, in their order.
const QStringList& LabelFields();

// The design as the window's report starts with: 89.9 × 30 mm, no margins, every object on the page.
report::TReportModel BuiltInLabelModel();
// The same objects in a band on "DataEtiket" one label high: one label per record, a page each.
report::TReportModel LabelTemplateModel();

// The Turkish lira sign, black on transparent, 2000 × 2675.
QImage LiraSignImage();
// The black-and-white "YERLİ ÜRETİM" badge with a handshake, 900 × 387.
QImage YerliBadgeImage();

} // namespace velmar::dedidu
