#include "polling.h"

#include <algorithm>
#include <thread>

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Poll_end poll_until(const std::function<bool()>& condition, Deadline deadline, milliseconds step,
                    const std::function<bool()>& give_up,
                    const std::function<void(milliseconds)>& pause) {
    for (;;) {
        // Taken before the ask, so that the last ask is made once the time
        // is up, however long the ask itself takes.
        const bool time_is_up = steady_clock::now() >= deadline;
        if (condition()) {
            return Poll_end::held;
        }
        if (give_up && give_up()) {
            return Poll_end::given_up;
        }
        if (time_is_up) {
            return Poll_end::deadline_passed;
        }
        const milliseconds wait = std::min(step, time_left(deadline));
        if (pause) {
            pause(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
}

milliseconds time_left(Deadline deadline) {
    // Rounded up, so that a wait with time left is never a pause of none.
    return std::max(milliseconds(0),
                    std::chrono::ceil<milliseconds>(deadline - steady_clock::now()));
}
