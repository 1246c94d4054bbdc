/*
 * Builds fonts sized in pixels, and sets a widget's background or text colour by copying its
 * palette, changing one colour role and applying the palette again.
 */
#include "qt/uLook.h"

#include <QPalette>
#include <QWidget>

namespace velmar::qt {

QFont PixelFont(const QString& family, int pixels, QFont::Weight weight) {
    QFont font{family};
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

void FillBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without auto-fill, the Window colour set above is not painted behind the widget.
    widget->setAutoFillBackground(true);
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace velmar::qt
