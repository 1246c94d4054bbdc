#pragma once
// Fonts and colours set the way the programs' designs give them: fonts in pixels of a named family, flat
// background fills, text colours. A window keeps its family in one constant and builds from it:
//
//     const QString kFamily = QStringLiteral("Segoe UI");
//     title->setFont(PixelFont(kFamily, 18, QFont::DemiBold));
//     FillBackground(panel, QColor(0x34, 0x49, 0x5E));
//     SetTextColor(title, Qt::white);
#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace velmar::qt {

// `family` at `pixels` pixels (not points, so the size holds on every screen) and `weight`.
QFont PixelFont(const QString& family, int pixels, QFont::Weight weight = QFont::Normal);

// Fills the widget's background with `color` (the widget paints its own background from then on).
void FillBackground(QWidget* widget, const QColor& color);

// The colour of the widget's text (labels and other window-text roles).
void SetTextColor(QWidget* widget, const QColor& color);

} // namespace velmar::qt
