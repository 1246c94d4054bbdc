#pragma once
// Time as the engines see it: the local time now, and waits that an event can cut short. Everything
// that waits for a period or reads the hour goes through a TClock, so tests drive time by hand
// (TManualClock) instead of sleeping.
#include "shared/uDateTime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace velmar {

// A manual-reset event: once set it stays set (every wait returns at once) until Reset.
// Thread safety: every operation may be called from any thread.
class TEvent {
public:
    TEvent() = default;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

private:
    friend class TSystemClock;
    friend class TManualClock;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FSet = false;
};

class TClock {
public:
    virtual ~TClock() = default;
    // The local time now.
    virtual TDateTime Now() const = 0;
    // Waits until `event` is set or `timeout` has passed on this clock. True when the event was set.
    virtual bool WaitFor(TEvent& event, std::chrono::milliseconds timeout) = 0;
    // Waits `period` on this clock.
    void Sleep(std::chrono::milliseconds period);
};

// The machine's clock: NowLocal, and waits measured on the steady clock.
class TSystemClock final : public TClock {
public:
    TDateTime Now() const override;
    bool WaitFor(TEvent& event, std::chrono::milliseconds timeout) override;
};

// The process's system clock.
TClock& SystemClock();

// A clock that stands still until told to move: waits end when the event is set or when Advance (or
// SetNow) carries the time past their deadline. For tests, which use WaitForWaits to learn that the
// code under test has reached a wait.
class TManualClock final : public TClock {
public:
    explicit TManualClock(TDateTime start = NowLocal());

    TDateTime Now() const override;
    bool WaitFor(TEvent& event, std::chrono::milliseconds timeout) override;

    // Moves the time (forwards or back) and wakes the waits whose deadline it reaches.
    void SetNow(TDateTime now);
    void Advance(std::chrono::milliseconds by);

    // Blocks until `total` waits have begun since the clock was made (each WaitFor or Sleep is one), or
    // `realLimit` of real time has passed (false then). Tests use it to learn that the code under test
    // has finished its work and reached a wait; the limit only guards them against hanging.
    bool WaitForWaits(int total, std::chrono::milliseconds realLimit = std::chrono::seconds(60));
    // How many waits have begun, how many are in progress, and the length asked for by the latest.
    int WaitsBegun() const;
    int Waiters() const;
    std::chrono::milliseconds LastTimeout() const;

private:
    std::atomic<std::int64_t> FNowMs; // milliseconds since the epoch, local
    mutable std::mutex FLock;         // guards the fields below
    std::condition_variable FWaitersChanged;
    std::vector<TEvent*> FWaiting; // events being waited on, one entry per wait
    int FWaitsBegun = 0;
    std::chrono::milliseconds FLastTimeout{0};

    void WakeAll();
};

} // namespace velmar
