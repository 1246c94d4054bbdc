/*
 * Builds and runs the uninstaller window: a fixed-size form with a coloured sidebar and a stack of
 * three pages (confirm, progress, finish) above a button bar. The constructor connects the
 * engine's log and step callbacks to the form, then calls BuildWindow and FormCreate. FormCreate
 * refuses to go on, setting FRefused, when the admin check fails or the engine reports a problem
 * with the install folder. A confirmed click on the remove button turns the check boxes into a
 * TUninstallInput, runs the engine through the work runner, then shows the finish page or marks
 * the failure; after that the same button closes the window. Engine callbacks reach the widgets
 * only through FRunner->Post.
 */
#include "uninstaller/uUninstMain.h"

#include "qt/uDialogSeam.h"
#include "qt/uLook.h"
#include "qt/uQtText.h"
#include "qt/uWorkRunner.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <unistd.h>

namespace velmar::uninstaller {

using qt::FillBackground;
using qt::SetTextColor;
using qt::ToQt;

namespace {

// The design's fonts in pixels at 96 dpi (9 pt = 12 px, 12 pt = 16 px, ...), so they keep their size on
// every screen; the system's sans and monospace families stand for Segoe UI and Consolas. Liberation Sans,
// where installed, comes closest to Segoe UI's width, so the longest check box fits as designed.
QFont UiFont(int pixels, QFont::Weight weight = QFont::Normal, bool italic = false) {
    QFont font = qt::PixelFont(QStringLiteral("Liberation Sans"), pixels, weight);
    // The list lets Qt fall back to the second family when the first is not installed, and the
    // style hint lets it fall back to any sans-serif face after that.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setItalic(italic);
    return font;
}

QFont LogFont() {
    QFont font = qt::PixelFont(QStringLiteral("Monospace"), 11);
    // The hint lets Qt pick any fixed-pitch face when the named family is missing, which keeps log
    // columns aligned.
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// A text of the design as a label shows it: its CR LF line ends as the newlines Qt breaks at.
QString Shown(const std::string& text) {
    QString shown = ToQt(text);
    // Only the CR LF pair is replaced: "a\r\nb" becomes "a\nb", while a lone carriage return
    // stays.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QFont& font, bool wrapped = false) {
    // The parent takes ownership and deletes the label along with itself; the caller still has to
    // add the label to a layout.
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setWordWrap(wrapped);
    return label;
}

// A filled strip of fixed height, used here as the 3-pixel accent line and the 1-pixel divider.
QFrame* MakeLine(QWidget* parent, const char* name, const QColor& color, int height) {
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFixedHeight(height);
    FillBackground(line, color);
    return line;
}

// A page of the page control, its controls in a column.
QWidget* MakePage(QStackedWidget* pages, const char* name) {
    auto* page = new QWidget(pages);
    page->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 12, 6, 8);
    // The column layout is installed on the page itself, and BuildWindow later reads it back
    // through layout().
    pages->addWidget(page);
    return page;
}

const QColor kSidebar(0x36, 0x8D, 0xA7);
const QColor kAccent(0x39, 0xB5, 0x3C);
const QColor kPanel(0xF0, 0xF0, 0xF0);
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kMaroon(0x80, 0x00, 0x00);

} // namespace

// True only when the effective user id is root.
bool IsAdministrator() {
    return ::geteuid() == 0;
}

// The flags ask for a title, a system menu, minimise and close, and leave out maximise on this
// fixed-size window.
TfrmUninstall::TfrmUninstall(TUninstallSeams seams, std::function<bool()> isAdmin, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FEngine(std::make_unique<TUninstallEngine>(std::move(seams))), FIsAdmin(std::move(isAdmin)) {
    setObjectName(QStringLiteral("frmUninstall"));
    // The runner exists before the engine callbacks are set, since Log and SetStep post through
    // it. A close that the runner refuses while work runs brings up FormCloseQuery.
    FRunner = new qt::TWorkRunner(this);
    FRunner->SetOnCloseRefused([this] { FormCloseQuery(); });
    FEngine->SetOnLog([this](const std::string& text) { Log(text); });
    FEngine->SetOnStep([this](int step, const std::string& text) { SetStep(step, text); });
    // FormCreate writes to the install-folder label and the page stack that BuildWindow creates,
    // so it must run second.
    BuildWindow();
    FormCreate();
}

TfrmUninstall::~TfrmUninstall() = default;

void TfrmUninstall::BuildWindow() {
    setWindowTitle(QStringLiteral("VelmarPay Kaldirma"));
    setFixedSize(580, 400);
    setFont(UiFont(12));
    FillBackground(this, Qt::white);
    // Centres the window in the primary screen's free area; with no screen, the window keeps its
    // default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlSidebar = new QWidget(this);
    pnlSidebar->setObjectName(QStringLiteral("pnlSidebar"));
    pnlSidebar->setFixedWidth(180);
    FillBackground(pnlSidebar, kSidebar);
    auto* side = new QVBoxLayout(pnlSidebar);
    side->setContentsMargins(12, 30, 8, 12);
    lblAppName = MakeLabel(pnlSidebar, "lblAppName", QStringLiteral("VelmarPay"), UiFont(27, QFont::Bold));
    SetTextColor(lblAppName, Qt::white);
    lblAppDesc = MakeLabel(pnlSidebar, "lblAppDesc", QStringLiteral("Program Kaldırma"), UiFont(16));
    SetTextColor(lblAppDesc, QColor(0xAA, 0xFF, 0xAA));
    imgIcon = new QLabel(pnlSidebar);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setFixedSize(140, 140);
    lblVersion = MakeLabel(pnlSidebar, "lblVersion", QStringLiteral("v3.2.0"), UiFont(12));
    SetTextColor(lblVersion, QColor(0x73, 0x73, 0x73));
    side->addWidget(lblAppName);
    side->addWidget(lblAppDesc);
    side->addSpacing(20);
    side->addWidget(imgIcon);
    side->addStretch(1);
    side->addWidget(lblVersion);
    layout->addWidget(pnlSidebar);

    pnlContent = new QWidget(this);
    pnlContent->setObjectName(QStringLiteral("pnlContent"));
    auto* content = new QVBoxLayout(pnlContent);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    shpAccent = MakeLine(pnlContent, "shpAccent", kAccent, 3);
    content->addWidget(shpAccent);
    pcPages = new QStackedWidget(pnlContent);
    pcPages->setObjectName(QStringLiteral("pcPages"));
    // The page stack takes all spare height between the accent line and the button bar.
    content->addWidget(pcPages, 1);
    layout->addWidget(pnlContent, 1);

    // Confirmation page.
    tsConfirm = MakePage(pcPages, "tsConfirm");
    // The cast holds because MakePage always gives its page a QVBoxLayout.
    auto* confirm = static_cast<QVBoxLayout*>(tsConfirm->layout());
    lblConfirmTitle =
        MakeLabel(tsConfirm, "lblConfirmTitle", QStringLiteral("VelmarPay Kaldırılacak."), UiFont(16, QFont::Bold));
    lblConfirmDesc = MakeLabel(tsConfirm, "lblConfirmDesc",
                               Shown("VelmarPay programı bilgisayarınızdan kaldırılacaktır.\r\nAşağıdaki seçenekleri "
                                     "belirleyin ve \"Kaldır\" butonuna tıklayın."),
                               UiFont(16), true);
    SetTextColor(lblConfirmDesc, kGrey);
    lblInstallDir = MakeLabel(tsConfirm, "lblInstallDir", {}, UiFont(16), true);
    shpDivider = MakeLine(tsConfirm, "shpDivider", QColor(0xC0, 0xC0, 0xC0), 1);
    chkDeleteData = new QCheckBox(QStringLiteral("Veritabanını da sil (Data klasörü)"), tsConfirm);
    chkDeleteData->setObjectName(QStringLiteral("chkDeleteData"));
    chkDeleteAll = new QCheckBox(QStringLiteral("Tüm dosyalari sil (kurulum klasoru tamamen silinir)"), tsConfirm);
    chkDeleteAll->setObjectName(QStringLiteral("chkDeleteAll"));
    chkKeepBackups = new QCheckBox(QStringLiteral("Yedekleri koru (DB_Backups)"), tsConfirm);
    chkKeepBackups->setObjectName(QStringLiteral("chkKeepBackups"));
    // Keeping backups is ticked by default; deleting the data and deleting everything start
    // unticked.
    chkKeepBackups->setChecked(true);
    for (QCheckBox* box : {chkDeleteData, chkDeleteAll, chkKeepBackups})
        box->setFont(UiFont(16));
    lblWarnData =
        MakeLabel(tsConfirm, "lblWarnData", QStringLiteral("! Dikkat: Veritabanı silinirse veriler geri alınamaz!"),
                  UiFont(16, QFont::Normal, true), true);
    SetTextColor(lblWarnData, Qt::red);
    for (QWidget* widget : std::initializer_list<QWidget*>{lblConfirmTitle, lblConfirmDesc, lblInstallDir, shpDivider,
                                                           chkDeleteData, chkDeleteAll, chkKeepBackups, lblWarnData})
        confirm->addWidget(widget);
    confirm->addStretch(1);

    // Progress page.
    tsProgress = MakePage(pcPages, "tsProgress");
    auto* progress = static_cast<QVBoxLayout*>(tsProgress->layout());
    lblProgressTitle =
        MakeLabel(tsProgress, "lblProgressTitle", QStringLiteral("Kaldırılıyor..."), UiFont(16, QFont::Bold));
    lblCurrentStep = MakeLabel(tsProgress, "lblCurrentStep", QStringLiteral("Başlatılıyor...."), UiFont(16));
    SetTextColor(lblCurrentStep, kMaroon);
    pbProgress = new QProgressBar(tsProgress);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    // SetStep passes the engine's step straight in, so steps 0 to 6 fill the bar; QProgressBar
    // leaves its value unchanged when given a value outside this range.
    pbProgress->setRange(0, 6);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    memoLog = new QPlainTextEdit(tsProgress);
    memoLog->setObjectName(QStringLiteral("memoLog"));
    memoLog->setReadOnly(true);
    memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoLog->setFont(LogFont());
    // Only the Base role changes, which gives the log the same grey as the button bar.
    QPalette memoColours = memoLog->palette();
    memoColours.setColor(QPalette::Base, kPanel);
    memoLog->setPalette(memoColours);
    progress->addWidget(lblProgressTitle);
    progress->addWidget(lblCurrentStep);
    progress->addWidget(pbProgress);
    progress->addWidget(memoLog, 1);

    // Finish page.
    tsFinish = MakePage(pcPages, "tsFinish");
    auto* finish = static_cast<QVBoxLayout*>(tsFinish->layout());
    lblFinishTitle =
        MakeLabel(tsFinish, "lblFinishTitle", QStringLiteral("Kaldırma Tamamlandı"), UiFont(19, QFont::Bold));
    SetTextColor(lblFinishTitle, kAccent);
    lblFinishDesc = MakeLabel(tsFinish, "lblFinishDesc", {}, UiFont(16), true);
    SetTextColor(lblFinishDesc, kGrey);
    lvWarnings = new QListWidget(tsFinish);
    lvWarnings->setObjectName(QStringLiteral("lvWarnings"));
    lvWarnings->setFont(UiFont(12));
    lvWarnings->setWordWrap(true);
    // Stays hidden until SuccessHandler has warnings to list.
    lvWarnings->hide();
    finish->addWidget(lblFinishTitle);
    finish->addWidget(lblFinishDesc);
    finish->addWidget(lvWarnings, 1);
    finish->addStretch(0);

    // Buttons: "İptal", then the right-hand "Kaldır".
    pnlButtons = new QWidget(pnlContent);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(50);
    FillBackground(pnlButtons, kPanel);
    auto* buttons = new QHBoxLayout(pnlButtons);
    buttons->setContentsMargins(12, 8, 12, 8);
    // The leading stretch pushes both buttons to the right edge.
    buttons->addStretch(1);
    btnCancel = new QPushButton(QStringLiteral("İptal"), pnlButtons);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnRemove = new QPushButton(QStringLiteral("Kaldır"), pnlButtons);
    btnRemove->setObjectName(QStringLiteral("btnRemove"));
    for (QPushButton* button : {btnCancel, btnRemove}) {
        button->setFont(UiFont(16));
        button->setFixedSize(100, 32);
        buttons->addWidget(button);
    }
    content->addWidget(pnlButtons);
    connect(btnRemove, &QPushButton::clicked, this, &TfrmUninstall::btnRemoveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmUninstall::btnCancelClick);
}

void TfrmUninstall::FormCreate() {
    FIsRunning = false;
    // An empty check function counts as not administrator. The message is shown, FRefused is set,
    // and the install folder is never read.
    if (!FIsAdmin || !FIsAdmin()) {
        qt::ShowMessageBox(this, QMessageBox::Critical, QStringLiteral("Hata"),
                           Shown("BU PROGRAM YÖNETICI OLARAK ÇALIŞTIRILMALI!\r\n\r\nSağ tıklayın > \"Yönetici olarak "
                                 "çalıştır\" seçin."));
        FRefused = true;
        return;
    }
    const std::string dir = FEngine->InstallDirOfProgram();
    // A copied uninstaller must never empty a folder that is no installation.
    if (const std::string problem = FEngine->InstallDirProblem(dir); !problem.empty()) {
        qt::ShowMessageBox(this, QMessageBox::Critical, QStringLiteral("Hata"),
                           Shown("VelmarPay bu klasörden kaldırılamaz.\r\n\r\n" + problem));
        FRefused = true;
        return;
    }
    // The checked folder is kept here and later passed to the engine, so the path the user sees is
    // the one that gets removed.
    FInstallDir = ToQt(dir);
    lblInstallDir->setText(QStringLiteral("Kurulum klasörü: ") + FInstallDir);
    pcPages->setCurrentWidget(tsConfirm);
}

void TfrmUninstall::Log(const std::string& text) {
    // The text is copied into the posted call, so the caller's string need not outlive it; after
    // each line the log scrolls to its end.
    FRunner->Post([this, text] {
        memoLog->appendPlainText(ToQt(text));
        memoLog->verticalScrollBar()->setValue(memoLog->verticalScrollBar()->maximum());
    });
}

void TfrmUninstall::SetStep(int step, const std::string& text) {
    FRunner->Post([this, step, text] {
        pbProgress->setValue(step);
        lblCurrentStep->setText(ToQt(text));
    });
}

void TfrmUninstall::btnRemoveClick() {
    // After a run has ended, the relabelled button only closes the window.
    if (FEnded) {
        close();
        return;
    }
    // A click during the run, or on a form that refused, does nothing.
    if (FIsRunning || FRefused) return;
    if (qt::ShowMessageBox(this, QMessageBox::Question, QStringLiteral("Onay"),
                           Shown("VelmarPay kaldırılacak!\r\n\r\nDevam etmek istiyor musunuz?"),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Deleting everything implies deleting the data: with only the delete-all box ticked, both
    // flags are true.
    FDeleteData = chkDeleteData->isChecked() || chkDeleteAll->isChecked();
    FDeleteAll = chkDeleteAll->isChecked();
    pcPages->setCurrentWidget(tsProgress);
    btnRemove->setEnabled(false);
    btnCancel->setEnabled(false);
    FIsRunning = true;
    memoLog->clear();
    // The keep-backups box is read on its own and passed on as given, whatever the delete choices
    // are.
    FKeptBackups = chkKeepBackups->isChecked();
    const TUninstallInput input{qt::ToUtf8(FInstallDir), FDeleteData, FDeleteAll, FKeptBackups};
    TUninstallResult result;
    try {
        // Run hands back the engine's result; the window changes below happen only after it
        // returns.
        result = FRunner->Run([this, input] { return FEngine->RunUninstall(input); });
    } catch (const std::exception& e) {
        // RunUninstall catches its own errors; this is the last guard of the event handler.
        result.Outcome = TOutcome::Failure;
        memoLog->appendPlainText(QString());
        memoLog->appendPlainText(QStringLiteral("HATA: ") + ToQt(e.what()));
    }
    // Any outcome other than Failure, warnings included, leads to the finish page.
    if (result.Outcome == TOutcome::Failure)
        FailureHandler();
    else
        SuccessHandler(result);
}

void TfrmUninstall::btnCancelClick() {
    close();
}

// FRunner calls this when it refuses to close the window during the work; it only shows a message
// asking the user to wait.
void TfrmUninstall::FormCloseQuery() {
    qt::ShowMessageBox(this, QMessageBox::Warning, QStringLiteral("Uyarı"),
                       QStringLiteral("Kaldırma işlemi devam ediyor, lütfen bekleyin."));
}

void TfrmUninstall::SuccessHandler(const TUninstallResult& result) {
    FIsRunning = false;
    pcPages->setCurrentWidget(tsFinish);
    const std::string dir = qt::ToUtf8(FInstallDir);
    std::string text;
    // The cases are tried in order: warnings win over the delete choices, then delete-all, then
    // delete-data, and otherwise the data was kept. With delete-all and backups kept, the text
    // ends with the folder plus "/DB_Backups".
    if (result.Outcome == TOutcome::Warnings) {
        text = "VelmarPay kaldırıldı, ancak uyarılar var.";
        for (const auto& warning : result.Warnings)
            lvWarnings->addItem(ToQt(warning));
        lvWarnings->show();
    } else if (FDeleteAll) {
        text = "VelmarPay başarıyla kaldırıldı.\r\n\r\nTum dosyalar silindi.";
        // The kept-backups line follows the engine's result, not the check box.
        if (result.KeptBackups) text += "\r\nYedekler korundu: " + dir + "/DB_Backups";
    } else if (FDeleteData) {
        text = "VelmarPay başarıyla kaldırıldı.\r\n\r\nVeritabanı silindi, program dosyaları korundu: " + dir;
    } else {
        text = "VelmarPay başarıyla kaldırıldı.\r\n\r\nVeritabanı korundu: " + dir + "/Data";
    }
    lblFinishDesc->setText(Shown(text));
    FEnded = true;
    // From here the remove button closes the window and cancel is gone, because btnRemoveClick
    // checks FEnded first.
    btnRemove->setText(QStringLiteral("Kapat"));
    btnRemove->setEnabled(true);
    btnCancel->hide();
}

void TfrmUninstall::FailureHandler() {
    // The progress page stays shown so the log that explains the failure remains visible; only the
    // title turns red.
    FIsRunning = false;
    lblProgressTitle->setText(QStringLiteral("Hata Olustu!"));
    SetTextColor(lblProgressTitle, Qt::red);
    FEnded = true;
    btnRemove->setText(QStringLiteral("Kapat"));
    btnRemove->setEnabled(true);
    btnCancel->hide();
}

} // namespace velmar::uninstaller
