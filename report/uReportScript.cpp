/*
 * Runs a report's script in its own QJSEngine and bounds every run with a watchdog thread. The
 * TReportScript constructor makes one TObjectProxy per template object, publishes it as a global
 * under the object's name, and evaluates the source's top level. RunHandler publishes each
 * dataset's current record as a global object, points the proxy at the instance being prepared,
 * and calls the handler. Each evaluation or call is bracketed by Arm and Disarm. A Disarm
 * reporting an interruption, or an error result, becomes EReportError.
 */
#include "report/uReportScript.h"

#include "report/uReportDataSet.h"

#include <QJSEngine>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace velmar::report {

// Interrupts the engine when a run outlasts its time. One thread per script, waiting on a deadline.
class TScriptWatchdog {
public:
    // FThread is declared last, so the mutex, condition variable and flags already exist when Run
    // starts on the new thread.
    explicit TScriptWatchdog(QJSEngine& engine) : FEngine(engine), FThread([this] { Run(); }) {}
    // Stop is set under the lock and the thread is woken, so join() returns even while the thread
    // is waiting with no deadline.
    ~TScriptWatchdog() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }

    // Wakes the thread so it waits on the new deadline instead of an old one or none.
    void Arm() {
        std::lock_guard lock(FMutex);
        FFired = false;
        FDeadline = std::chrono::steady_clock::now() + kScriptTimeLimit;
        FWake.notify_all();
    }
    // True when the run was interrupted.
    bool Disarm() {
        // Clearing the deadline stops a pending interruption, and clearing the engine's interrupt
        // flag lets the next run proceed even after this one was stopped.
        std::lock_guard lock(FMutex);
        FDeadline.reset();
        FEngine.setInterrupted(false);
        return FFired;
    }

private:
    QJSEngine& FEngine;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::optional<std::chrono::steady_clock::time_point> FDeadline;
    bool FStop = false;
    bool FFired = false;
    std::thread FThread;

    // Waits with no deadline until armed, then until the deadline. On each wake it rechecks under
    // the lock, because Disarm or Arm may have cleared or moved the deadline meanwhile.
    void Run() {
        std::unique_lock lock(FMutex);
        while (!FStop) {
            // No deadline yet: sleep until Arm, Disarm or the destructor notifies.
            if (!FDeadline) {
                FWake.wait(lock);
            } else if (FWake.wait_until(lock, *FDeadline) == std::cv_status::timeout && FDeadline &&
                       std::chrono::steady_clock::now() >= *FDeadline) {
                FEngine.setInterrupted(true); // documented as callable from any thread
                FFired = true;
                FDeadline.reset();
            }
        }
    }
};

// Unbound proxies and kinds other than text and barcode read as an empty string.
QString TObjectProxy::text() const {
    if (!FTarget) return {};
    if (FTarget->Kind() == TObjectKind::Text) return static_cast<TTextObject*>(FTarget)->Text;
    if (FTarget->Kind() == TObjectKind::Barcode) return static_cast<TBarcodeObject*>(FTarget)->Data;
    return {};
}

void TObjectProxy::setText(const QString& v) {
    if (!FTarget) return;
    if (FTarget->Kind() == TObjectKind::Text) static_cast<TTextObject*>(FTarget)->Text = v;
    if (FTarget->Kind() == TObjectKind::Barcode) static_cast<TBarcodeObject*>(FTarget)->Data = v;
}

QString TObjectProxy::barcodeType() const {
    if (!FTarget || FTarget->Kind() != TObjectKind::Barcode) return {};
    return BarcodeTypeName(static_cast<TBarcodeObject*>(FTarget)->Type);
}

void TObjectProxy::setBarcodeType(const QString& v) {
    if (!FTarget || FTarget->Kind() != TObjectKind::Barcode) return;
    const auto type = BarcodeTypeFromName(v);
    // An unknown name raises a TypeError in the running script and leaves the type as it was.
    if (!type) {
        if (FEngine) FEngine->throwError(QJSValue::TypeError, QString("bilinmeyen barkod türü \"%1\"").arg(v));
        return;
    }
    static_cast<TBarcodeObject*>(FTarget)->Type = *type;
}

