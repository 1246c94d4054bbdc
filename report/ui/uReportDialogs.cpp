/*
 * Implements the plain Qt dialog layer: each method either builds the dialog and runs it through a
 * seam function or hands the call straight to one, then turns the user's action into the
 * interface's return value.
 */
#include "report/ui/uReportDialogs.h"

#include "qt/uDialogSeam.h"

#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>

namespace velmar::report {

// Every dialog goes through the program-wide seam, so one seam answers all of a program's dialogs in
// its tests; with the seam off each behaves as the plain Qt dialog.

bool TQtReportDialogs::ExecPrintDialog(QPrinter& printer, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    return qt::ExecPrintDialog(dialog);
}

// No starting directory is passed, so where the chooser opens is left to the seam.
QString TQtReportDialogs::GetOpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    return qt::ChooseOpenFile(parent, caption, QString(), filter);
}

QString TQtReportDialogs::GetSaveFileName(QWidget* parent, const QString& caption, const QString& suggestion,
                                          const QString& filter) {
    return qt::ChooseSaveFile(parent, caption, suggestion, filter);
}

TSaveAnswer TQtReportDialogs::AskSaveChanges(QWidget* parent, const QString& text) {
    // The box starts with no standard buttons, so only the three added below can answer; their
    // object names let tests find and press each one.
    QMessageBox box(QMessageBox::Question, "VelmarPay", text, QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton("Kaydet", QMessageBox::AcceptRole);
    save->setObjectName("btnKaydet");
    QPushButton* discard = box.addButton("Kaydetme", QMessageBox::DestructiveRole);
    discard->setObjectName("btnKaydetme");
    box.addButton("Vazgeç", QMessageBox::RejectRole)->setObjectName("btnVazgec");
    box.setObjectName("dlgSaveChanges");
    qt::ExecModal(box);
    // Any other outcome, whether the Vazgeç button or closing the box, falls through to Cancel.
    if (box.clickedButton() == save) return TSaveAnswer::Save;
    if (box.clickedButton() == discard) return TSaveAnswer::Discard;
    return TSaveAnswer::Cancel;
}

void TQtReportDialogs::ShowMessage(QWidget* parent, const QString& text) {
    qt::ShowMessageBox(parent, QMessageBox::NoIcon, "VelmarPay", text, QMessageBox::Ok);
}

} // namespace velmar::report
