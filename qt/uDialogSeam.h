#pragma once
// Every modal question a program asks goes through this seam: its own modal windows, message boxes,
// folder and file choosers and print dialogs. In the program they behave as usual. A test enables the
// seam and queues answers with SetNextAnswer (as KeePassXC's MessageBox::setNextAnswer); then nothing
// blocks: each modal window is shown and answered through its real buttons and keys as soon as it
// shows, file, folder and print dialogs are not shown at all, and each is recorded for the test to read.
//
// A window uses the functions below instead of QDialog::exec and the QFileDialog/QMessageBox statics:
//
//     if (ShowMessageBox(this, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No)
//         == QMessageBox::Yes) ...
//     const QString folder = ChooseFolder(this, QStringLiteral("Klasör Seçin"), start);
//     TMyDialog dialog(this);
//     if (ExecModal(dialog) == QDialog::Accepted) ...
//
// and a test:
//
//     TDialogSeam::Enable();
//     TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
//     TDialogSeam::SetNextAnswer(TDialogAnswer::Choose("/tmp/x"));
//     QTest::mouseClick(button, Qt::LeftButton);
//     const auto shown = TDialogSeam::TakeShown(); // what was asked, in order
//
// Thread safety: the window's (UI) thread only.
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QPrintDialog;
class QWidget;

namespace velmar::qt {

enum class TDialogKind { Modal, MessageBox, Folder, OpenFile, SaveFile, Print };

// What a test does to the next dialog.
class TDialogAnswer {
public:
    enum class TKind { Click, Button, Key, CloseBox, Accept, Reject, Choose };

    // Clicks the dialog's button of that object name.
    static TDialogAnswer Click(const QString& objectName) { return {TKind::Click, objectName, 0}; }
    // Clicks the message box's standard button.
    static TDialogAnswer Button(QMessageBox::StandardButton button) { return {TKind::Button, {}, int(button)}; }
    // Presses the key in the widget that has the focus, as the user's key would reach it.
    static TDialogAnswer Key(Qt::Key key) { return {TKind::Key, {}, int(key)}; }
    // The window's close box.
    static TDialogAnswer CloseBox() { return {TKind::CloseBox, {}, 0}; }
    // Accepts or rejects the dialog (a print dialog's "Print" and "Cancel").
    static TDialogAnswer Accept() { return {TKind::Accept, {}, 0}; }
    static TDialogAnswer Reject() { return {TKind::Reject, {}, 0}; }
    // The folder or file a chooser returns.
    static TDialogAnswer Choose(const QString& path) { return {TKind::Choose, path, 0}; }

    TKind Kind() const { return FKind; }
    const QString& Text() const { return FText; }
    int Value() const { return FValue; }
    bool operator==(const TDialogAnswer&) const = default;

private:
    TDialogAnswer(TKind kind, QString text, int value) : FKind(kind), FText(std::move(text)), FValue(value) {}
    TKind FKind;
    QString FText;
    int FValue;
};

// A dialog as it was shown.
struct TShownDialog {
    TDialogKind Kind = TDialogKind::Modal;
    QString ObjectName;  // of the dialog window
    QString WindowTitle; // the title bar's text
    QString Title;       // a heading inside the window (own windows that have one)
    QString Message;     // message box text, or an own window's message
    QString Detail;      // message box informative text, or an own window's detail line (empty when hidden)
    int Type = -1;       // message box icon, or an own window's kind of question
    QStringList Buttons; // captions of the visible buttons, left to right
    std::vector<int> ButtonLefts;
    QString Start;         // start folder or file of a chooser
    QString Filter;        // name filter of a file chooser
    bool Answered = false; // false: no answer was queued (the dialog was closed with its close box)
};

// Fills what a program's own dialog shows beyond the window title and buttons.
using TDescribeDialog = std::function<void(const QDialog&, TShownDialog&)>;

class TDialogSeam {
public:
    // Enables the seam with no answers queued and nothing recorded; Disable clears it again.
    static void Enable();
    static void Disable();
    static bool Enabled();
    static void SetNextAnswer(const TDialogAnswer& answer);
    static int PendingAnswers();
    // The dialogs shown since the last call, oldest first.
    static std::vector<TShownDialog> TakeShown();
};

// Shows `dialog` modally and returns its result. With the seam enabled the next queued answer is applied
// as soon as it shows (an answer that leaves it open, or none, closes it: result 0).
int ExecModal(QDialog& dialog, const TDescribeDialog& describe = {});

// A message box with the given buttons; returns the button chosen (the escape button for the close box).
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Folder and file choosers of the platform; each returns an empty text when cancelled. `options` of the
// folder chooser (Qt's dialog, read-only: QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly).
QString ChooseFolder(QWidget* parent, const QString& title, const QString& start,
                     QFileDialog::Options options = QFileDialog::ShowDirsOnly);
QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& start, const QString& filter);
QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& start, const QString& filter);

// The print dialog; true when the user chose to print (its printer then holds the choices made).
bool ExecPrintDialog(QPrintDialog& dialog);

} // namespace velmar::qt
