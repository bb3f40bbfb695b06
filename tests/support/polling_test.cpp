// The one loop every wait of the tests takes: a wait that gave up a turn too
// early would fail a slow but sound run, and one that slept past its deadline
// or kept going for a child that has ended would hold up the suite.
#include "polling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

struct Poll_case {
    const char* name;
    int holds_at;    // the ask at which the condition holds; 0: never
    int gives_up_at; // the ask after which waiting is pointless; 0: never
    Poll_end end;
};

TEST(Polling, AsksUntilItHoldsItIsPointlessOrTheTimeIsUp) {
    const Poll_case cases[] = {
        {"holds at once", 1, 0, Poll_end::held},
        {"holds at the third ask", 3, 0, Poll_end::held},
        {"holds even as waiting became pointless", 2, 2, Poll_end::held},
        {"pointless after the second ask", 0, 2, Poll_end::given_up},
        {"never holds", 0, 0, Poll_end::deadline_passed},
    };
    for (const Poll_case& poll : cases) {
        const auto deadline = steady_clock::now() + 55ms;
        int asks = 0;
        steady_clock::time_point last_ask;
        int pauses = 0;
        const auto pointless = [&] { return poll.gives_up_at != 0 && asks >= poll.gives_up_at; };
        const auto pause = [&](std::chrono::milliseconds wait) {
            ++pauses;
            EXPECT_LE(wait, 10ms) << poll.name;
            EXPECT_LE(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - last_ask))
                << poll.name << ": a pause past the deadline";
            std::this_thread::sleep_for(wait);
        };
        const Poll_end end = poll_until(
            [&] {
                last_ask = steady_clock::now();
                return ++asks == poll.holds_at;
            },
            deadline, 10ms, pointless, pause);
        EXPECT_EQ(poll.end, end) << poll.name;
        EXPECT_EQ(asks - 1, pauses) << poll.name << ": a pause without an ask after it";
        if (poll.holds_at != 0) {
            EXPECT_EQ(poll.holds_at, asks) << poll.name;
        } else if (poll.gives_up_at != 0) {
            EXPECT_EQ(poll.gives_up_at, asks) << poll.name;
        } else {
            EXPECT_GE(last_ask, deadline) << poll.name << ": no last ask as the time ran out";
        }
    }
}

TEST(Polling, TimeLeftIsNoneOncePastAndNeverRoundedToNoneBefore) {
    EXPECT_EQ(std::chrono::milliseconds(0), time_left(steady_clock::now() - 1s));
    EXPECT_EQ(std::chrono::milliseconds(1), time_left(steady_clock::now() + 100us));
    EXPECT_LE(time_left(steady_clock::now() + 5s), 5000ms);
    EXPECT_GT(time_left(steady_clock::now() + 5s), 4000ms);
}

} // namespace
