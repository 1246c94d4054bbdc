#pragma once
// The manager's message boxes: titled "VelmarServer Manager", Turkish button captions, "\r\n" as a line
// break; shown through the dialog seam.
#include <QMessageBox>

namespace velmar::manager {

QMessageBox::StandardButton ManagerBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok);

} // namespace velmar::manager
