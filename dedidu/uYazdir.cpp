/*
 * Builds the label-printing window and runs its six button actions. The constructor wires the
 * label dataset's callbacks to the job's record index. BuildWindow then creates the widgets, and
 * after it FormCreate sets the paths, the label type, the title and which panes show; the order
 * matters because FormCreate looks up the title label and panes that BuildWindow made. Each button
 * triggers a QAction whose handler runs inside Guard. The print, preview and design handlers read
 * the job file under etiketOku, load a template from etiketPath into FRapor and hand it to the
 * report windows, which read field values back through the dataset.
 */
#include "dedidu/uYazdir.h"

#include "dedidu/uLabelDesign.h"
#include "platform/uProgramPath.h"
#include "qt/uDialogSeam.h"
#include "qt/uLook.h"
#include "qt/uQtText.h"
#include "report/ui/uReportDesigner.h"
#include "report/ui/uReportDialogs.h"
#include "report/ui/uReportPreview.h"
#include "report/ui/uReportPrint.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSplitter>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

namespace velmar::dedidu {

namespace {

using qt::ToQt;

// The font family of the window, the header title and the slot buttons; the close button uses its
// own family.
const QString kFamily = QStringLiteral("Segoe UI");
// Prefix of every header title; SetFormTitle appends the label type's text to it.
const QString kTitle = QStringLiteral("VelmarPay Yazdırma");

// The 64 × 64 printer icons of the buttons, drawn here: a printer with its sheet for printing, the same
// with a pencil across it for designing.
QIcon PrinterIcon(bool design) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(18, 6, 28, 18)); // sheet going in
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(6, 22, 52, 24), 5, 5); // body
    p.setBrush(Qt::white);
    p.drawRect(QRectF(16, 38, 32, 20)); // sheet coming out
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 2));
    p.drawLine(QLineF(21, 46, 43, 46));
    p.drawLine(QLineF(21, 51, 37, 51));
    // The design icon replaces the green ready lamp with a yellow pencil running from the right
    // edge down to the lower left.
    if (design) {
        p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1.5));
        p.setBrush(QColor(0xFF, 0xC1, 0x07));
        QPainterPath pencil;
        pencil.moveTo(58, 30);
        pencil.lineTo(62, 34);
        pencil.lineTo(38, 58);
        pencil.lineTo(32, 60);
        pencil.lineTo(34, 54);
        pencil.closeSubpath();
        p.drawPath(pencil);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4C, 0xAF, 0x50));
        p.drawEllipse(QPointF(50, 30), 3, 3); // ready lamp
    }
    return QIcon(pixmap);
}

// The report windows' dialogs, with the save dialog of a nameless report proposing `Proposed`.
class TDesignDialogs : public report::TQtReportDialogs {
public:
    // Holds only a reference, so the report must outlive the dialogs, as FRapor does for the local
    // object in DesignAction.
    explicit TDesignDialogs(const report::TReport& report) : FReport(report) {}
    QString Proposed;
    QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& suggestion,
                            const QString& filter) override {
        // The proposal is used only while the report has no file name; once it has one, the
        // caller's suggestion passes through unchanged.
        const bool nameless = FReport.FileName().isEmpty() && !Proposed.isEmpty();
        return TQtReportDialogs::GetSaveFileName(parent, caption, nameless ? Proposed : suggestion, filter);
    }

private:
    const report::TReport& FReport;
};

} // namespace

TfrmYazdir::TfrmYazdir(const std::string& executable, const QStringList& arguments, QWidget* parent)
    : QWidget(parent), FBarkodUserDataSet(kLabelDataSet, LabelFields()), FArguments(arguments),
      FExecutable(executable) {
    setObjectName("frmYazdir");
    // First and Prior both reset the record index to 0, and EOF comes when the index reaches the
    // copy count, so the dataset yields one record per copy: with FKopyaSayisi 3 the report sees
    // records 0, 1 and 2, and with 0 it sees none.
    FBarkodUserDataSet.OnFirst = [this] { barkodUserDataSetFirst(); };
    FBarkodUserDataSet.OnPrior = FBarkodUserDataSet.OnFirst;
    FBarkodUserDataSet.OnNext = [this] { barkodUserDataSetNext(); };
    FBarkodUserDataSet.OnCheckEOF = [this] { return barkodUserDataSetCheckEOF(); };
    FBarkodUserDataSet.OnGetValue = [this](const QString& field) { return barkodUserDataSetGetValue(field); };
    FRapor.Model() = BuiltInLabelModel();
    FRapor.AddDataSet(&FBarkodUserDataSet);
    // BuildWindow must run first: FormCreate sets lblTitle's text and looks panes up by the object
    // names BuildWindow gives them.
    BuildWindow();
    FormCreate();
}

