/*
 * Builds a fixed-size modal question dialog from three stacked panels (a coloured header with icon
 * and title, the message and detail texts, a button row) and shows it through the dialog seam.
 * Callers use this order: set the title, message and detail, then the type, then arrange the
 * buttons, then show. The type must be set before the icon is drawn, because the icon copies the
 * header's colour. Each button ends the dialog with its own TModalResult: Esc gives mrNo and the
 * close box gives mrCancel. AskYesNo and TurkceSecim turn that result into a bool or an index.
 */
#include "backup_tool/uConfirm.h"
#include "backup_tool/uLook.h"
#include "qt/uDialogSeam.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace velmar::backuptool {

namespace {

// Button geometry shared by the constructor and both Arrange methods; kButtonTop is the y offset
// inside pnlButtons.
constexpr int kButtonWidth = 140;
constexpr int kButtonHeight = 42;
constexpr int kButtonTop = 18;

struct TTypeLook {
    QColor Header;
    QString Icon;
    // Horizontal offset of the glyph inside the 50 by 50 icon bitmap, set separately for each
    // glyph.
    int IconLeft;
};

// Fills look for the four enumerators and returns true; any other value leaves look unset and
// returns false, so callers keep the current header colour and draw no glyph.
bool LookOf(TConfirmType type, TTypeLook& look) {
    switch (type) {
    case ctInfo:
        look = {QColor(0x1A, 0xBC, 0x9C), QStringLiteral("i"), 18};
        return true;
    case ctWarning:
        look = {QColor(0x13, 0x9D, 0xC1), QStringLiteral("!"), 16};
        return true;
    case ctDanger:
        look = {QColor(0x3C, 0x4C, 0xE7), QStringLiteral("!"), 16};
        return true;
    case ctQuestion:
        look = {QColor(0x34, 0x98, 0xDB), QStringLiteral("?"), 14};
        return true;
    }
    return false;
}

// What the seam records of the dialog beyond its buttons: the texts as given and the type.
void Describe(const QDialog& shownDialog, qt::TShownDialog& shown) {
    // The cast holds because Describe is only handed to ExecModal together with a TfrmConfirm, in
    // ShowModal below.
    const auto& dialog = static_cast<const TfrmConfirm&>(shownDialog);
    shown.Title = dialog.Title();
    shown.Message = dialog.Message();
    // The detail is recorded only while its label is visible; SetDetail hides the label for empty
    // text.
    if (!dialog.findChild<QLabel*>(QStringLiteral("lblDetail"))->isHidden()) shown.Detail = dialog.Detail();
    shown.Type = dialog.ConfirmType();
}

// Callers compare the returned int against TfrmConfirm::TModalResult values.
int ShowModal(TfrmConfirm& dialog) {
    return qt::ExecModal(dialog, Describe);
}

} // namespace

