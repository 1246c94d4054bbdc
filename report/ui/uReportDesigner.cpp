/*
 * An interactive template designer: a canvas that draws the current page with live data, rulers, a
 * script tab, a field list and a property panel rebuilt for the selection. TfrmReportDesigner
 * edits a working copy FModel and keeps an undo stack of whole-model snapshots; each edit changes
 * FModel and then pushes a snapshot through Commit or PushUndo. TDesignCanvas converts between
 * pixels and millimetres and turns mouse drags into moves, resizes or a rubber-band selection. It
 * asks the designer for placed objects and for live items to paint. Objects are identified by name
 * everywhere, so a selection survives undo while its names still exist.
 */
#include "report/ui/uReportDesigner.h"

#include "qt/uDialogSeam.h"

#include "report/ui/uReportDialogs.h"
#include "report/uReportDataSet.h"
#include "report/uReportFile.h"
#include "report/uReportRender.h"
#include "report/uReportScript.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmar::report {

namespace {

// Side of a square resize handle, in screen pixels at any zoom.
constexpr double kHandlePixels = 6;
const QString kTemplateFilter = QStringLiteral("Rapor şablonu (*.fr3)");

// Text that is not a valid colour keeps `fallback`, so a typo in a colour field leaves the colour
// unchanged.
QColor ParseColor(const QString& text, const QColor& fallback) {
    const QColor c = QColor::fromString(text.trimmed());
    return c.isValid() ? c : fallback;
}

// Opaque colours as #RRGGBB, others as #AARRGGBB, so the text round-trips through ParseColor.
QString ColorText(const QColor& c) {
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

} // namespace

// Object coordinates are relative to their origin (the page margins, or the band's top within
// them). With margins of 5 mm and a band top of 20, an object at 2, 3 sits at 7, 28 on the sheet.
QRectF TPlacedObject::SheetRect() const {
    return QRectF(Origin.x() + Object->Left, Origin.y() + Object->Top, Object->Width, Object->Height).normalized();
}

// ---- canvas ----

TDesignCanvas::TDesignCanvas(TfrmReportDesigner& designer) : FDesigner(designer) {
    // Strong focus lets the canvas receive arrow and Delete keys after a click.
    setObjectName("canvas");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    UpdateSize();
}

// Pixels per millimetre: at 96 dpi and zoom 2 this is 96 / 25.4 ≈ 3.78, so the sheet shows at
// about its physical size.
double TDesignCanvas::Scale() const {
    return logicalDpiX() / 25.4 * FZoom / 2;
}

void TDesignCanvas::SetZoom(double zoom) {
    // Zoom is kept between 0.5 and 16.
    FZoom = std::clamp(zoom, 0.5, 16.0);
    UpdateSize();
}

void TDesignCanvas::UpdateSize() {
    const auto& page = FDesigner.Page();
    // The sheet in pixels plus kDesk on each side; the rulers are told because the scale or size
    // changed.
    setFixedSize(int(page.SheetWidth() * Scale()) + 2 * kDesk, int(page.SheetHeight() * Scale()) + 2 * kDesk);
    update();
    emit RulersChanged();
}

// Each handle is a square centred on a corner or edge midpoint of the object's pixel rectangle.
std::vector<QRectF> TDesignCanvas::Handles(const QRectF& sheetRect) const {
    const QRectF r(ToPixels(sheetRect.topLeft()), ToPixels(sheetRect.bottomRight()));
    const double h = kHandlePixels;
    std::vector<QRectF> handles;
    // 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right, 5 bottom, 6 bottom-left, 7 left
    const QPointF points[] = {
        r.topLeft(),     {r.center().x(), r.top()},    r.topRight(),   {r.right(), r.center().y()},
        r.bottomRight(), {r.center().x(), r.bottom()}, r.bottomLeft(), {r.left(), r.center().y()}};
    for (const auto& p : points)
        handles.emplace_back(p.x() - h / 2, p.y() - h / 2, h, h);
    return handles;
}

void TDesignCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#9aa5a8"));
    auto& page = FDesigner.Page();
    const QRectF sheet(SheetOrigin(), QSizeF(page.SheetWidth(), page.SheetHeight()) * Scale());
    painter.fillRect(sheet, Qt::white);
    // Grid dots every 0.5 mm when they are far enough apart, else every 5 mm.
    const double step = kDesignGrid * Scale() >= 6 ? kDesignGrid : 5;
    painter.setPen(QColor("#c8d0d4"));
    for (double x = 0; x <= page.SheetWidth(); x += step)
        for (double y = 0; y <= page.SheetHeight(); y += step)
            painter.drawPoint(ToPixels({x, y}));
    // Margins and the band.
    painter.setPen(QPen(QColor("#7aa0c0"), 1, Qt::DashLine));
    // The dashed rectangle marks the printable area inside the four margins.
    painter.drawRect(QRectF(ToPixels({page.MarginLeft, page.MarginTop}),
                            ToPixels({page.SheetWidth() - page.MarginRight, page.SheetHeight() - page.MarginBottom})));
    if (page.Band) {
        // The band spans the width between the margins, starting Band->Top below the top margin.
        const QRectF band(
            ToPixels({page.MarginLeft, page.MarginTop + page.Band->Top}),
            ToPixels({page.SheetWidth() - page.MarginRight, page.MarginTop + page.Band->Top + page.Band->Height}));
        painter.fillRect(band, QColor(255, 200, 0, 40));
        painter.setPen(QColor("#c08000"));
        painter.drawText(band.adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, "Veri: " + page.Band->DataSet);
    }