void TfrmYazdir::FormCreate() {
    // The window opens without a frame and maximised; the header's close button is the way to
    // close it.
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowState(Qt::WindowMaximized);
    SetApplicationPaths();
    ProcessCommandLineParameter();
    SetFormTitle();
    SetPanelVisibility();
}

void TfrmYazdir::SetApplicationPaths() {
    // Example: an executable "/opt/vm/dedidu" gives path "/opt/vm/", etiketPath
    // "/opt/vm/Rapor/etiket/" and etiketOku "/opt/vm/temp/"; a bare file name with no folder gives
    // path "/".
    path = std::filesystem::path(FExecutable).parent_path().string() + "/";
    etiketPath = path + "Rapor/etiket/";
    etiketOku = path + "temp/";
}

void TfrmYazdir::ProcessCommandLineParameter() {
    std::vector<std::string> arguments;
    for (const QString& argument : FArguments)
        arguments.push_back(qt::ToUtf8(argument));
    // The label type comes only from the arguments and is never changed afterwards, so every later
    // check of GIslem sees the start-up value.
    GIslem = LabelTypeFromArguments(arguments);
}

void TfrmYazdir::SetFormTitle() {
    // A non-empty type that matches no branch leaves the plain title set in BuildWindow.
    if (GIslem == "dikeyetiket")
        lblTitle->setText(kTitle + " - Dikey etiket");
    else if (GIslem == "yatayetiket")
        lblTitle->setText(kTitle + " - Yatay etiket");
    else if (GIslem == "urun")
        lblTitle->setText(kTitle + " - Ürün etiketi");
    else if (GIslem.empty())
        lblTitle->setText(kTitle + " - Etiket Tipi Yok");
}

void TfrmYazdir::SetPanelVisibility() {
    // Shelf types show print and preview only, the product type shows only the product pane, and
    // any other value, empty included, shows all six panes, the design panes among them.
    const bool shelf = GIslem == "dikeyetiket" || GIslem == "yatayetiket";
    const bool product = GIslem == "urun";
    // The names passed here must match the Pane names in BuildWindow's slot table for the lookup
    // to find the pane.
    auto show = [this](const char* pane, bool visible) { findChild<QWidget*>(pane)->setVisible(visible); };
    show("pnlYazdir", !product);
    show("PnlOnizle", !product);
    show("PnlUrun", !shelf);
    for (const char* pane : {"pnlDizaynDikey", "pnlDizaynYatay", "pnlDizaynUrun"})
        show(pane, !shelf && !product);
}

