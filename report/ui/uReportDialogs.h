#pragma once
// Every dialog the report windows open goes through this one interface, so tests answer them without
// blocking and the program can switch to another dialog layer by replacing one class. The windows take
// a TReportDialogs* and fall back to TQtReportDialogs (the plain Qt dialogs) when given none.
#include <QString>

class QPrinter;
class QWidget;

namespace velmar::report {

enum class TSaveAnswer { Save, Discard, Cancel };

class TReportDialogs {
public:
    virtual ~TReportDialogs() = default;
    // The print dialog on `printer`; true when the user chose to print (the printer then holds the choice).
    virtual bool ExecPrintDialog(QPrinter& printer, QWidget* parent) = 0;
    // A file to open or to save to; empty when cancelled.
    virtual QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& filter) = 0;
    virtual QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& suggestion,
                                    const QString& filter) = 0;
    // "Değişiklikler kaydedilsin mi?": save, discard or cancel.
    virtual TSaveAnswer AskSaveChanges(QWidget* parent, const QString& text) = 0;
    // A plain message box with an OK button (errors and notices alike).
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
};

class TQtReportDialogs : public TReportDialogs {
public:
    bool ExecPrintDialog(QPrinter& printer, QWidget* parent) override;
    QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& filter) override;
    QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& suggestion,
                            const QString& filter) override;
    TSaveAnswer AskSaveChanges(QWidget* parent, const QString& text) override;
    void ShowMessage(QWidget* parent, const QString& text) override;
};

} // namespace velmar::report