TfrmConfirm::TfrmConfirm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmConfirm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Onay"));
    // The 300 pixel height is the sum of the three panels below: header 75, content 150, buttons
    // 75, placed at y 0, 75 and 225.
    setFixedSize(580, 300);
    setFont(UiFont(12));
    FillBackground(this, Qt::white);

    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setGeometry(0, 0, 580, 75);
    imgIcon = new QLabel(pnlTop);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(18, 13, 50, 50);
    // Scaled contents keep the 50 by 50 pixmap from DrawIcon filling the 50 by 50 label.
    imgIcon->setScaledContents(true);
    lblTitle = new QLabel(QStringLiteral("Onay Gerekiyor"), pnlTop);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(85, 12, 480, 50);
    lblTitle->setFont(UiFont(22, QFont::DemiBold));
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblTitle->setWordWrap(true);
    SetTextColor(lblTitle, Qt::white);

    pnlContent = new QWidget(this);
    pnlContent->setObjectName(QStringLiteral("pnlContent"));
    pnlContent->setGeometry(0, 75, 580, 150);
    FillBackground(pnlContent, Qt::white);
    lblMessage = new QLabel(pnlContent);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setGeometry(30, 25, 520, 75);
    lblMessage->setFont(UiFont(15));
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMessage->setWordWrap(true);
    SetTextColor(lblMessage, Qt::black);
    lblDetail = new QLabel(pnlContent);
    lblDetail->setObjectName(QStringLiteral("lblDetail"));
    // Placed to sit under a 75-high message (25 + 75 = 100). With the 110 height used when there
    // is no detail, the two would overlap, but the detail is then hidden.
    lblDetail->setGeometry(30, 105, 520, 40);
    lblDetail->setFont(UiFont(12));
    lblDetail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDetail->setWordWrap(true);
    SetTextColor(lblDetail, QColor(0x80, 0x80, 0x80));

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setGeometry(0, 225, 580, 75);
    FillBackground(pnlButtons, QColor(0xEC, 0xF4, 0xF1));
    auto makeButton = [this](const char* name, const QString& caption, int left) {
        auto* button = new QPushButton(caption, pnlButtons);
        button->setObjectName(QLatin1String(name));
        button->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
        button->setFont(UiFont(15, QFont::DemiBold));
        button->setCursor(Qt::PointingHandCursor);
        // Enter always answers with the first button, whichever button has the focus.
        button->setAutoDefault(false);
        return button;
    };
    // The default x positions 60, 220 and 380 are 160 apart; ArrangePair or ArrangeThree move the
    // buttons.
    btnYes = makeButton("btnYes", QStringLiteral("Evet"), 60);
    btnNo = makeButton("btnNo", QStringLiteral("Hayır"), 220);
    btnCancel = makeButton("btnCancel", QStringLiteral("İptal"), 380);
    btnCancel->hide();
    btnYes->setDefault(true);
    connect(btnYes, &QPushButton::clicked, this, &TfrmConfirm::btnYesClick);
    connect(btnNo, &QPushButton::clicked, this, &TfrmConfirm::btnNoClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfirm::btnCancelClick);

    // The creation handler's type, without redrawing; the first SetConfirmType draws.
    FConfirmType = ctQuestion;
    // Same colour LookOf gives ctQuestion. No icon is drawn until SetConfirmType runs.
    FillBackground(pnlTop, QColor(0x34, 0x98, 0xDB));
}

void TfrmConfirm::SetConfirmType(TConfirmType value) {
    FConfirmType = value;
    // The header must be filled before DrawIcon, which reads the header's window colour for the
    // bitmap background.
    if (TTypeLook look; LookOf(value, look)) FillBackground(pnlTop, look.Header);
    DrawIcon();
}

void TfrmConfirm::DrawIcon() {
    QPixmap bitmap(50, 50);
    // For an unknown type the result is a plain square in the header colour.
    bitmap.fill(pnlTop->palette().color(QPalette::Window));
    if (TTypeLook look; LookOf(FConfirmType, look)) {
        QPainter painter(&bitmap);
        QFont font(QStringLiteral("Segoe UI"));
        font.setPointSize(28);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(look.IconLeft, 5, 50, 50), Qt::AlignLeft | Qt::AlignTop, look.Icon);
    }
    imgIcon->setPixmap(bitmap);
}

