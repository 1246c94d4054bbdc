#pragma once
// The report's script: JavaScript in a QJSEngine of its own, with no file, process or network access
// (a bare engine offers none). Handlers named by objects run before the object prints; they see each
// dataset by name (DataEtiket.barkod) and the objects of the current instance by name. Every run is
// bounded: past kScriptTimeLimit the engine is interrupted and the run fails.
#include "report/uReportModel.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QJSEngine;

namespace velmar::report {

class TReportDataSet;
class TScriptWatchdog;

inline constexpr std::chrono::milliseconds kScriptTimeLimit{2000};

// What a script sees of one object: a view onto the instance being prepared.
class TObjectProxy : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool visible READ visible WRITE setVisible)
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QString barcodeType READ barcodeType WRITE setBarcodeType)
    Q_PROPERTY(double left READ left WRITE setLeft)
    Q_PROPERTY(double top READ top WRITE setTop)
    Q_PROPERTY(double width READ width WRITE setWidth)
    Q_PROPERTY(double height READ height WRITE setHeight)
public:
    explicit TObjectProxy(QString name) : FName(std::move(name)) {}
    void Bind(TReportObject* target) { FTarget = target; }

    QString name() const { return FName; }
    bool visible() const { return FTarget && FTarget->Visible; }
    void setVisible(bool v) {
        if (FTarget) FTarget->Visible = v;
    }
    // A text object's text, a barcode's data.
    QString text() const;
    void setText(const QString& v);
    QString barcodeType() const;
    void setBarcodeType(const QString& v); // an unknown name throws a script error
    double left() const { return FTarget ? FTarget->Left : 0; }
    void setLeft(double v) {
        if (FTarget) FTarget->Left = v;
    }
    double top() const { return FTarget ? FTarget->Top : 0; }
    void setTop(double v) {
        if (FTarget) FTarget->Top = v;
    }
    double width() const { return FTarget ? FTarget->Width : 0; }
    void setWidth(double v) {
        if (FTarget) FTarget->Width = v;
    }
    double height() const { return FTarget ? FTarget->Height : 0; }
    void setHeight(double v) {
        if (FTarget) FTarget->Height = v;
    }

    void SetEngine(QJSEngine* engine) { FEngine = engine; }

private:
    QString FName;
    TReportObject* FTarget = nullptr;
    QJSEngine* FEngine = nullptr;
};

class TReportScript {
public:
    // Evaluates the script's top level. Errors (syntax, a throw, the time limit) throw EReportError.
    TReportScript(const QString& source, const TReportModel& model, const std::vector<TReportDataSet*>& dataSets);
    ~TReportScript();
    TReportScript(const TReportScript&) = delete;
    TReportScript& operator=(const TReportScript&) = delete;

    // Points each object name at the instance being prepared (names missing from `instances` see none).
    void Bind(const QHash<QString, TReportObject*>& instances);
    // Runs `handler` with the object as its argument; its changes stay on `object`. Errors name the
    // handler and the line.
    void RunHandler(const QString& handler, TReportObject& object);

    // Checks the syntax only; empty when fine, else "satır N: message".
    static QString CheckSyntax(const QString& source);

private:
    std::unique_ptr<QJSEngine> FEngine;
    std::unique_ptr<TScriptWatchdog> FWatchdog;
    std::vector<std::unique_ptr<TObjectProxy>> FProxies;
    QHash<QString, TObjectProxy*> FProxyByName;
    std::vector<TReportDataSet*> FDataSets;
};

} // namespace velmar::report
