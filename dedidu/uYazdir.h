#pragma once
// TfrmYazdir, Dedidu's one window: up to six large buttons that print, preview or design the label
// templates. Each action reads the job file afresh, loads its template into `Rapor` and hands it to the
// report windows; the job reaches the report through the dataset "DataEtiket".
//
// Every dialog (messages, the preview, the print dialog, the designer) goes through qt/uDialogSeam.h,
// so tests answer them without blocking.
#include "dedidu/uLabelJob.h"
#include "report/uReport.h"
#include "report/uReportDataSet.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

class QAction;
class QLabel;
class QSplitter;
class QToolButton;

namespace velmar::dedidu {

class TfrmYazdir : public QWidget {
    Q_OBJECT
public:
    // `executable`: the program's full file name; `arguments`: its command line without the program.
    TfrmYazdir(const std::string& executable, const QStringList& arguments, QWidget* parent = nullptr);

    // Start-up values, fixed at creation.
    std::string path;       // the executable's folder with a trailing "/"
    std::string etiketPath; // path + "Rapor/etiket/": the templates
    std::string etiketOku;  // path + "temp/": the job file
    std::string GIslem;     // the label type

    const TLabelJob& Job() const { return FJob; }
    report::TReport& Rapor() { return FRapor; }
    report::TUserDataSet& barkodUserDataSet() { return FBarkodUserDataSet; }

public slots:
    void yazExecute();
    void onizleExecute();
    void urunyazExecute();
    void dizayndikeyExecute();
    void dizaynYatayExecute();
    void dizaynUrunExecute();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TLabelJob FJob;
    report::TReport FRapor;
    report::TUserDataSet FBarkodUserDataSet;
    QStringList FArguments;
    std::string FExecutable;

    QLabel* lblTitle;
    QToolButton* btnClose;
    QWidget* pnlContent;
    QSplitter* FStack;

    void FormCreate();
    void FormShow();
    void SetApplicationPaths();
    void ProcessCommandLineParameter();
    void SetFormTitle();
    void SetPanelVisibility();
    void BuildWindow();
    QToolButton* AddSlot(const QString& pane, const QString& button, const QString& caption, const QColor& color,
                         bool design, QAction* action);

    void barkodUserDataSetFirst() { FJob.FRecordIndex = 0; }
    void barkodUserDataSetNext() { ++FJob.FRecordIndex; }
    bool barkodUserDataSetCheckEOF() const { return FJob.FRecordIndex >= FJob.FKopyaSayisi; }
    QString barkodUserDataSetGetValue(const QString& field) const;

    // The job file's full path.
    std::string JobPath() const { return etiketOku + "etiket.json"; }
    // Reads the job, once more after a pause when the file is no readable object (the front end may be
    // writing it). False when it stays unreadable: `report` says so with a message, else the job is empty.
    bool ReadJob(bool report);
    // Print (false: preview) a shelf label; the product label; a design action.
    void ShelfAction(bool print);
    void DesignAction(const std::string& type);
    // The template's full path when it exists, else the message and "".
    QString ExistingTemplate(const std::string& type);
    bool CopiesAllowed();
    void Message(const QString& text);
    void ShowError(const QString& text);
    // Runs an action; an error that escapes it is shown in the error box and the window stays.
    void Guard(const std::function<void()>& action);
};

} // namespace velmar::dedidu
