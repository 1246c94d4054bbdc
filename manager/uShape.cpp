/*
 * Draws a status circle: a fixed square widget whose antialiased ellipse is filled with the
 * current color, repainted only when SetColor receives a different color.
 */
#include "manager/uShape.h"

#include <QPainter>

namespace velmar::manager {

TShape::TShape(const QString& objectName, const QColor& color, int diameter, QWidget* parent)
    : QWidget(parent), FColor(color) {
    setObjectName(objectName);
    setFixedSize(diameter, diameter);
}

void TShape::SetColor(const QColor& color) {
    if (color == FColor) return;
    FColor = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    painter.setBrush(FColor);
    // The half-pixel inset keeps the 1-pixel outline inside the widget rather than clipped at its
    // edges.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace velmar::manager
