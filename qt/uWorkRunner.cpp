#include "qt/uWorkRunner.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <thread>

namespace velmar::qt {

TWorkRunner::TWorkRunner(QWidget* window, std::function<void(bool)> onBusyChanged)
    : QObject(window), FWindow(window), FOnBusyChanged(std::move(onBusyChanged)) {
    FWindow->installEventFilter(this);
}

TWorkRunner::~TWorkRunner() = default;

void TWorkRunner::SetBusy(bool busy) {
    if (busy == FBusy) return;
    FBusy = busy;
    if (FOnBusyChanged) FOnBusyChanged(busy);
}

void TWorkRunner::Post(std::function<void()> action) {
    if (QThread::currentThread() == thread())
        action();
    else
        QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void TWorkRunner::RunOnWorker(const std::function<void()>& body) {
    QEventLoop loop;
    std::thread worker([&] {
        body();
        // Posted to this thread behind every action the work posted, so all of them have run when the
        // loop ends.
        QMetaObject::invokeMethod(
            this, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

bool TWorkRunner::eventFilter(QObject* watched, QEvent* event) {
    // Work still runs on the worker thread: the window waits for it.
    if (watched == FWindow && event->type() == QEvent::Close && FBusy) {
        event->ignore();
        if (FOnCloseRefused) FOnCloseRefused();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velmar::qt
