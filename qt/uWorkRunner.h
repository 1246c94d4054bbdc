#pragma once
// Long work (a child program, a database call) on a worker thread while the window's own thread keeps
// drawing: Run starts the work on a fresh thread, runs a local event loop until it ends, and returns its
// result (or rethrows its exception) on the window's thread. What the work wants shown (log lines,
// progress) it hands to Post, which delivers it on the window's thread in the order it was posted, all
// of it before Run returns. The window is busy meanwhile and refuses to close.
//
// A window owns one runner and routes its busy state through it:
//
//     FRunner = std::make_unique<TWorkRunner>(this, [this](bool busy) { /* enable or disable actions */ });
//     engine.SetOnLog([this](std::string line) { FRunner->Post([this, line] { AppendLog(line); }); });
//     const bool ok = FRunner->Run([&] { return engine.FullBackup(); });
//
// A handler that frames several steps (questions, work, a result box) sets the busy state itself
// (SetBusy(true) ... SetBusy(false)); Run then leaves it as it found it.
//
// Thread safety: Post may be called from any thread; everything else on the window's thread only.
#include <QObject>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class QWidget;

namespace velmar::qt {

class TWorkRunner : public QObject {
public:
    // `window` (the runner's parent) is guarded against closing while busy; `onBusyChanged` is called
    // whenever the busy state changes (and may be empty).
    explicit TWorkRunner(QWidget* window, std::function<void(bool busy)> onBusyChanged = {});
    ~TWorkRunner() override;
    TWorkRunner(const TWorkRunner&) = delete;
    TWorkRunner& operator=(const TWorkRunner&) = delete;

    bool IsBusy() const { return FBusy; }
    void SetBusy(bool busy);

    // Runs `work` on a worker thread and returns what it returns. Enters the busy state for the length of
    // the call when not already busy. Exceptions of `work` are rethrown here, after the busy state ended.
    template <class F> std::invoke_result_t<F> Run(F work);

    // Runs `action` on the window's thread: at once when called there, otherwise queued behind what was
    // posted before it.
    void Post(std::function<void()> action);

    // Called on the window's thread each time a close is refused while busy, so the window can say why
    // (a message box through the dialog seam); may be empty.
    void SetOnCloseRefused(std::function<void()> onCloseRefused) { FOnCloseRefused = std::move(onCloseRefused); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FWindow;
    std::function<void(bool)> FOnBusyChanged;
    std::function<void()> FOnCloseRefused;
    bool FBusy = false;

    // Runs `body` on a worker thread and waits for it in a local event loop; never throws for `body`
    // (which catches its own exceptions).
    void RunOnWorker(const std::function<void()>& body);
};

template <class F> std::invoke_result_t<F> TWorkRunner::Run(F work) {
    using R = std::invoke_result_t<F>;
    const bool ownBusy = !FBusy;
    if (ownBusy) SetBusy(true);
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        RunOnWorker([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (ownBusy) SetBusy(false);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        RunOnWorker([&] {
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (ownBusy) SetBusy(false);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace velmar::qt
