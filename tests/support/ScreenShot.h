#pragma once
// The README's screenshots: a window's area of the screen, as a person would see it (run under Xvfb).
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <cstdio>

namespace velmar::test {

// Saves `window` as it stands on the screen to `file` (the widget's own painting when the screen gives
// nothing) and says so on standard error. False when nothing could be saved.
inline bool ShootWindow(QWidget& window, const QString& file) {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QRect area = window.frameGeometry();
    QPixmap shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull()) shot = window.grab();
    const bool ok = !shot.isNull() && shot.save(file);
    std::fprintf(stderr, "%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(file), shot.width(), shot.height());
    return ok;
}

inline bool ShootWindow(QWidget* window, const QString& file) {
    return window && ShootWindow(*window, file);
}

} // namespace velmar::test
