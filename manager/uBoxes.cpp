/*
 * Shows a modal message box with the manager's title and Turkish button captions, and returns the
 * standard button that ended it.
 */
#include "manager/uBoxes.h"

#include "qt/uDialogSeam.h"

#include <QAbstractButton>

#include <utility>

namespace velmar::manager {

QMessageBox::StandardButton ManagerBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                       QMessageBox::StandardButtons buttons) {
    QString shown = text;
    // Both "\r\n" and "\n" in the text end up as a single newline.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, QStringLiteral("VelmarServer Manager"), shown, buttons, parent);
    const std::pair<QMessageBox::StandardButton, QString> captions[] = {{QMessageBox::Ok, QStringLiteral("Tamam")},
                                                                        {QMessageBox::Yes, QStringLiteral("Evet")},
                                                                        {QMessageBox::No, QStringLiteral("Hayır")},
                                                                        {QMessageBox::Cancel, QStringLiteral("İptal")}};
    // Only buttons present in the box are renamed; box.button gives null for any not in `buttons`.
    for (const auto& [button, caption] : captions)
        if (QAbstractButton* b = box.button(button)) b->setText(caption);
    qt::ExecModal(box);
    // The close box and Esc give the escape button (Cancel, or No); a box closed otherwise gives none.
    QAbstractButton* clicked = box.clickedButton();
    // NoButton tells the caller that no listed button closed the box.
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

} // namespace velmar::manager
