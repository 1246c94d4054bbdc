#pragma once
// The report designer: a modal window over a working copy of the report's template. Rulers in mm,
// zoom, click and rubber-band selection, moving and resizing by handles on a 0.5 mm grid, arrow keys
// (0.1 mm, Shift 1 mm), undo and redo, objects added, deleted and duplicated, a property panel, the
// datasets' fields to insert, page and band setup, and the script with a syntax check. The page shows
// the datasets' current values live; a barcode that cannot print is drawn crossed out.
#include "report/uReport.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmar::report {

class TReportDialogs;
class TfrmReportDesigner;

inline constexpr double kDesignGrid = 0.5; // mm

// An object as the designer places it: the object and the offset of its coordinates on the sheet.
struct TPlacedObject {
    TReportObject* Object = nullptr;
    QPointF Origin; // mm
    QRectF SheetRect() const;
};

// The sheet at a zoom with its objects; selection, moving and resizing with the mouse and keys.
class TDesignCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TDesignCanvas(TfrmReportDesigner& designer);

    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);
    // Screen pixels per mm at the current zoom, and the sheet's top-left corner in widget pixels.
    double Scale() const;
    QPointF SheetOrigin() const { return {kDesk, kDesk}; }
    QPointF ToPixels(QPointF mm) const { return SheetOrigin() + mm * Scale(); }
    QPointF ToMm(QPointF pixels) const { return (pixels - SheetOrigin()) / Scale(); }
    void UpdateSize();

    bool Snap = true;

signals:
    void RulersChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static constexpr int kDesk = 24;
    enum class TDrag { None, Move, Resize, Band };
    TfrmReportDesigner& FDesigner;
    double FZoom = 2;
    TDrag FDrag = TDrag::None;
    int FHandle = -1;
    QPointF FPressMm;
    QPoint FPressPixels, FCurrentPixels;
    std::vector<std::pair<QString, QRectF>> FOriginal; // name → Left, Top, Width, Height at the press
    bool FMoved = false;

    std::vector<QRectF> Handles(const QRectF& sheetRect) const;
    double SnapMm(double mm) const { return Snap ? std::round(mm / kDesignGrid) * kDesignGrid : mm; }
};

// A ruler in millimetres along the canvas's sheet.
class TDesignRuler : public QWidget {
    Q_OBJECT
public:
    TDesignRuler(Qt::Orientation orientation, TDesignCanvas& canvas, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation FOrientation;
    TDesignCanvas& FCanvas;
};

class TfrmReportDesigner : public QDialog {
    Q_OBJECT
public:
    // Works on a copy of `report`'s template; saving writes it back to the report and to its file.
    TfrmReportDesigner(TReport& report, TReportDialogs& dialogs, QWidget* parent = nullptr);

    TReportModel& Model() { return FModel; }
    int PageIndex() const { return FPageIndex; }
    TReportPage& Page() { return FModel.Pages[size_t(FPageIndex)]; }
    // Page objects, then band objects, in painting order.
    std::vector<TPlacedObject> Placed();
    TPlacedObject FindPlaced(const QString& name);
    // The object as it prints with the current values; `error` receives a failure (barcode, dataset).
    TPreparedItem LiveItem(const TPlacedObject& placed, QString* error);

    const QStringList& Selection() const { return FSelection; }
    void SetSelection(const QStringList& names);
    bool Modified() const;
    // Records the model as a step that undo can go back from, and refreshes the views.
    void Commit();
    void Undo();
    void Redo();
    bool CanUndo() const { return FUndoIndex > 0; }
    bool CanRedo() const { return FUndoIndex + 1 < int(FUndo.size()); }

    // Adds an object of the kind at (5, 5) mm of the page (or of the band, when "into band" is on),
    // selects it and gives its name.
    QString AddObject(TObjectKind kind);
    void DeleteSelection();
    void DuplicateSelection();
    void MoveSelection(double dx, double dy);
    // Inserts [DataSet."field"] into the selected text (or as the selected barcode's data).
    void InsertField(const QString& dataSet, const QString& field);

    // Save writes to the report's file name, asking one (".fr3") when it has none; Save As always asks.
    // False when cancelled or failed (the failure is shown).
    bool Save(bool askName = false);

public slots:
    void RefreshPanel();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    TReport& FReport;
    TReportDialogs& FDialogs;
    TReportModel FModel;
    int FPageIndex = 0;
    QStringList FSelection;
    std::vector<TReportModel> FUndo;
    int FUndoIndex = 0;
    int FSavedIndex = 0;
    bool FScriptChanged = false;
    bool FClosing = false;

    TDesignCanvas* FCanvas;
    TDesignRuler* FHRuler;
    TDesignRuler* FVRuler;
    QScrollArea* FScroll;
    QScrollArea* FPropertyScroll;
    QWidget* pnlProperties = nullptr;
    QFormLayout* FForm = nullptr;
    QTreeWidget* lvFields;
    QPlainTextEdit* edtScript;
    QLabel* lblScriptStatus;
    QCheckBox* chkIntoBand;
    QCheckBox* chkSnap;
    QAction* actUndo;
    QAction* actRedo;

    // Records the model for undo without rebuilding the property panel.
    void PushUndo();
    void BuildPanelForObject(TReportObject& object);
    void BuildPanelForPage();
    void FillFields();
    void UpdateTitle();
    bool ConfirmClose();
    void ApplyToSelected(const std::function<void(TReportObject&)>& change);

    // Property editors: each writes through `set` and commits.
    void AddNumber(const QString& key, const QString& label, double value, double low, double high,
                   std::function<void(double)> set);
    void AddLine(const QString& key, const QString& label, const QString& value, std::function<void(QString)> set);
    void AddCheck(const QString& key, const QString& label, bool value, std::function<void(bool)> set);
    void AddChoice(const QString& key, const QString& label, const QStringList& items, int index,
                   std::function<void(int)> set);
    // Font name, size, bold, italic and colour; `access` finds the font again at the time of the edit.
    void AddFont(const QString& prefix, const TFontStyle& font, std::function<TFontStyle*()> access);
};

// Opens the designer on the report, modally, as a window of its own; returns when it closes. A report
// without pages starts as a new one: A4 portrait, 10 mm margins, Arial 13 px, the report's datasets.
void DesignReport(TReport& report, QWidget* parent = nullptr, TReportDialogs* dialogs = nullptr);

} // namespace velmar::report
