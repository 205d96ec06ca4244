/*
 * Runs a Pacer against a clock that the tests move by hand and checks when each AwaitTurn returns.
 * FakeTime hands the pacer both a clock and a sleep that pushes that clock on by the full wait, so
 * no real time passes and the expected times are exact. Starts replays a list of asking times
 * through one pacer for the table of cases. The other tests step the clock themselves, to cover a
 * sleep that falls short and a slow request closed by Done.
 */
#include "run/pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace verode::run {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Time that passes only by the pacer's sleeps and the test's own steps.
struct FakeTime {
    SteadyTime::Point now{};
    std::vector<milliseconds> sleeps;

    SteadyTime Time() {
        // Both callables capture this, so the FakeTime must stay in place for as long as the Pacer
        // that uses them.
        return {[this] { return now; },
                [this](milliseconds wait) {
                    sleeps.push_back(wait);
                    now += wait;
                }};
    }
};

// The times at which requests go, each asked for at `asked` after the start.
std::vector<milliseconds> Starts(int minIntervalMs, int maxPerMinute,
                                 const std::vector<milliseconds>& asked) {
    FakeTime time;
    const SteadyTime::Point start = time.now;
    Pacer pacer(minIntervalMs, maxPerMinute, time.Time());
    std::vector<milliseconds> starts;
    for (const milliseconds at : asked) {
        // The clock never runs back. In the cap case the fourth request is asked for at 30 ms but
        // finds the clock at 60000, then waits until 60010, a minute after the second.
        time.now = std::max(time.now, start + at);
        pacer.AwaitTurn();
        starts.push_back(std::chrono::duration_cast<milliseconds>(time.now - start));
    }
    return starts;
}

TEST(Pacer, KeepsTheIntervalAndTheCapPerMinute) {
    struct Case {
        const char* name;
        int minIntervalMs;
        int maxPerMinute;
        std::vector<milliseconds> asked;
        std::vector<milliseconds> starts;
    };
    const Case cases[] = {
        {"no pacing", 0, 0, {milliseconds(0), milliseconds(0)}, {milliseconds(0), milliseconds(0)}},
        {"back to back requests wait for the interval",
         500,
         0,
         {milliseconds(0), milliseconds(0), milliseconds(0)},
         {milliseconds(0), milliseconds(500), milliseconds(1000)}},
        {"a request asked for later waits only the rest of it",
         500,
         0,
         {milliseconds(0), milliseconds(300)},
         {milliseconds(0), milliseconds(500)}},
        {"a request after the interval goes at once",
         500,
         0,
         {milliseconds(0), milliseconds(2000)},
         {milliseconds(0), milliseconds(2000)}},
        {"the cap holds the request after it until a minute after the first",
         0,
         2,
         {milliseconds(0), milliseconds(10), milliseconds(20), milliseconds(30)},
         {milliseconds(0), milliseconds(10), milliseconds(60'000), milliseconds(60'010)}},
        {"interval and cap together",
         1000,
         3,
         {milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0)},
         {milliseconds(0), milliseconds(1000), milliseconds(2000), milliseconds(60'000)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Starts(c.minIntervalMs, c.maxPerMinute, c.asked), c.starts) << c.name;
    }
}

TEST(Pacer, ASleepThatEndsEarlyStillCountsFromTheTurn) {
    FakeTime time;
    const SteadyTime::Point start = time.now;
    // A sleep that comes back after a tenth of what was asked.
    Pacer pacer(
        1000, 0,
        {[&time] { return time.now; }, [&time](milliseconds wait) { time.now += wait / 10; }});
    pacer.AwaitTurn();
    pacer.AwaitTurn();  // sleeps 1000 ms but only 100 pass
    time.now = start + milliseconds(1500);
    pacer.AwaitTurn();  // its turn is 2000 ms, 1000 after the previous turn
    // At 1500 ms the turn is 500 ms away and a tenth of that passes. Had the second turn been
    // counted at 100 ms, where its sleep came back, nothing would be left to wait.
    EXPECT_EQ(time.now, start + milliseconds(1550));
}

TEST(Pacer, CountsTheIntervalFromTheEndOfASlowRequest) {
    FakeTime time;
    const SteadyTime::Point start = time.now;
    Pacer pacer(500, 0, time.Time());
    pacer.AwaitTurn();
    time.now += std::chrono::milliseconds(2000);  // the host takes two seconds to answer
    pacer.Done();
    pacer.AwaitTurn();
    // The interval runs from Done at 2000 ms. Counted from the turn at 0 it would be long over and
    // the second request would go at once.
    EXPECT_EQ(time.now, start + std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace verode::run