void TfrmYazdir::BuildWindow() {
    setWindowTitle("VelmarPay - Modern Yazdırma");
    resize(841, 731);
    setFont(qt::PixelFont(kFamily, 12));
    qt::FillBackground(this, QColor(0x00, 0x80, 0xC0));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(7, 7, 7, 7);
    frame->setSpacing(0);

    auto* pnlMain = new QWidget(this);
    pnlMain->setObjectName("pnlMain");
    qt::FillBackground(pnlMain, QColor(0xFA, 0xFA, 0xFA));
    qt::SetTextColor(pnlMain, QColor(0x33, 0x33, 0x33));
    frame->addWidget(pnlMain);
    auto* main = new QVBoxLayout(pnlMain);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // Header: the title, a 2-px line along its bottom, the close pane at the right.
    auto* pnlHeader = new QWidget(pnlMain);
    pnlHeader->setObjectName("pnlHeader");
    pnlHeader->setFixedHeight(70);
    qt::FillBackground(pnlHeader, QColor(0x81, 0xC5, 0x8B));
    auto* header = new QVBoxLayout(pnlHeader);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    header->addLayout(row, 1);
    lblTitle = new QLabel(kTitle, pnlHeader);
    lblTitle->setObjectName("lblTitle");
    lblTitle->setFont(qt::PixelFont(kFamily, 25, QFont::Bold));
    qt::SetTextColor(lblTitle, QColor(0x2A, 0x2A, 0x2A));
    lblTitle->setContentsMargins(16, 0, 0, 0);
    row->addWidget(lblTitle, 1);
    auto* pnlClose = new QWidget(pnlHeader);
    pnlClose->setObjectName("pnlClose");
    pnlClose->setFixedWidth(71);
    qt::FillBackground(pnlClose, QColor(0x89, 0x1C, 0x0C));
    auto* closeLayout = new QVBoxLayout(pnlClose);
    closeLayout->setContentsMargins(0, 0, 0, 0);
    btnClose = new QToolButton(pnlClose);
    btnClose->setObjectName("btnClose");
    btnClose->setText("✕");
    btnClose->setFont(qt::PixelFont("Segoe UI Black", 24, QFont::Bold));
    btnClose->setAutoRaise(true);
    btnClose->setCursor(Qt::PointingHandCursor);
    btnClose->setStyleSheet("QToolButton { color: white; border: none; background: transparent; }");
    btnClose->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    closeLayout->addWidget(btnClose);
    row->addWidget(pnlClose);
    auto* line = new QWidget(pnlHeader);
    line->setObjectName("shpHeaderLine");
    line->setFixedHeight(2);
    qt::FillBackground(line, QColor(0xCC, 0xCC, 0xCC));
    header->addWidget(line);
    main->addWidget(pnlHeader);
    connect(btnClose, &QToolButton::clicked, this, &TfrmYazdir::btnCloseClick);

    // Content: the button stack, placed by hand so FormShow can centre it.
    pnlContent = new QWidget(pnlMain);
    pnlContent->setObjectName("pnlContent");
    qt::FillBackground(pnlContent, QColor(0xC4, 0xCF, 0xD0));
    main->addWidget(pnlContent, 1);
    // The splitter sits outside any layout at 427 × 522 from y 61; collapsing is off, so dragging
    // a 10-px handle can shrink a slot but never close it.
    FStack = new QSplitter(Qt::Vertical, pnlContent);
    FStack->setObjectName("pnlStack");
    FStack->setHandleWidth(10);
    FStack->setChildrenCollapsible(false);
    FStack->setGeometry(0, 61, 427, 522);

    struct TSlot {
        const char *Action, *Pane, *Button, *Caption;
        QColor Color;
        bool Design;
        void (TfrmYazdir::*Handler)();
    };
    // Each row gives the action's name, the pane's and button's object names, the caption and
    // colour, whether the icon is the design one, and the handler; SetPanelVisibility finds panes
    // by these Pane names.
    const TSlot paneSlots[] = {
        {"yaz", "pnlYazdir", "btnYazdir", "YAZDIR", QColor(0x81, 0xA2, 0xC9), false, &TfrmYazdir::yazExecute},
        {"onizle", "PnlOnizle", "SpeedButton1", "ÖNİZLE YAZDIR", QColor(0x71, 0xBD, 0xA5), false,
         &TfrmYazdir::onizleExecute},
        {"urunyaz", "PnlUrun", "SpeedButton2", "Ürün etiketi Yazdır", QColor(0x71, 0xBD, 0xA5), false,
         &TfrmYazdir::urunyazExecute},
        {"dizayndikey", "pnlDizaynDikey", "btnDizayn", " DİZAYN Dikey", QColor(0x95, 0xC0, 0xC4), true,
         &TfrmYazdir::dizayndikeyExecute},
        {"dizaynYatay", "pnlDizaynYatay", "SpeedButton3", " DİZAYN Yatay", QColor(0x81, 0xA2, 0xC9), true,
         &TfrmYazdir::dizaynYatayExecute},
        {"dizaynUrun", "pnlDizaynUrun", "SpeedButton4", " DİZAYN ürün", QColor(0x78, 0xC7, 0xD8), true,
         &TfrmYazdir::dizaynUrunExecute},
    };
    for (const TSlot& slot : paneSlots) {
        auto* action = new QAction(slot.Caption, this);
        action->setObjectName(slot.Action);
        // The button click triggers the action and the action calls the handler, so the handler
        // runs the same way from either.
        connect(action, &QAction::triggered, this, slot.Handler);
        addAction(action);
        AddSlot(slot.Pane, slot.Button, slot.Caption, slot.Color, slot.Design, action);
    }
    // Equal values give the six slots equal shares of the splitter's height; FormShow sets them
    // again each time the window is shown.
    FStack->setSizes(QList<int>(6, 1000));
}

