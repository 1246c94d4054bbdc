// The worker helper: what the work posts arrives on the window's thread, in order and complete, before Run
// returns; the window is busy meanwhile and refuses to close; errors come back after the busy state ended.
#include "qt/uWorkRunner.h"

#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using velmar::qt::TWorkRunner;

namespace {

class WorkRunnerTest : public ::testing::Test {
protected:
    QWidget Window;
    std::vector<bool> BusyChanges;
    // Window and BusyChanges are declared before Runner, so both exist when the runner is built.
    // The runner gets the window's address and a callback that appends each busy change.
    TWorkRunner* Runner = new TWorkRunner(&Window, [this](bool busy) { BusyChanges.push_back(busy); });

    void SetUp() override { Window.show(); }
};

TEST_F(WorkRunnerTest, PostedLinesArriveInOrderOnTheWindowsThreadBeforeRunReturns) {
    const auto uiThread = std::this_thread::get_id();
    std::vector<int> lines;
    bool allOnUiThread = true;
    std::thread::id workerThread;
    // The worker makes 2000 posts, which must all run on the UI thread, in post order, before Run
    // returns 42. BusyChanges then holds exactly one true and one false.
    const int result = Runner->Run([&] {
        workerThread = std::this_thread::get_id();
        for (int i = 0; i < 2000; ++i)
            Runner->Post([&, i] {
                allOnUiThread = allOnUiThread && std::this_thread::get_id() == uiThread;
                lines.push_back(i);
            });
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_NE(workerThread, uiThread);
    EXPECT_TRUE(allOnUiThread);
    ASSERT_EQ(lines.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(lines[i], i);
    EXPECT_EQ(BusyChanges, (std::vector<bool>{true, false}));

    // On the window's own thread a post runs at once.
    bool ran = false;
    // A post made from the window's own thread runs synchronously, so ran is already set when Post
    // returns.
    Runner->Post([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(WorkRunnerTest, TheWindowRefusesToCloseWhileBusyAndKeepsItsEventsFlowing) {
    std::atomic<bool> release{false};
    bool probed = false;
    QTimer probe;
    // The 5 ms timer can only fire if Run keeps the window's events flowing while it waits. The
    // worker spins until the timer releases it, so Run cannot return before the probe has run.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        probe.stop();
        probed = true;
        EXPECT_TRUE(Runner->IsBusy());
        EXPECT_FALSE(Window.close());
        EXPECT_TRUE(Window.isVisible());
        release = true;
    });
    probe.start(5);
    Runner->Run([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    EXPECT_TRUE(probed) << "the timer fired while the work ran";
    EXPECT_FALSE(Runner->IsBusy());
    EXPECT_TRUE(Window.close());
}

TEST_F(WorkRunnerTest, ABusyStateSetByTheWindowSpansTheRun) {
    // A busy state that the window set before Run is not ended by Run, and Run reports no busy
    // change of its own. BusyChanges therefore records only the window's true and false.
    Runner->SetBusy(true);
    Runner->Run([] {});
    EXPECT_TRUE(Runner->IsBusy());
    EXPECT_FALSE(Window.close());
    Runner->SetBusy(false);
    EXPECT_EQ(BusyChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(Window.close());
}

TEST_F(WorkRunnerTest, AnErrorOfTheWorkIsRethrownAfterItsLinesAndTheBusyStateEnded) {
    std::vector<std::string> lines;
    bool busyAtCatch = true;
    try {
        // The posted line is delivered before the exception leaves Run, and the runner is already
        // idle inside the catch block.
        Runner->Run([&]() -> int {
            Runner->Post([&] { lines.push_back("vor"); });
            throw std::runtime_error("kaputt");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        busyAtCatch = Runner->IsBusy();
        EXPECT_STREQ(e.what(), "kaputt");
    }
    EXPECT_FALSE(busyAtCatch);
    EXPECT_EQ(lines, std::vector<std::string>{"vor"});
    EXPECT_TRUE(Window.close());
}

} // namespace