    // The objects as they print, in mm (the page painter's units) scaled to the canvas.
    for (const auto& placed : FDesigner.Placed()) {
        QString error;
        // Each repaint prepares each object afresh against the datasets' current records, so the
        // canvas shows what would print.
        const TPreparedItem item = FDesigner.LiveItem(placed, &error);
        painter.save();
        painter.translate(SheetOrigin());
        // World units to canvas pixels, so PaintItem works here exactly as it does on a printed
        // page.
        painter.scale(Scale() / kUnitsPerMm, Scale() / kUnitsPerMm);
        if (error.isEmpty()) PaintItem(painter, item, page.SheetWidth());
        painter.restore();
        const QRectF r(ToPixels(placed.SheetRect().topLeft()), ToPixels(placed.SheetRect().bottomRight()));
        // Objects that fail to resolve are not painted and get a red cross; a text object's error
        // is cleared in LiveItem, so text is never crossed out.
        if (!error.isEmpty()) {
            // Cannot print: crossed out, with the reason as a tooltip-like caption.
            painter.setPen(QPen(Qt::red, 2));
            painter.drawRect(r);
            painter.drawLine(r.topLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomLeft());
        }
        // Every object gets a dotted frame, reddish when hidden, so empty or invisible objects can
        // still be found.
        painter.setPen(QPen(placed.Object->Visible ? QColor("#b0b0b0") : QColor("#e06060"), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
    }
    // Selection.
    const auto& selection = FDesigner.Selection();
    for (const auto& name : selection) {
        const auto placed = FDesigner.FindPlaced(name);
        if (!placed.Object) continue;
        painter.setPen(QPen(QColor("#0060ff"), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(ToPixels(placed.SheetRect().topLeft()), ToPixels(placed.SheetRect().bottomRight())));
        // Handles appear only for a single selection, the same case in which mousePressEvent looks
        // for them.
        if (selection.size() == 1) {
            painter.setBrush(QColor("#0060ff"));
            for (const auto& h : Handles(placed.SheetRect()))
                painter.drawRect(h);
        }
    }
    // The rubber band is drawn in pixels between the press and the current point.
    if (FDrag == TDrag::Band) {
        painter.setPen(QPen(QColor("#0060ff"), 1, Qt::DashLine));
        painter.setBrush(QColor(0, 96, 255, 30));
        painter.drawRect(QRect(FPressPixels, FCurrentPixels).normalized());
    }
}

// Decides what a left press starts: a resize on a handle of the single selected object, a move on
// an object, or a rubber band on empty space. It then records the selected objects' rectangles so
// the drag can work from them.
void TDesignCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus();
    FPressPixels = FCurrentPixels = event->position().toPoint();
    FPressMm = ToMm(event->position());
    FMoved = false;
    FDrag = TDrag::None;
    QStringList selection = FDesigner.Selection();
    // A handle of the single selected object starts a resize.
    if (selection.size() == 1) {
        const auto placed = FDesigner.FindPlaced(selection.front());
        if (placed.Object) {
            const auto handles = Handles(placed.SheetRect());
            // There is no break, so when handles overlap on a tiny object the last matching one
            // wins.
            for (int i = 0; i < int(handles.size()); ++i)
                if (handles[size_t(i)].contains(event->position())) {
                    FDrag = TDrag::Resize;
                    FHandle = i;
                }
        }
    }
    if (FDrag == TDrag::None) {
        const auto placed = FDesigner.Placed();
        const TPlacedObject* hit = nullptr;
        // Searches topmost first, because Placed lists page objects before band objects and later
        // objects paint over earlier ones. Half a millimetre of slack lets zero-height lines be
        // hit.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it)
            if (it->SheetRect().adjusted(-0.5, -0.5, 0.5, 0.5).contains(FPressMm)) {
                hit = &*it;
                break;
            }
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        if (hit) {
            const QString name = hit->Object->Name;
            // Shift toggles the object. A plain click on an already selected object keeps the
            // whole selection, so a group can be dragged together; a plain click on another object
            // selects only it.
            if (shift && selection.contains(name))
                selection.removeAll(name);
            else if (shift)
                selection << name;
            else if (!selection.contains(name))
                selection = {name};
            FDesigner.SetSelection(selection);
            FDrag = TDrag::Move;
        } else {
            // Empty space without Shift clears the selection; with Shift the band adds to it.
            if (!shift) FDesigner.SetSelection({});
            FDrag = TDrag::Band;
        }
    }
    // Drags are applied to these starting rectangles rather than step by step, so snapping never
    // accumulates.
    FOriginal.clear();
    for (const auto& name : FDesigner.Selection()) {
        const auto placed = FDesigner.FindPlaced(name);
        if (placed.Object)
            FOriginal.emplace_back(
                name, QRectF(placed.Object->Left, placed.Object->Top, placed.Object->Width, placed.Object->Height));
    }
    update();
}

void TDesignCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (FDrag == TDrag::None) return;
    FCurrentPixels = event->position().toPoint();
    // Under 2 px of movement nothing happens, so a plain click never nudges an object; once moved,
    // every later event applies.
    if ((FCurrentPixels - FPressPixels).manhattanLength() < 2 && !FMoved) return;
    FMoved = true;
    // Offset in mm from the press, applied to the rectangles recorded at the press.
    const QPointF delta = ToMm(event->position()) - FPressMm;
    if (FDrag == TDrag::Move) {
        for (const auto& [name, rect] : FOriginal) {
            auto placed = FDesigner.FindPlaced(name);
            if (!placed.Object) continue;
            placed.Object->Left = SnapMm(rect.left() + delta.x());
            placed.Object->Top = SnapMm(rect.top() + delta.y());
        }
    } else if (FDrag == TDrag::Resize && !FOriginal.empty()) {
        auto placed = FDesigner.FindPlaced(FOriginal.front().first);
        const QRectF r = FOriginal.front().second;
        // Each handle moves only its own edges: handle 4 (bottom-right) changes right and bottom,
        // and handle 1 changes only the top.
        double left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
        if (FHandle == 0 || FHandle == 6 || FHandle == 7) left = SnapMm(left + delta.x());
        if (FHandle == 2 || FHandle == 3 || FHandle == 4) right = SnapMm(right + delta.x());
        if (FHandle == 0 || FHandle == 1 || FHandle == 2) top = SnapMm(top + delta.y());
        if (FHandle == 4 || FHandle == 5 || FHandle == 6) bottom = SnapMm(bottom + delta.y());
        if (placed.Object) {
            const bool line = placed.Object->Kind() == TObjectKind::Line;
            // Lines may point any way; boxes keep at least one grid step.
            if (!line) {
                right = std::max(right, left + kDesignGrid);
                bottom = std::max(bottom, top + kDesignGrid);
            }
            placed.Object->Left = left;
            placed.Object->Top = top;
            placed.Object->Width = right - left;
            placed.Object->Height = bottom - top;
        }
    }
    update();
}

void TDesignCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const TDrag drag = FDrag;
    FDrag = TDrag::None;
    // A band selects only after a real drag, taking every object whose rectangle it touches; Shift
    // adds to the previous selection.
    if (drag == TDrag::Band) {
        const QRectF area(ToMm(QPointF(FPressPixels)), ToMm(QPointF(FCurrentPixels)));
        QStringList selection = (event->modifiers() & Qt::ShiftModifier) ? FDesigner.Selection() : QStringList();
        if (FMoved)
            for (const auto& placed : FDesigner.Placed())
                if (area.normalized().intersects(placed.SheetRect()) && !selection.contains(placed.Object->Name))
                    selection << placed.Object->Name;
        FDesigner.SetSelection(selection);
    } else if ((drag == TDrag::Move || drag == TDrag::Resize) && FMoved) {
        // Only a real move or resize commits, so a click adds no undo step.
        FDesigner.Commit();
    }
    update();
}