QToolButton* TfrmYazdir::AddSlot(const QString& pane, const QString& button, const QString& caption,
                                 const QColor& color, bool design, QAction* action) {
    // The slot stays in the splitter when its pane hides, so the other panes never move.
    auto* slot = new QWidget(FStack);
    // The wrapper is named "slot" plus the pane name, leaving the pane's own name for
    // SetPanelVisibility's lookup.
    slot->setObjectName("slot" + pane);
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(slot);
    panel->setObjectName(pane);
    qt::FillBackground(panel, color);
    slotLayout->addWidget(panel);
    auto* paneLayout = new QVBoxLayout(panel);
    paneLayout->setContentsMargins(10, 10, 10, 10);
    auto* btn = new QToolButton(panel);
    btn->setObjectName(button);
    btn->setText(caption);
    // Design slots get the pencil icon, the others the printer with its ready lamp.
    btn->setIcon(PrinterIcon(design));
    btn->setIconSize(QSize(64, 64));
    btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btn->setFont(qt::PixelFont(kFamily, 27, QFont::Bold));
    btn->setCursor(Qt::PointingHandCursor);
    btn->setAutoRaise(true);
    btn->setStyleSheet("QToolButton { color: white; border: none; background: transparent; text-align: left; }");
    btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The slot's share decides the button's height, never the icon: all six slots stay equal.
    btn->setMinimumSize(1, 1);
    paneLayout->addWidget(btn);
    // Clicking goes through the action, so handlers are connected in one place, in BuildWindow.
    connect(btn, &QToolButton::clicked, action, &QAction::trigger);
    FStack->addWidget(slot);
    return btn;
}

void TfrmYazdir::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs on every show, not only the first, so the stack is centred again each time the window
    // appears.
    FormShow();
}

void TfrmYazdir::FormShow() {
    // Centres on the screen's width, not the window's; with no screen the window width stands in.
    // With a 1920-px screen and the 427-px stack, x becomes (1920 − 427) / 2 = 746 and y stays 61.
    const int screenWidth = screen() ? screen()->geometry().width() : width();
    FStack->move((screenWidth - FStack->width()) / 2, FStack->y());
    // Six equal slots, whichever panes are hidden inside them.
    FStack->setSizes(QList<int>(FStack->count(), FStack->height()));
}

void TfrmYazdir::btnCloseClick() {
    close();
}

QString TfrmYazdir::barkodUserDataSetGetValue(const QString& field) const {
    // A field the job does not carry reads as an empty string, not an error.
    const std::string* value = FJob.Field(qt::ToUtf8(field));
    return value ? ToQt(*value) : QString();
}

void TfrmYazdir::Message(const QString& text) {
    qt::ShowMessageBox(this, QMessageBox::NoIcon, "Dedidu", text, QMessageBox::Ok);
}

// Each slot handler runs its work here, so a std::exception shows its own text and anything else a
// generic message.
void TfrmYazdir::Guard(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError("Beklenmeyen hata");
    }
}

void TfrmYazdir::ShowError(const QString& text) {
    qt::ShowMessageBox(this, QMessageBox::Critical, "Dedidu", text, QMessageBox::Ok);
}

bool TfrmYazdir::ReadJob(bool report) {
    std::string reason;
    // The pause is handed to the settled read, which waits 200 ms before its second attempt.
    const auto pause = [] { QThread::msleep(200); };
    // Any outcome except Unreadable counts as read.
    if (ReadJobSettled(JobPath(), FJob, TRegionalFormats::Process(), &reason, pause) != TJobRead::Unreadable)
        return true;
    // The print actions pass true; DesignAction passes false, reads silently and carries on
    // regardless.
    if (report) Message(ToQt(UnreadableJobText(reason)));
    return false;
}