namespace {

QString Shown(QString text) {
    // text is a copy, so the stored F fields keep their CR LF pairs and only the label shows
    // single line breaks.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

void TfrmConfirm::SetTitle(const QString& text) {
    FTitle = text;
    lblTitle->setText(Shown(text));
}

void TfrmConfirm::SetMessage(const QString& text, int height) {
    FMessage = text;
    lblMessage->setText(Shown(text));
    // Only the height changes; the width stays 520.
    lblMessage->resize(lblMessage->width(), height);
}

void TfrmConfirm::SetDetail(const QString& text) {
    FDetail = text;
    lblDetail->setText(Shown(text));
    lblDetail->setVisible(!text.isEmpty());
}

void TfrmConfirm::ArrangePair(const QStringList& captions) {
    if (captions.size() == 2) {
        btnYes->setText(captions[0]);
        btnNo->setText(captions[1]);
    }
    // With the panel width of 580, half is 290, so Yes lands at x 125 and No at x 315. That leaves
    // a 50 pixel gap centred on 290.
    const int half = pnlButtons->width() / 2;
    btnYes->move(half - kButtonWidth - 25, kButtonTop);
    btnNo->move(half + 25, kButtonTop);
    btnCancel->hide();
}

void TfrmConfirm::ArrangeThree(const QStringList& captions) {
    // (580 - 420 - 60) / 2 = 50, so the buttons sit at x 50, 220 and 390, with 30 pixel gaps and a
    // 50 pixel margin on each side.
    const int left = (pnlButtons->width() - 3 * kButtonWidth - 60) / 2;
    QPushButton* buttons[] = {btnYes, btnNo, btnCancel};
    for (int i = 0; i < 3; ++i) {
        // A missing caption gives an empty text; captions after the third are ignored.
        buttons[i]->setText(captions.value(i));
        buttons[i]->move(left + i * (kButtonWidth + 30), kButtonTop);
    }
    btnCancel->show();
}

void TfrmConfirm::keyPressEvent(QKeyEvent* event) {
    // Esc is handled here before QDialog's handler, which would otherwise call reject and give
    // mrCancel.
    if (event->key() == Qt::Key_Escape) {
        done(mrNo);
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmConfirm::reject() {
    done(mrCancel);
}

void TfrmConfirm::btnYesClick() {
    done(mrYes);
}
void TfrmConfirm::btnNoClick() {
    done(mrNo);
}
void TfrmConfirm::btnCancelClick() {
    done(mrCancel);
}

// ---- the three questions ----

namespace {

// With no detail pointer, the message is 110 high and the detail is hidden. With a detail pointer,
// the message is 75 high even when the detail text is empty.
bool AskYesNo(const QString& title, const QString& message, const QString* detail, TConfirmType type) {
    TfrmConfirm dialog(QApplication::activeWindow());
    dialog.SetTitle(title);
    dialog.SetMessage(message, detail ? 75 : 110);
    dialog.SetDetail(detail ? *detail : QString());
    dialog.SetConfirmType(type);
    dialog.ArrangePair();
    // No, Esc and the close box all give false.
    return ShowModal(dialog) == TfrmConfirm::mrYes;
}

} // namespace

bool TurkceOnay(const QString& Baslik, const QString& Mesaj, TConfirmType Tip) {
    return AskYesNo(Baslik, Mesaj, nullptr, Tip);
}

bool TurkceOnayDetay(const QString& Baslik, const QString& Mesaj, const QString& Detay, TConfirmType Tip) {
    return AskYesNo(Baslik, Mesaj, &Detay, Tip);
}

int TurkceSecim(const QString& Baslik, const QString& Mesaj, const QStringList& Secenekler) {
    TfrmConfirm dialog(QApplication::activeWindow());
    dialog.SetTitle(Baslik);
    dialog.SetMessage(Mesaj, 110);
    dialog.SetDetail(QString());
    dialog.SetConfirmType(ctQuestion);
    // With fewer than two options, the buttons keep their constructor captions and positions, and
    // the third stays hidden.
    if (Secenekler.size() >= 3)
        dialog.ArrangeThree(Secenekler);
    else if (Secenekler.size() == 2)
        dialog.ArrangePair(Secenekler);
    switch (ShowModal(dialog)) {
    case TfrmConfirm::mrYes:
        return 0;
    case TfrmConfirm::mrNo:
        return 1;
    case TfrmConfirm::mrCancel:
        return 2;
    // Any result other than the three button results maps to -1.
    default:
        return -1;
    }
}

void ShowErrorBox(const QString& Message) {
    // Goes through the seam rather than calling QMessageBox directly.
    qt::ShowMessageBox(QApplication::activeWindow(), QMessageBox::Critical, QStringLiteral("Hata"), Message);
}

} // namespace velmar::backuptool