void TDesignCanvas::keyPressEvent(QKeyEvent* event) {
    // Arrow keys move the selection 0.1 mm, or 1 mm with Shift; each press commits its own undo
    // step.
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 1.0 : 0.1;
    switch (event->key()) {
    case Qt::Key_Left:
        FDesigner.MoveSelection(-step, 0);
        break;
    case Qt::Key_Right:
        FDesigner.MoveSelection(step, 0);
        break;
    case Qt::Key_Up:
        FDesigner.MoveSelection(0, -step);
        break;
    case Qt::Key_Down:
        FDesigner.MoveSelection(0, step);
        break;
    case Qt::Key_Delete:
        FDesigner.DeleteSelection();
        break;
    default:
        // Other keys go to the base class and are not accepted here.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---- rulers ----

TDesignRuler::TDesignRuler(Qt::Orientation orientation, TDesignCanvas& canvas, QWidget* parent)
    : QWidget(parent), FOrientation(orientation), FCanvas(canvas) {
    setObjectName(orientation == Qt::Horizontal ? "rulerH" : "rulerV");
    if (orientation == Qt::Horizontal)
        setFixedHeight(22);
    else
        setFixedWidth(28);
    // Rulers repaint whenever the canvas changes size or scale, or scrolls.
    connect(&canvas, &TDesignCanvas::RulersChanged, this, qOverload<>(&QWidget::update));
}

void TDesignRuler::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#eef1f2"));
    painter.setPen(QColor("#505a5e"));
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    // The sheet origin is mapped from canvas to ruler coordinates through the window, so the
    // ruler's zero follows scrolling.
    const QPointF origin = mapFrom(window(), FCanvas.mapTo(window(), FCanvas.SheetOrigin().toPoint()));
    const bool horizontal = FOrientation == Qt::Horizontal;
    const double length = horizontal ? width() : height();
    const double start = horizontal ? origin.x() : origin.y();
    const double scale = FCanvas.Scale();
    // The range of whole millimetres visible along the ruler: with the origin 50 px before the
    // ruler starts and 3.78 px/mm, it starts at 13 mm.
    const int first = int(std::floor(-start / scale)), last = int(std::ceil((length - start) / scale));
    const double depth = horizontal ? height() : width();
    for (int mm = first; mm <= last; ++mm) {
        const double at = start + mm * scale;
        // Ticks are long every 10 mm, medium every 5 and short otherwise; below 3 px per mm only
        // the 10 mm ticks are drawn.
        const double tick = mm % 10 == 0 ? depth * 0.6 : mm % 5 == 0 ? depth * 0.4 : depth * 0.2;
        if (mm % 10 != 0 && scale < 3) continue; // too dense: centimetres only
        if (horizontal) {
            painter.drawLine(QPointF(at, depth - tick), QPointF(at, depth));
            if (mm % 10 == 0) painter.drawText(QPointF(at + 2, 10), QString::number(mm));
        } else {
            painter.drawLine(QPointF(depth - tick, at), QPointF(depth, at));
            if (mm % 10 == 0) painter.drawText(QPointF(2, at - 2), QString::number(mm));
        }
    }
}

// ---- designer window ----

TfrmReportDesigner::TfrmReportDesigner(TReport& report, TReportDialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Window), FReport(report), FDialogs(dialogs), FModel(report.Model()) {
    setObjectName("frmReportDesigner");
    // A report without pages starts from a new model that lists the report's datasets.
    if (FModel.Pages.empty()) {
        FModel = NewReportModel();
        for (auto* dataSet : report.DataSets())
            FModel.DataSets << dataSet->Name();
    }
    // Every dataset is put on its first record, because the canvas paints live values from
    // whatever record is current.
    for (auto* dataSet : report.DataSets())
        dataSet->First(); // live values from the first record
    // The first snapshot is the state the undo stack returns to.
    FUndo.push_back(FModel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    bar->setObjectName("tbDesigner");
    layout->addWidget(bar);
    // Adds a toolbar action with an object name and connects it to `slot`.
    auto action = [&](const QString& name, const QString& text, auto slot) {
        QAction* a = bar->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    action("actSave", "Kaydet", [this] { Save(false); })->setShortcut(QKeySequence::Save);
    action("actSaveAs", "Farklı kaydet…", [this] { Save(true); });
    bar->addSeparator();
    actUndo = action("actUndo", "Geri al", [this] { Undo(); });
    actUndo->setShortcut(QKeySequence::Undo);
    actRedo = action("actRedo", "Yinele", [this] { Redo(); });
    actRedo->setShortcut(QKeySequence::Redo);
    bar->addSeparator();
    action("actAddText", "Metin", [this] { AddObject(TObjectKind::Text); });
    action("actAddPicture", "Resim", [this] { AddObject(TObjectKind::Picture); });
    action("actAddBarcode", "Barkod", [this] { AddObject(TObjectKind::Barcode); });
    action("actAddLine", "Çizgi", [this] { AddObject(TObjectKind::Line); });
    action("actAddRectangle", "Dikdörtgen", [this] { AddObject(TObjectKind::Rectangle); });
    chkIntoBand = new QCheckBox("Banda ekle", bar);
    chkIntoBand->setObjectName("chkIntoBand");
    bar->addWidget(chkIntoBand);
    bar->addSeparator();
    action("actDuplicate", "Çoğalt", [this] { DuplicateSelection(); })->setShortcut(QKeySequence("Ctrl+D"));
    action("actDelete", "Sil", [this] { DeleteSelection(); });
    bar->addSeparator();
    action("actZoomIn", "Yakınlaştır", [this] { FCanvas->SetZoom(FCanvas->Zoom() * 1.25); });
    action("actZoomOut", "Uzaklaştır", [this] { FCanvas->SetZoom(FCanvas->Zoom() / 1.25); });
    chkSnap = new QCheckBox("Izgaraya yapış", bar);
    chkSnap->setObjectName("chkSnap");
    chkSnap->setChecked(true);
    bar->addWidget(chkSnap);
    // A page chooser appears only for templates with several pages; switching clears the
    // selection, since its names belong to the previous page.
    if (FModel.Pages.size() > 1) {
        auto* pages = new QComboBox(bar);
        pages->setObjectName("cmbPage");
        for (const auto& page : FModel.Pages)
            pages->addItem(page.Name);
        bar->addWidget(pages);
        connect(pages, &QComboBox::currentIndexChanged, this, [this](int index) {
            FPageIndex = std::clamp(index, 0, int(FModel.Pages.size()) - 1);
            SetSelection({});
            FCanvas->UpdateSize();
        });
    }

    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter, 1);
    auto* tabs = new QTabWidget(splitter);
    tabs->setObjectName("tabsDesigner");

    // Page tab: rulers around the scrolled canvas.
    auto* pageTab = new QWidget;
    auto* grid = new QGridLayout(pageTab);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    FCanvas = new TDesignCanvas(*this);
    // The canvas reads Snap for each dragged edge.
    connect(chkSnap, &QCheckBox::toggled, this, [this](bool on) { FCanvas->Snap = on; });
    FScroll = new QScrollArea;
    FScroll->setWidget(FCanvas);
    FHRuler = new TDesignRuler(Qt::Horizontal, *FCanvas);
    FVRuler = new TDesignRuler(Qt::Vertical, *FCanvas);
    grid->addWidget(FHRuler, 0, 1);
    grid->addWidget(FVRuler, 1, 0);
    grid->addWidget(FScroll, 1, 1);
    // Scrolling shifts the sheet under the rulers, so they repaint.
    for (QScrollBar* b : {FScroll->horizontalScrollBar(), FScroll->verticalScrollBar()})
        connect(b, &QScrollBar::valueChanged, FCanvas, &TDesignCanvas::RulersChanged);
    tabs->addTab(pageTab, "Sayfa");

    // Script tab.
    auto* scriptTab = new QWidget;
    auto* scriptLayout = new QVBoxLayout(scriptTab);
    edtScript = new QPlainTextEdit(FModel.Script);
    edtScript->setObjectName("edtScript");
    edtScript->setFont(QFont("DejaVu Sans Mono", 10));
    scriptLayout->addWidget(edtScript, 1);
    auto* scriptBar = new QHBoxLayout;
    auto* btnCheckScript = new QPushButton("Sözdizimini denetle");
    btnCheckScript->setObjectName("btnCheckScript");
    lblScriptStatus = new QLabel;
    lblScriptStatus->setObjectName("lblScriptStatus");
    scriptBar->addWidget(btnCheckScript);
    scriptBar->addWidget(lblScriptStatus, 1);
    scriptLayout->addLayout(scriptBar);
    // Script edits go straight into FModel and set FScriptChanged without touching the undo stack;
    // Modified counts them separately.
    connect(edtScript, &QPlainTextEdit::textChanged, this, [this] {
        FModel.Script = edtScript->toPlainText();
        FScriptChanged = true;
        UpdateTitle();
    });
    // Checks only the syntax and never runs the script.
    connect(btnCheckScript, &QPushButton::clicked, this, [this] {
        const QString error = TReportScript::CheckSyntax(edtScript->toPlainText());
        lblScriptStatus->setText(error.isEmpty() ? "Sözdizimi doğru" : "Hata: " + error);
    });
    tabs->addTab(scriptTab, "Betik");

    // Right: properties above the datasets' fields.
    auto* side = new QSplitter(Qt::Vertical, splitter);
    FPropertyScroll = new QScrollArea(side);
    FPropertyScroll->setWidgetResizable(true);
    lvFields = new QTreeWidget(side);
    lvFields->setObjectName("lvFields");
    lvFields->setHeaderLabel("Veri alanları");
    // Only field items have a parent; double-clicking a dataset's top item does nothing.
    connect(lvFields, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->parent()) InsertField(item->parent()->text(0), item->text(0));
    });
    splitter->setStretchFactor(0, 1);
    splitter->setSizes({900, 320});

    // The field list and the page panel are filled from the starting model.
    FillFields();
    RefreshPanel();
    UpdateTitle();
    resize(1280, 800);
}

