#pragma once
// The backup tool's own question and result dialog: a coloured header with a drawn icon and a title, a
// message, an optional detail line and up to three buttons with Turkish captions. The window puts every
// question through the three functions below, which show it through the dialog seam (qt/uDialogSeam.h):
// tests answer it with TDialogAnswer::Click("btnYes"), Key(Qt::Key_Escape) or CloseBox(), and read its
// title, message, detail, type and buttons from the recorded TShownDialog.
#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QWidget;

namespace velmar::backuptool {

enum TConfirmType { ctInfo, ctWarning, ctDanger, ctQuestion };

class TfrmConfirm : public QDialog {
    Q_OBJECT
public:
    // Modal results of the three buttons (the close box gives mrCancel, Esc gives mrNo).
    enum TModalResult { mrNone = 0, mrCancel = 2, mrYes = 6, mrNo = 7 };

    explicit TfrmConfirm(QWidget* parent = nullptr);

    TConfirmType ConfirmType() const { return FConfirmType; }
    // Sets the header colour of a known type and redraws the icon.
    void SetConfirmType(TConfirmType value);

    // The texts as given; the labels show CR LF as one line break.
    const QString& Title() const { return FTitle; }
    const QString& Message() const { return FMessage; }
    const QString& Detail() const { return FDetail; }
    void SetTitle(const QString& text);
    // The message label is `height` pixels high: 110 without a detail line, 75 with one.
    void SetMessage(const QString& text, int height);
    // Shows the detail line, or hides it for an empty text.
    void SetDetail(const QString& text);
    // The first two buttons as a centred pair, captioned "Evet" and "Hayır" or with two given texts; the
    // third button hidden.
    void ArrangePair(const QStringList& captions = {});
    // The first three texts on the three buttons, spread evenly.
    void ArrangeThree(const QStringList& captions);

protected:
    void keyPressEvent(QKeyEvent* event) override; // FormKeyPress
    void reject() override;                        // the close box

private slots:
    void btnYesClick();
    void btnNoClick();
    void btnCancelClick();

private:
    TConfirmType FConfirmType = ctQuestion;
    QString FTitle, FMessage, FDetail;
    QWidget* pnlTop;
    QLabel* imgIcon;
    QLabel* lblTitle;
    QWidget* pnlContent;
    QLabel* lblMessage;
    QLabel* lblDetail;
    QWidget* pnlButtons;
    QPushButton* btnYes;
    QPushButton* btnNo;
    QPushButton* btnCancel;

    void DrawIcon();
};

// Yes or no: true only when answered with "Evet".
bool TurkceOnay(const QString& Baslik, const QString& Mesaj, TConfirmType Tip);
// Yes or no with a detail line under the message (hidden when Detay is empty).
bool TurkceOnayDetay(const QString& Baslik, const QString& Mesaj, const QString& Detay, TConfirmType Tip);
// A choice among up to three options: 0, 1 or 2 for the first, second or third button (Esc counts as the
// second, the close box as the third), -1 otherwise.
int TurkceSecim(const QString& Baslik, const QString& Mesaj, const QStringList& Secenekler);
// The box for an error that escaped a handler; the program goes on afterwards.
void ShowErrorBox(const QString& Message);

} // namespace velmar::backuptool
