#include "report/ui/uReportDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>

namespace velmar::report {

bool TQtReportDialogs::ExecPrintDialog(QPrinter& printer, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

QString TQtReportDialogs::GetOpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString TQtReportDialogs::GetSaveFileName(QWidget* parent, const QString& caption, const QString& suggestion,
                                          const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, suggestion, filter);
}

TSaveAnswer TQtReportDialogs::AskSaveChanges(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, "VelmarPay", text, QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton("Kaydet", QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton("Kaydetme", QMessageBox::DestructiveRole);
    box.addButton("Vazgeç", QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == save) return TSaveAnswer::Save;
    if (box.clickedButton() == discard) return TSaveAnswer::Discard;
    return TSaveAnswer::Cancel;
}

void TQtReportDialogs::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, "VelmarPay", text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace velmar::report