// Page objects first, then band objects, each with the origin its coordinates are relative to. The
// pointers go into FModel and last only until FModel is replaced or its lists change.
std::vector<TPlacedObject> TfrmReportDesigner::Placed() {
    std::vector<TPlacedObject> placed;
    auto& page = Page();
    for (auto& o : page.Objects)
        placed.push_back({o.get(), QPointF(page.MarginLeft, page.MarginTop)});
    if (page.Band)
        for (auto& o : page.Band->Objects)
            placed.push_back({o.get(), QPointF(page.MarginLeft, page.MarginTop + page.Band->Top)});
    return placed;
}

// Returns an empty value with a null Object when no object on the current page has the name.
TPlacedObject TfrmReportDesigner::FindPlaced(const QString& name) {
    for (const auto& p : Placed())
        if (p.Object->Name == name) return p;
    return {};
}

// Prepares a clone, so expanded text and auto sizes never reach the template, with the origin
// added to give ResolveItem absolute coordinates.
TPreparedItem TfrmReportDesigner::LiveItem(const TPlacedObject& placed, QString* error) {
    TPreparedItem item;
    item.Object = placed.Object->Clone();
    item.Object->Left += placed.Origin.x();
    item.Object->Top += placed.Origin.y();
    try {
        const auto lookup = [this](const QString& name) { return FReport.FindDataSet(name); };
        ResolveItem(item, Page().SheetWidth(), Page().SheetHeight(), lookup, FReport.DecimalSeparator());
    } catch (const EReportError& e) {
        // On failure the item is rebuilt from a fresh clone, since resolving may have changed it
        // partway. The barcode shape is dropped, and text objects lose the error so they paint
        // their template text as written.
        if (error) *error = e.Message();
        // Unknown datasets: show the template text as it stands.
        item.Object = placed.Object->Clone();
        item.Object->Left += placed.Origin.x();
        item.Object->Top += placed.Origin.y();
        item.Barcode.reset();
        if (item.Object->Kind() == TObjectKind::Text && error) error->clear();
    }
    return item;
}

void TfrmReportDesigner::SetSelection(const QStringList& names) {
    // Copied first because `names` may be FSelection itself, which is cleared next; unknown names
    // and duplicates are dropped.
    const QStringList wanted = names; // may be FSelection itself
    FSelection.clear();
    for (const auto& n : wanted)
        if (FModel.FindObject(n) && !FSelection.contains(n)) FSelection << n;
    RefreshPanel();
    FCanvas->update();
}

bool TfrmReportDesigner::Modified() const {
    // Changes to the script editor count even when the undo position matches the saved one.
    return FUndoIndex != FSavedIndex || FScriptChanged;
}

void TfrmReportDesigner::PushUndo() {
    // Drops the redo tail. With snapshots 0 to 4, index 2 and saved 3, the stack becomes 0 to 2,
    // saved turns -1 and the push makes index 3, so the state shows as modified until the next
    // save.
    FUndo.resize(size_t(FUndoIndex + 1));
    if (FSavedIndex > FUndoIndex) FSavedIndex = -1; // the saved state can no longer be reached
    FUndo.push_back(FModel);
    FUndoIndex = int(FUndo.size()) - 1;
    FCanvas->UpdateSize();
    UpdateTitle();
}

void TfrmReportDesigner::Commit() {
    // Unlike ApplyToSelected, Commit also rebuilds the property panel so it shows the new values.
    PushUndo();
    RefreshPanel();
}

void TfrmReportDesigner::Undo() {
    if (!CanUndo()) return;
    FModel = FUndo[size_t(--FUndoIndex)];
    // The restored snapshot's script would hold an older text, so the editor's current text is
    // kept.
    FModel.Script = edtScript->toPlainText(); // the script editor keeps its own undo
    // The page index is clamped when the restored model has fewer pages; SetSelection then drops
    // names that no longer exist.
    FPageIndex = std::min(FPageIndex, int(FModel.Pages.size()) - 1);
    SetSelection(FSelection);
    FCanvas->UpdateSize();
    UpdateTitle();
}