namespace {

// The message is prefixed with the error's lineNumber property, which is 0 when the error has
// none.
QString ErrorText(const QJSValue& error) {
    return QString("satır %1: %2").arg(error.property("lineNumber").toInt()).arg(error.toString());
}

} // namespace

TReportScript::TReportScript(const QString& source, const TReportModel& model,
                             const std::vector<TReportDataSet*>& dataSets)
    : FEngine(std::make_unique<QJSEngine>()), FDataSets(dataSets) {
    // The watchdog is built only after the engine it interrupts.
    FWatchdog = std::make_unique<TScriptWatchdog>(*FEngine);
    for (auto* object : model.AllObjects()) {
        auto proxy = std::make_unique<TObjectProxy>(object->Name);
        proxy->SetEngine(FEngine.get());
        // C++ ownership keeps the engine's garbage collector from deleting proxies that FProxies
        // owns.
        QJSEngine::setObjectOwnership(proxy.get(), QJSEngine::CppOwnership);
        FEngine->globalObject().setProperty(object->Name, FEngine->newQObject(proxy.get()));
        // Two objects with one name leave the later proxy both in the hash and on the global
        // object.
        FProxyByName.insert(object->Name, proxy.get());
        FProxies.push_back(std::move(proxy));
    }
    // The time limit is checked first, since an interrupted run also yields an error value.
    FWatchdog->Arm();
    const QJSValue result = FEngine->evaluate(source, "script");
    if (FWatchdog->Disarm()) throw EReportError(QString("Betik hatası: 2 saniyeden uzun sürdü, durduruldu"));
    if (result.isError()) throw EReportError("Betik hatası: " + ErrorText(result));
}

TReportScript::~TReportScript() {
    FWatchdog.reset(); // the thread goes before the engine it may interrupt
}

// Every proxy is rebound, and a name missing from `instances` is unbound, so it reads defaults and
// ignores writes.
void TReportScript::Bind(const QHash<QString, TReportObject*>& instances) {
    for (auto& proxy : FProxies)
        proxy->Bind(instances.value(proxy->name(), nullptr));
}

void TReportScript::RunHandler(const QString& handler, TReportObject& object) {
    // Handlers are looked up as top-level functions of the script each time they run.
    QJSValue function = FEngine->globalObject().property(handler);
    if (!function.isCallable())
        throw EReportError(QString("Betik hatası: %1: \"%2\" işleyicisi yok").arg(object.Name, handler));
    // The datasets as they stand on the current record.
    for (auto* dataSet : FDataSets) {
        // Rebuilt on every call so values follow the current record; a dataset global replaces any
        // object proxy of the same name.
        QJSValue values = FEngine->newObject();
        for (const auto& field : dataSet->Fields())
            values.setProperty(field, dataSet->GetValue(field));
        FEngine->globalObject().setProperty(dataSet->Name(), values);
    }
    TObjectProxy* proxy = FProxyByName.value(object.Name, nullptr);
    if (proxy) proxy->Bind(&object);
    FWatchdog->Arm();
    // An object with no proxy is passed as undefined.
    const QJSValue result = function.call({proxy ? FEngine->toScriptValue(static_cast<QObject*>(proxy)) : QJSValue()});
    if (FWatchdog->Disarm())
        throw EReportError(QString("Betik hatası: %1: 2 saniyeden uzun sürdü, durduruldu").arg(handler));
    if (result.isError()) throw EReportError(QString("Betik hatası: %1, %2").arg(handler, ErrorText(result)));
}

QString TReportScript::CheckSyntax(const QString& source) {
    // The Function constructor parses the source without running any of it.
    QJSEngine engine;
    // The source goes in as a property rather than being pasted into code, so its quotes cannot
    // break the wrapper. A fresh engine and no watchdog are used because nothing is run.
    engine.globalObject().setProperty("source", source);
    const QJSValue result = engine.evaluate("new Function(source)");
    if (result.isError()) return ErrorText(result);
    return {};
}

} // namespace velmar::report
