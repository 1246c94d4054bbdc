#pragma once
// The backup tool's windows are drawn in one family; sizes and colours come from qt/uLook.h.
#include "qt/uLook.h"

namespace velmar::backuptool {

using qt::FillBackground;
using qt::SetTextColor;

inline QFont UiFont(int pixels, QFont::Weight weight = QFont::Normal) {
    return qt::PixelFont(QStringLiteral("Segoe UI"), pixels, weight);
}

} // namespace velmar::backuptool