void TfrmReportDesigner::Redo() {
    if (!CanRedo()) return;
    FModel = FUndo[size_t(++FUndoIndex)];
    FModel.Script = edtScript->toPlainText();
    SetSelection(FSelection);
    FCanvas->UpdateSize();
    UpdateTitle();
}

// Adds an object of `kind` with default contents and a unique name, 5 mm from its origin, selects
// it, commits, and returns the name.
QString TfrmReportDesigner::AddObject(TObjectKind kind) {
    std::unique_ptr<TReportObject> object;
    QString prefix;
    switch (kind) {
    case TObjectKind::Text: {
        auto t = std::make_unique<TTextObject>();
        // New text objects take the page's font.
        t->Font = Page().Font;
        t->Text = "Metin";
        object = std::move(t);
        prefix = "Memo";
        break;
    }
    case TObjectKind::Picture:
        object = std::make_unique<TPictureObject>();
        object->Width = object->Height = 10;
        prefix = "Picture";
        break;
    case TObjectKind::Barcode: {
        auto b = std::make_unique<TBarcodeObject>();
        b->Type = TBarcodeType::EAN13;
        b->Data = "8690000000005";
        b->Height = 12;
        object = std::move(b);
        prefix = "BarCode";
        break;
    }
    case TObjectKind::Line:
        object = std::make_unique<TLineObject>();
        // A zero height makes a horizontal line.
        object->Height = 0;
        prefix = "Line";
        break;
    case TObjectKind::Rectangle:
        object = std::make_unique<TRectObject>();
        object->Height = 10;
        prefix = "Rect";
        break;
    }
    // UniqueName receives a kind prefix such as "Memo".
    object->Name = FModel.UniqueName(prefix);
    object->Left = object->Top = 5;
    const QString name = object->Name;
    auto& page = Page();
    // The object goes into the band only when the box is ticked and the page has a band.
    if (chkIntoBand->isChecked() && page.Band)
        page.Band->Objects.push_back(std::move(object));
    else
        page.Objects.push_back(std::move(object));
    FSelection = {name};
    Commit();
    return name;
}

void TfrmReportDesigner::DeleteSelection() {
    if (FSelection.isEmpty()) return;
    // Selected names are removed from both the page's and the band's lists.
    auto erase = [this](TObjectList& list) {
        std::erase_if(list, [this](const auto& o) { return FSelection.contains(o->Name); });
    };
    erase(Page().Objects);
    if (Page().Band) erase(Page().Band->Objects);
    FSelection.clear();
    Commit();
}

void TfrmReportDesigner::DuplicateSelection() {
    QStringList copies;
    auto duplicate = [&](TObjectList& list) {
        // The count is taken before the loop, so copies appended during it are not copied again.
        const size_t count = list.size();
        for (size_t i = 0; i < count; ++i)
            if (FSelection.contains(list[i]->Name)) {
                auto copy = list[i]->Clone();
                QString prefix = copy->Name;
                // Trailing digits are stripped to find the prefix: "Memo12" yields "Memo" and a
                // fresh name; an all-digit name falls back to "Object".
                while (!prefix.isEmpty() && prefix.back().isDigit())
                    prefix.chop(1);
                copy->Name = FModel.UniqueName(prefix.isEmpty() ? "Object" : prefix);
                // Copies sit 2 mm right and down, so they do not hide the originals.
                copy->Left += 2;
                copy->Top += 2;
                copies << copy->Name;
                list.push_back(std::move(copy));
            }
    };
    duplicate(Page().Objects);
    if (Page().Band) duplicate(Page().Band->Objects);
    // With nothing copied, no undo step is added.
    if (copies.isEmpty()) return;
    FSelection = copies;
    Commit();
}

void TfrmReportDesigner::MoveSelection(double dx, double dy) {
    if (FSelection.isEmpty()) return;
    for (const auto& name : FSelection)
        if (auto* o = FModel.FindObject(name)) {
            // Rounding to 0.01 mm stops repeated 0.1 mm steps from drifting: 0.1 + 0.2 is
            // 0.30000000000000004 as a double and is stored as 0.3.
            o->Left = std::round((o->Left + dx) * 100) / 100;
            o->Top = std::round((o->Top + dy) * 100) / 100;
        }
    Commit();
}

void TfrmReportDesigner::InsertField(const QString& dataSet, const QString& field) {
    if (FSelection.size() != 1) return;
    auto* o = FModel.FindObject(FSelection.front());
    // Always the quoted form, so any field name without a quote character parses back.
    const QString reference = QString("[%1.\"%2\"]").arg(dataSet, field);
    // Text objects get the reference appended, and barcodes get their data replaced by it; other
    // kinds are left alone.
    if (o->Kind() == TObjectKind::Text)
        static_cast<TTextObject*>(o)->Text += reference;
    else if (o->Kind() == TObjectKind::Barcode)
        static_cast<TBarcodeObject*>(o)->Data = reference;
    else
        return;
    // The dataset is recorded in the model's list of used datasets.
    if (!FModel.DataSets.contains(dataSet)) FModel.DataSets << dataSet;
    Commit();
}

bool TfrmReportDesigner::Save(bool askName) {
    QString name = FReport.FileName();
    // Asks for a name on "save as" or when the report has none; cancelling returns false, and
    // ".fr3" is added when missing.
    if (askName || name.isEmpty()) {
        name = FDialogs.GetSaveFileName(this, "Şablonu kaydet", name.isEmpty() ? "etiket.fr3" : name, kTemplateFilter);
        if (name.isEmpty()) return false;
        if (!name.endsWith(".fr3", Qt::CaseInsensitive)) name += ".fr3";
    }
    // The editor's script is copied in, because its changes are not part of the undo snapshots.
    FModel.Script = edtScript->toPlainText();
    FReport.Model() = FModel;
    try {
        FReport.SaveToFile(name);
    } catch (const EReportError& e) {
        FDialogs.ShowMessage(this, e.Message());
        return false;
    }
    FSavedIndex = FUndoIndex;
    FScriptChanged = false;
    UpdateTitle();
    return true;
}

bool TfrmReportDesigner::ConfirmClose() {
    // Asks only when there are unsaved changes; Save returns false when its dialog is cancelled or
    // the write fails, which keeps the window open.
    if (!Modified()) return true;
    switch (FDialogs.AskSaveChanges(this, "Şablondaki değişiklikler kaydedilsin mi?")) {
    case TSaveAnswer::Save:
        return Save(false);
    case TSaveAnswer::Discard:
        return true;
    case TSaveAnswer::Cancel:
        return false;
    }
    return false;
}