QString TfrmYazdir::ExistingTemplate(const std::string& type) {
    const QString full = ToQt(etiketPath + TemplateOfType(type));
    // isFile rejects a directory of that name as well as a missing path.
    if (QFileInfo(full).isFile()) return full;
    Message(ToQt(NoTemplateText(qt::ToUtf8(full))));
    return {};
}

bool TfrmYazdir::CopiesAllowed() {
    // The limit itself is allowed; only a count above kMaxCopies is refused with a message.
    if (FJob.FKopyaSayisi <= kMaxCopies) return true;
    Message(ToQt(TooManyCopiesText(FJob.FKopyaSayisi)));
    return false;
}

// The checks run in a fixed order, each ending the action with its own message: no job file, an
// unreadable job, a type that is not a shelf type, a missing template, too many copies. The
// template is loaded only after all of them pass.
void TfrmYazdir::ShelfAction(bool print) {
    if (!QFileInfo::exists(ToQt(JobPath()))) return Message(ToQt(kNoJobText));
    if (!ReadJob(true)) return;
    if (GIslem != "dikeyetiket" && GIslem != "yatayetiket") return Message(ToQt(NoLabelTypeText(GIslem)));
    const QString full = ExistingTemplate(GIslem);
    if (full.isEmpty() || !CopiesAllowed()) return;
    FRapor.LoadFromFile(full);
    if (print) {
        // The print path prepares the report before handing it to the print dialog; the preview
        // path calls ShowReport without that step.
        FRapor.PrepareReport(true);
        report::Print(FRapor, this);
    } else {
        report::ShowReport(FRapor, this);
    }
}

void TfrmYazdir::yazExecute() {
    Guard([this] { ShelfAction(true); });
}

void TfrmYazdir::onizleExecute() {
    Guard([this] { ShelfAction(false); });
}

void TfrmYazdir::urunyazExecute() {
    // The same checks as ShelfAction, but for the product type, and it only previews; there is no
    // direct print call for product labels here.
    Guard([this] {
        if (!QFileInfo::exists(ToQt(JobPath()))) return Message(ToQt(kNoJobText));
        if (!ReadJob(true)) return;
        if (GIslem != "urun") return Message(ToQt(NoLabelTypeText(GIslem)));
        const QString full = ExistingTemplate(GIslem);
        if (full.isEmpty() || !CopiesAllowed()) return;
        FRapor.LoadFromFile(full);
        report::ShowReport(FRapor, this);
    });
}

// Unlike the print actions, it takes the type from its button rather than from GIslem and goes on
// without a job file, a readable job or an existing template.
void TfrmYazdir::DesignAction(const std::string& type) {
    // Without a job the designer shows the last job read, or empty values.
    if (QFileInfo::exists(ToQt(JobPath()))) ReadJob(false);
    const QString full = ToQt(etiketPath + TemplateOfType(type));
    TDesignDialogs dialogs(FRapor);
    try {
        FRapor.LoadFromFile(full);
        // A missing template opens empty; saving proposes its path.
        if (!QFileInfo::exists(full)) dialogs.Proposed = full;
    } catch (const report::EReportError& e) {
        // An unreadable template: the designer still opens, nameless, so the file is never overwritten.
        ShowError(e.Message());
    }
    // The designer opens in every case handled above; an error other than EReportError leaves the
    // try block and reaches Guard before this line.
    report::DesignReport(FRapor, this, &dialogs);
}

void TfrmYazdir::dizayndikeyExecute() {
    // Each design button fixes its type, whatever label type the window was started with.
    Guard([this] { DesignAction("dikeyetiket"); });
}

void TfrmYazdir::dizaynYatayExecute() {
    Guard([this] { DesignAction("yatayetiket"); });
}

void TfrmYazdir::dizaynUrunExecute() {
    Guard([this] { DesignAction("urun"); });
}

} // namespace velmar::dedidu
