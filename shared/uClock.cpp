/*
 * Implements the event and the two clocks: waits on either clock block on the event's own mutex
 * and condition variable, so Set wakes them at once. TSystemClock times out on real time, while
 * TManualClock lists each waiting event so that SetNow and Advance can wake it to recheck its
 * deadline.
 */
#include "shared/uClock.h"

#include <algorithm>

namespace velmar {

void TEvent::Set() {
    std::lock_guard lock(FLock);
    FSet = true;
    FChanged.notify_all();
}

void TEvent::Reset() {
    std::lock_guard lock(FLock);
    FSet = false;
}

bool TEvent::IsSet() const {
    std::lock_guard lock(FLock);
    return FSet;
}

// A local event that nothing sets, so the wait always runs its full period.
void TClock::Sleep(std::chrono::milliseconds period) {
    TEvent never;
    WaitFor(never, period);
}

TDateTime TSystemClock::Now() const {
    return NowLocal();
}

bool TSystemClock::WaitFor(TEvent& event, std::chrono::milliseconds timeout) {
    std::unique_lock lock(event.FLock);
    // wait_for with a predicate returns the predicate's last value: true at once if the event is
    // already set, false on timeout.
    return event.FChanged.wait_for(lock, timeout, [&] { return event.FSet; });
}

TClock& SystemClock() {
    static TSystemClock clock;
    return clock;
}

TManualClock::TManualClock(TDateTime start) : FNowMs(start.time_since_epoch().count()) {}

TDateTime TManualClock::Now() const {
    return TDateTime(std::chrono::milliseconds(FNowMs.load()));
}

bool TManualClock::WaitFor(TEvent& event, std::chrono::milliseconds timeout) {
    // The deadline is fixed in clock time at entry: now 1000 ms and timeout 500 give 1500;
    // Advance(400) leaves it waiting, a further Advance(100) ends it with false.
    const std::int64_t deadline = FNowMs.load() + timeout.count();
    {
        std::lock_guard lock(FLock);
        FWaiting.push_back(&event);
        FLastTimeout = timeout;
        ++FWaitsBegun;
    }
    FWaitersChanged.notify_all();

    bool set = false;
    {
        // The clock's lock is never taken while this one is held (WakeAll takes them the other way round).
        std::unique_lock lock(event.FLock);
        event.FChanged.wait(lock, [&] { return event.FSet || FNowMs.load() >= deadline; });
        set = event.FSet;
    }

    {
        std::lock_guard lock(FLock);
        // Removes one entry for this event; several waits on the same event each own one entry.
        FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &event));
    }
    FWaitersChanged.notify_all();
    return set;
}

void TManualClock::SetNow(TDateTime now) {
    FNowMs.store(now.time_since_epoch().count());
    WakeAll();
}

void TManualClock::Advance(std::chrono::milliseconds by) {
    FNowMs.fetch_add(by.count());
    WakeAll();
}

void TManualClock::WakeAll() {
    // Holding the clock's lock keeps every listed event alive: a wait leaves the list only under it.
    std::lock_guard lock(FLock);
    for (TEvent* event : FWaiting) {
        std::lock_guard eventLock(event->FLock);
        event->FChanged.notify_all();
    }
}

bool TManualClock::WaitForWaits(int total, std::chrono::milliseconds realLimit) {
    std::unique_lock lock(FLock);
    return FWaitersChanged.wait_for(lock, realLimit, [&] { return FWaitsBegun >= total; });
}

int TManualClock::WaitsBegun() const {
    std::lock_guard lock(FLock);
    return FWaitsBegun;
}

int TManualClock::Waiters() const {
    std::lock_guard lock(FLock);
    return int(FWaiting.size());
}

std::chrono::milliseconds TManualClock::LastTimeout() const {
    std::lock_guard lock(FLock);
    return FLastTimeout;
}

} // namespace velmar