void TfrmReportDesigner::closeEvent(QCloseEvent* event) {
    // FClosing makes sure the question is asked once, even when a reject is followed by a close
    // event.
    if (FClosing || ConfirmClose()) {
        FClosing = true;
        event->accept();
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

void TfrmReportDesigner::reject() {
    // Escape and other rejects ask the same question before closing.
    if (FClosing || ConfirmClose()) {
        FClosing = true;
        QDialog::reject();
    }
}

void TfrmReportDesigner::UpdateTitle() {
    const QString name = FReport.FileName().isEmpty() ? "Adsız" : FReport.FileName();
    setWindowTitle(QString("Rapor tasarımı - %1%2").arg(name, Modified() ? " *" : ""));
    // The actions may not exist yet when the title is first set.
    if (actUndo) actUndo->setEnabled(CanUndo());
    if (actRedo) actRedo->setEnabled(CanRedo());
}

void TfrmReportDesigner::FillFields() {
    // Lists the report's supplied datasets with their fields, not the model's list of names.
    lvFields->clear();
    for (auto* dataSet : FReport.DataSets()) {
        auto* top = new QTreeWidgetItem(lvFields, {dataSet->Name()});
        for (const auto& field : dataSet->Fields())
            new QTreeWidgetItem(top, {field});
        top->setExpanded(true);
    }
}

void TfrmReportDesigner::ApplyToSelected(const std::function<void(TReportObject&)>& change) {
    // Only a single selection is changed; PushUndo is used rather than Commit, so the panel is not
    // rebuilt under the editor that has the focus.
    if (FSelection.size() != 1) return;
    if (auto* o = FModel.FindObject(FSelection.front())) {
        change(*o);
        PushUndo(); // the panel stays: its editor has the focus
    }
}

// ---- property panel ----

void TfrmReportDesigner::AddNumber(const QString& key, const QString& label, double value, double low, double high,
                                   std::function<void(double)> set) {
    // Keyboard tracking is off, so a typed number gives one valueChanged (and one undo step) on
    // Enter or focus loss. The value is set before connecting, so filling the panel adds no undo
    // step.
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName("prop_" + key);
    spin->setRange(low, high);
    spin->setDecimals(2);
    spin->setSingleStep(0.5);
    spin->setValue(value);
    spin->setKeyboardTracking(false);
    connect(spin, &QDoubleSpinBox::valueChanged, this, [set](double v) { set(v); });
    FForm->addRow(label, spin);
}

void TfrmReportDesigner::AddLine(const QString& key, const QString& label, const QString& value,
                                 std::function<void(QString)> set) {
    auto* edit = new QLineEdit(value);
    edit->setObjectName("prop_" + key);
    // editingFinished fires on Enter and again on focus loss; `last` stops unchanged text from
    // adding an undo step.
    connect(edit, &QLineEdit::editingFinished, this, [edit, set, last = value]() mutable {
        if (edit->text() == last) return;
        last = edit->text();
        set(last);
    });
    FForm->addRow(label, edit);
}

void TfrmReportDesigner::AddCheck(const QString& key, const QString& label, bool value, std::function<void(bool)> set) {
    auto* check = new QCheckBox;
    check->setObjectName("prop_" + key);
    // Set before connecting, so building the panel changes nothing.
    check->setChecked(value);
    connect(check, &QCheckBox::toggled, this, [set](bool v) { set(v); });
    FForm->addRow(label, check);
}

void TfrmReportDesigner::AddChoice(const QString& key, const QString& label, const QStringList& items, int index,
                                   std::function<void(int)> set) {
    auto* combo = new QComboBox;
    combo->setObjectName("prop_" + key);
    combo->addItems(items);
    // Set before connecting; the combo's order must match the values `set` expects.
    combo->setCurrentIndex(index);
    connect(combo, &QComboBox::currentIndexChanged, this, [set](int v) { set(v); });
    FForm->addRow(label, combo);
}

void TfrmReportDesigner::AddFont(const QString& prefix, const TFontStyle& font, std::function<TFontStyle*()> access) {
    // The font is looked up again on each change because undo replaces FModel; when `access`
    // returns null the change is dropped.
    auto change = [this, access](auto apply) {
        return [this, access, apply](auto value) {
            if (TFontStyle* f = access()) {
                apply(*f, value);
                PushUndo();
            }
        };
    };
    AddLine(prefix + "fontName", "Yazı tipi", font.Name, change([](TFontStyle& f, QString v) { f.Name = v; }));
    AddNumber(prefix + "fontSize", "Boyut (px)", font.SizePx, 1, 500,
              change([](TFontStyle& f, double v) { f.SizePx = v; }));
    AddCheck(prefix + "bold", "Kalın", font.Bold, change([](TFontStyle& f, bool v) { f.Bold = v; }));
    AddCheck(prefix + "italic", "Eğik", font.Italic, change([](TFontStyle& f, bool v) { f.Italic = v; }));
    AddLine(prefix + "fontColor", "Yazı rengi", ColorText(font.Color),
            change([](TFontStyle& f, QString v) { f.Color = ParseColor(v, f.Color); }));
}

void TfrmReportDesigner::RefreshPanel() {
    // The panel may be rebuilt from inside one of its editors' signals: the old one goes later.
    if (QWidget* old = FPropertyScroll->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    pnlProperties = new QWidget;
    pnlProperties->setObjectName("pnlProperties");
    FForm = new QFormLayout(pnlProperties);
    // One object gets its properties; an empty selection gets the page's properties; several
    // objects get only a count.
    auto* object = FSelection.size() == 1 ? FModel.FindObject(FSelection.front()) : nullptr;
    if (object)
        BuildPanelForObject(*object);
    else if (FSelection.isEmpty())
        BuildPanelForPage();
    else
        FForm->addRow(new QLabel(QString("%1 nesne seçili").arg(FSelection.size())));
    FPropertyScroll->setWidget(pnlProperties);
}

void TfrmReportDesigner::BuildPanelForObject(TReportObject& object) {
    // Wraps a setter so it runs on the selected object through ApplyToSelected.
    auto apply = [this](auto change) {
        return [this, change](auto value) { ApplyToSelected([&](TReportObject& o) { change(o, value); }); };
    };
    FForm->addRow(new QLabel("<b>" + ObjectKindName(object.Kind()) + "</b>"));
    AddLine("name", "Ad", object.Name, [this](QString v) {
        v = v.trimmed();
        // An empty or taken name is refused with a message, and the panel is rebuilt to show the
        // old name again.
        if (v.isEmpty() || FModel.FindObject(v)) {
            FDialogs.ShowMessage(this, QString("\"%1\" adı kullanılamaz").arg(v));
            RefreshPanel();
            return;
        }
        ApplyToSelected([&](TReportObject& o) { o.Name = v; });
        // The selection follows the new name, so the object stays selected.
        FSelection = {v};
    });
    AddNumber("left", "Sol (mm)", object.Left, -1000, 5000, apply([](TReportObject& o, double v) { o.Left = v; }));
    AddNumber("top", "Üst (mm)", object.Top, -1000, 5000, apply([](TReportObject& o, double v) { o.Top = v; }));
    AddNumber("width", "Genişlik (mm)", object.Width, -5000, 5000,
              apply([](TReportObject& o, double v) { o.Width = v; }));
    AddNumber("height", "Yükseklik (mm)", object.Height, -5000, 5000,
              apply([](TReportObject& o, double v) { o.Height = v; }));
    AddCheck("visible", "Görünür", object.Visible, apply([](TReportObject& o, bool v) { o.Visible = v; }));
    AddLine("onBeforePrint", "Basılmadan önce", object.OnBeforePrint,
            apply([](TReportObject& o, QString v) { o.OnBeforePrint = v.trimmed(); }));
    // Font editors find the object by this name, which the name editor may change later.
    const QString name = object.Name;
    switch (object.Kind()) {
    case TObjectKind::Text: {
        auto& t = static_cast<TTextObject&>(object);
        auto text = [apply](auto change) {
            return apply([change](TReportObject& o, auto v) { change(static_cast<TTextObject&>(o), v); });
        };
        auto* edit = new QPlainTextEdit(t.Text);
        edit->setObjectName("prop_text");
        edit->setFixedHeight(70);
        auto* btn = new QPushButton("Uygula");
        btn->setObjectName("prop_textApply");
        // The text is applied only by the button, not per keystroke.
        connect(btn, &QPushButton::clicked, this, [this, edit] {
            const QString value = edit->toPlainText();
            ApplyToSelected([&](TReportObject& o) { static_cast<TTextObject&>(o).Text = value; });
        });
        FForm->addRow("Metin", edit);
        FForm->addRow("", btn);
        AddFont("", t.Font, [this, name]() -> TFontStyle* {
            auto* o = FModel.FindObject(name);
            return o && o->Kind() == TObjectKind::Text ? &static_cast<TTextObject*>(o)->Font : nullptr;
        });
        // The combo index is the enum value, so the list must follow the enum's order.
        AddChoice("hAlign", "Yatay hizalama", {"Sol", "Orta", "Sağ"}, int(t.HAlign),
                  text([](TTextObject& o, int v) { o.HAlign = THAlign(v); }));
        AddChoice("vAlign", "Dikey hizalama", {"Üst", "Orta", "Alt"}, int(t.VAlign),
                  text([](TTextObject& o, int v) { o.VAlign = TVAlign(v); }));
        AddCheck("wordWrap", "Satır kaydır", t.WordWrap, text([](TTextObject& o, bool v) { o.WordWrap = v; }));
        AddCheck("autoHeight", "Yükseklik metne uysun", t.AutoHeight,
                 text([](TTextObject& o, bool v) { o.AutoHeight = v; }));
        AddCheck("autoWidth", "Genişlik metne uysun", t.AutoWidth,
                 text([](TTextObject& o, bool v) { o.AutoWidth = v; }));
        AddLine("displayFormat", "Biçim (%W.Dn)", t.DisplayFormat,
                text([](TTextObject& o, QString v) { o.DisplayFormat = v.trimmed(); }));
        AddLine("decimalSeparator", "Ondalık ayırıcı", t.DecimalSeparator,
                text([](TTextObject& o, QString v) { o.DecimalSeparator = v; }));
        break;
    }
    case TObjectKind::Picture: {
        auto& p = static_cast<TPictureObject&>(object);
        AddCheck("keepAspect", "Oranı koru", p.KeepAspect,
                 apply([](TReportObject& o, bool v) { static_cast<TPictureObject&>(o).KeepAspect = v; }));
        auto* btn = new QPushButton("Resim yükle…");
        btn->setObjectName("prop_loadPicture");
        connect(btn, &QPushButton::clicked, this, [this] {
            const QString path = FDialogs.GetOpenFileName(this, "Resim", "Resimler (*.png *.jpg *.jpeg *.bmp)");
            if (path.isEmpty()) return;
            QImageReader reader(path);
            const QSize size = reader.size();
            QImage image;
            // The image's size is read from the file header and checked against kMaxPicturePixels
            // before decoding; the picture keeps both the PNG bytes and the decoded image.
            if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPicturePixels || !reader.read(&image)) {
                FDialogs.ShowMessage(this, "Resim yüklenemedi: " + path);
                return;
            }
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            ApplyToSelected([&](TReportObject& o) {
                auto& picture = static_cast<TPictureObject&>(o);
                picture.Png = png;
                picture.Image = image;
            });
        });
        FForm->addRow("", btn);
        break;
    }
    case TObjectKind::Barcode: {
        auto& b = static_cast<TBarcodeObject&>(object);
        auto barcode = [apply](auto change) {
            return apply([change](TReportObject& o, auto v) { change(static_cast<TBarcodeObject&>(o), v); });
        };
        AddLine("data", "Veri", b.Data, barcode([](TBarcodeObject& o, QString v) { o.Data = v; }));
        // The combo index is the barcode type's enum value.
        AddChoice("barcodeType", "Tür", {"EAN13", "EAN8", "GS1_128", "CODE128"}, int(b.Type),
                  barcode([](TBarcodeObject& o, int v) { o.Type = TBarcodeType(v); }));
        AddCheck("showText", "Metni göster", b.ShowText, barcode([](TBarcodeObject& o, bool v) { o.ShowText = v; }));
        AddFont("", b.Font, [this, name]() -> TFontStyle* {
            auto* o = FModel.FindObject(name);
            return o && o->Kind() == TObjectKind::Barcode ? &static_cast<TBarcodeObject*>(o)->Font : nullptr;
        });
        AddNumber("ratio", "Geniş/dar oranı", b.Ratio, 1, 10,
                  barcode([](TBarcodeObject& o, double v) { o.Ratio = v; }));
        AddNumber("zoom", "Büyütme", b.Zoom, 0.1, 100, barcode([](TBarcodeObject& o, double v) { o.Zoom = v; }));
        // The combo index is the rotation divided by 90.
        AddChoice("rotation", "Döndürme", {"0", "90", "180", "270"}, b.Rotation / 90,
                  barcode([](TBarcodeObject& o, int v) { o.Rotation = v * 90; }));
        AddCheck("autoWidth", "Genişlik koda uysun", b.AutoWidth,
                 barcode([](TBarcodeObject& o, bool v) { o.AutoWidth = v; }));
        AddLine("color", "Çubuk rengi", ColorText(b.Color),
                barcode([](TBarcodeObject& o, QString v) { o.Color = ParseColor(v, o.Color); }));
        break;
    }
    case TObjectKind::Line: {
        auto& l = static_cast<TLineObject&>(object);
        AddLine("color", "Renk", ColorText(l.Color), apply([](TReportObject& o, QString v) {
                    auto& line = static_cast<TLineObject&>(o);
                    line.Color = ParseColor(v, line.Color);
                }));
        AddNumber("lineWidth", "Kalınlık (mm)", l.LineWidth, 0, 100,
                  apply([](TReportObject& o, double v) { static_cast<TLineObject&>(o).LineWidth = v; }));
        break;
    }
    case TObjectKind::Rectangle: {
        auto& r = static_cast<TRectObject&>(object);
        AddLine("frameColor", "Çerçeve rengi", ColorText(r.FrameColor), apply([](TReportObject& o, QString v) {
                    auto& rect = static_cast<TRectObject&>(o);
                    rect.FrameColor = ParseColor(v, rect.FrameColor);
                }));
        AddNumber("frameWidth", "Çerçeve (mm)", r.FrameWidth, 0, 100,
                  apply([](TReportObject& o, double v) { static_cast<TRectObject&>(o).FrameWidth = v; }));
        AddLine("fillColor", "Dolgu rengi", ColorText(r.FillColor), apply([](TReportObject& o, QString v) {
                    auto& rect = static_cast<TRectObject&>(o);
                    rect.FillColor = ParseColor(v, rect.FillColor);
                }));
        break;
    }
    }
}

void TfrmReportDesigner::BuildPanelForPage() {
    // Page and band changes use Commit, so the panel is rebuilt to show the new values.
    auto page = [this](auto change) {
        return [this, change](auto value) {
            change(Page(), value);
            Commit();
        };
    };
    auto& p = Page();
    FForm->addRow(new QLabel("<b>Sayfa</b>"));
    // Choosing A4 sets 210 by 297 mm, and typing a width or height switches the paper to custom.
    AddChoice("paper", "Kağıt", {"A4", "Özel"}, int(p.Paper), page([](TReportPage& pg, int v) {
                  pg.Paper = TPaperKind(v);
                  if (pg.Paper == TPaperKind::A4) {
                      pg.PaperWidth = 210;
                      pg.PaperHeight = 297;
                  }
              }));
    AddNumber("paperWidth", "Genişlik (mm)", p.PaperWidth, 1, 5000, page([](TReportPage& pg, double v) {
                  pg.PaperWidth = v;
                  pg.Paper = TPaperKind::Custom;
              }));
    AddNumber("paperHeight", "Yükseklik (mm)", p.PaperHeight, 1, 5000, page([](TReportPage& pg, double v) {
                  pg.PaperHeight = v;
                  pg.Paper = TPaperKind::Custom;
              }));
    AddChoice("orientation", "Yön", {"Dikey", "Yatay"}, int(p.Orientation),
              page([](TReportPage& pg, int v) { pg.Orientation = TOrientation(v); }));
    AddNumber("marginLeft", "Sol kenar", p.MarginLeft, 0, 1000,
              page([](TReportPage& pg, double v) { pg.MarginLeft = v; }));
    AddNumber("marginTop", "Üst kenar", p.MarginTop, 0, 1000,
              page([](TReportPage& pg, double v) { pg.MarginTop = v; }));
    AddNumber("marginRight", "Sağ kenar", p.MarginRight, 0, 1000,
              page([](TReportPage& pg, double v) { pg.MarginRight = v; }));
    AddNumber("marginBottom", "Alt kenar", p.MarginBottom, 0, 1000,
              page([](TReportPage& pg, double v) { pg.MarginBottom = v; }));
    AddFont("page_", p.Font, [this]() -> TFontStyle* { return &Page().Font; });

    FForm->addRow(new QLabel("<b>Veri bandı</b>"));
    // The choices are the model's dataset names plus any supplied dataset not yet in them.
    QStringList dataSets = FModel.DataSets;
    for (auto* d : FReport.DataSets())
        if (!dataSets.contains(d->Name())) dataSets << d->Name();
    // A new band takes the first dataset name, or an empty name when there is none.
    AddCheck("band", "Bant var", p.Band.has_value(), page([dataSets](TReportPage& pg, bool v) {
                 if (v && !pg.Band) {
                     pg.Band.emplace();
                     pg.Band->DataSet = dataSets.value(0);
                 } else if (!v) {
                     pg.Band.reset();
                 }
             }));
    if (p.Band) {
        AddNumber("bandTop", "Bant üstü (mm)", p.Band->Top, 0, 5000,
                  page([](TReportPage& pg, double v) { pg.Band->Top = v; }));
        AddNumber("bandHeight", "Bant yüksekliği (mm)", p.Band->Height, 0.5, 5000,
                  page([](TReportPage& pg, double v) { pg.Band->Height = v; }));
        // The index is -1 when the band's dataset is not among the choices, and the handler
        // ignores a negative index.
        AddChoice("bandDataSet", "Veri kümesi", dataSets, int(dataSets.indexOf(p.Band->DataSet)),
                  [this, dataSets](int v) {
                      if (v < 0 || !Page().Band) return;
                      Page().Band->DataSet = dataSets[v];
                      if (!FModel.DataSets.contains(dataSets[v])) FModel.DataSets << dataSets[v];
                      Commit();
                  });
    }
    FForm->addRow(new QLabel("<b>Yazdırma</b>"));
    // Print and preview options belong to the whole model, not to the page.
    auto report = [this](auto change) {
        return [this, change](auto value) {
            change(FModel, value);
            Commit();
        };
    };
    AddCheck("showDialog", "Yazdırma penceresi", FModel.PrintOptions.ShowDialog,
             report([](TReportModel& m, bool v) { m.PrintOptions.ShowDialog = v; }));
    AddLine("printer", "Yazıcı", FModel.PrintOptions.Printer,
            report([](TReportModel& m, QString v) { m.PrintOptions.Printer = v.trimmed(); }));
    // The spin box's value is truncated to whole copies.
    AddNumber("copies", "Kopya", FModel.PrintOptions.Copies, 1, 999,
              report([](TReportModel& m, double v) { m.PrintOptions.Copies = int(v); }));
    AddCheck("allowPrint", "Önizlemede yazdır", FModel.PreviewOptions.AllowPrint,
             report([](TReportModel& m, bool v) { m.PreviewOptions.AllowPrint = v; }));
    AddCheck("allowExport", "Önizlemede dışa aktar", FModel.PreviewOptions.AllowExport,
             report([](TReportModel& m, bool v) { m.PreviewOptions.AllowExport = v; }));
}

void DesignReport(TReport& report, QWidget* parent, TReportDialogs* dialogs) {
    // The built-in dialogs are used when the caller passes none.
    TQtReportDialogs qtDialogs;
    TfrmReportDesigner designer(report, dialogs ? *dialogs : qtDialogs, parent);
    designer.setWindowState(Qt::WindowMaximized);
    // Runs the designer modally and maximised.
    qt::ExecModal(designer);
}

} // namespace velmar::report
