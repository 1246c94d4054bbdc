#include "qt/uDialogSeam.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPrintDialog>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <optional>

namespace velmar::qt {

namespace {

struct TSeamState {
    bool Enabled = false;
    std::deque<TDialogAnswer> Answers;
    std::vector<TShownDialog> Shown;
};

// The one seam of the process; touched on the UI thread only.
TSeamState& Seam() {
    static TSeamState state;
    return state;
}

std::optional<TDialogAnswer> TakeAnswer() {
    TSeamState& seam = Seam();
    if (seam.Answers.empty()) return std::nullopt;
    TDialogAnswer answer = seam.Answers.front();
    seam.Answers.pop_front();
    return answer;
}

TShownDialog Describe(const QDialog& dialog, const TDescribeDialog& describe) {
    TShownDialog shown;
    shown.ObjectName = dialog.objectName();
    shown.WindowTitle = dialog.windowTitle();
    if (const auto* box = qobject_cast<const QMessageBox*>(&dialog)) {
        shown.Kind = TDialogKind::MessageBox;
        shown.Message = box->text();
        shown.Detail = box->informativeText();
        shown.Type = int(box->icon());
    }
    // The visible buttons, left to right as the user sees them.
    std::vector<std::pair<int, QString>> buttons;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&dialog))
            buttons.emplace_back(button->mapTo(&dialog, QPoint(0, 0)).x(), button->text());
    std::stable_sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [left, caption] : buttons) {
        shown.Buttons << caption;
        shown.ButtonLefts.push_back(left);
    }
    if (describe) describe(dialog, shown);
    return shown;
}

void Press(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// Applies `answer` to the shown dialog the way the user would; false when it does not fit the dialog.
bool Apply(QDialog& dialog, const TDialogAnswer& answer) {
    using K = TDialogAnswer::TKind;
    switch (answer.Kind()) {
    case K::Click:
        if (auto* button = dialog.findChild<QAbstractButton*>(answer.Text()); button && button->isVisibleTo(&dialog)) {
            button->click();
            return true;
        }
        return false;
    case K::Button:
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            if (QAbstractButton* button = box->button(QMessageBox::StandardButton(answer.Value()))) {
                button->click();
                return true;
            }
        return false;
    case K::Key:
        // Keys go where the user's keys would: to the widget that has the focus.
        Press(dialog.focusWidget() ? dialog.focusWidget() : &dialog, answer.Value());
        return true;
    case K::CloseBox:
        dialog.close();
        return true;
    case K::Accept:
        dialog.accept();
        return true;
    case K::Reject:
        dialog.reject();
        return true;
    case K::Choose:
        return false;
    }
    return false;
}

// Records a dialog that is not shown (choosers, print dialogs) and returns the answer it gets, if any.
std::optional<TDialogAnswer> RecordUnshown(TShownDialog shown) {
    std::optional<TDialogAnswer> answer = TakeAnswer();
    shown.Answered = answer.has_value();
    Seam().Shown.push_back(std::move(shown));
    return answer;
}

QString Chooser(TDialogKind kind, const QString& title, const QString& start, const QString& filter) {
    TShownDialog shown;
    shown.Kind = kind;
    shown.WindowTitle = title;
    shown.Start = start;
    shown.Filter = filter;
    const auto answer = RecordUnshown(std::move(shown));
    return answer && answer->Kind() == TDialogAnswer::TKind::Choose ? answer->Text() : QString();
}

} // namespace

void TDialogSeam::Enable() {
    Seam() = TSeamState{};
    Seam().Enabled = true;
}

void TDialogSeam::Disable() {
    Seam() = TSeamState{};
}

bool TDialogSeam::Enabled() {
    return Seam().Enabled;
}

void TDialogSeam::SetNextAnswer(const TDialogAnswer& answer) {
    Seam().Answers.push_back(answer);
}

int TDialogSeam::PendingAnswers() {
    return int(Seam().Answers.size());
}

std::vector<TShownDialog> TDialogSeam::TakeShown() {
    return std::exchange(Seam().Shown, {});
}

int ExecModal(QDialog& dialog, const TDescribeDialog& describe) {
    if (Seam().Enabled) {
        // Runs inside exec, once the dialog shows.
        QTimer::singleShot(0, &dialog, [&dialog, describe] {
            // Recorded before the answer is applied: an answer may open the next dialog.
            const std::size_t at = Seam().Shown.size();
            Seam().Shown.push_back(Describe(dialog, describe));
            const std::optional<TDialogAnswer> answer = TakeAnswer();
            const bool answered = answer && Apply(dialog, *answer);
            if (at < Seam().Shown.size()) Seam().Shown[at].Answered = answered;
            if (!answered && dialog.isVisible()) dialog.close();
            // An answer that did not close the dialog (a key it ignores) must not leave a test waiting.
            if (dialog.isVisible()) dialog.done(0);
        });
    }
    return dialog.exec();
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    ExecModal(box);
    // The close box and Esc give the escape button; a box closed otherwise gives none.
    QAbstractButton* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

QString ChooseFolder(QWidget* parent, const QString& title, const QString& start, QFileDialog::Options options) {
    if (Seam().Enabled) return Chooser(TDialogKind::Folder, title, start, {});
    return QFileDialog::getExistingDirectory(parent, title, start, options | QFileDialog::ShowDirsOnly);
}

QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    if (Seam().Enabled) return Chooser(TDialogKind::OpenFile, title, start, filter);
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    if (Seam().Enabled) return Chooser(TDialogKind::SaveFile, title, start, filter);
    return QFileDialog::getSaveFileName(parent, title, start, filter);
}

bool ExecPrintDialog(QPrintDialog& dialog) {
    if (Seam().Enabled) {
        TShownDialog shown;
        shown.Kind = TDialogKind::Print;
        shown.ObjectName = dialog.objectName();
        shown.WindowTitle = dialog.windowTitle();
        const auto answer = RecordUnshown(std::move(shown));
        return answer && answer->Kind() == TDialogAnswer::TKind::Accept;
    }
    return dialog.exec() == QDialog::Accepted;
}

} // namespace velmar::qt
