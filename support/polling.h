// Waiting for what another process does by asking again and again: a server
// that answers, a child that has ended, a file that has grown. Every such
// wait of the support library and the tests takes this one loop, so each
// asks at least once, asks once more as its time runs out, and stops at
// once when what it waits on can no longer come.
#pragma once

#include <chrono>
#include <functional>

using Deadline = std::chrono::steady_clock::time_point;

enum class Poll_end { held, given_up, deadline_passed };

// Asks `condition` every `step` until it holds or `deadline` has passed.
// `give_up` is asked whenever the condition does not hold; when it holds,
// waiting is pointless (the one waited on has ended) and ends at once.
// `pause` passes the time between asks, for at most the time it is given: a
// sleep unless set, as a child reading its pipes sets it.
Poll_end poll_until(const std::function<bool()>& condition, Deadline deadline,
                    std::chrono::milliseconds step, const std::function<bool()>& give_up = {},
                    const std::function<void(std::chrono::milliseconds)>& pause = {});

// What is left of the time until `deadline`; none once it has passed.
std::chrono::milliseconds time_left(Deadline deadline);
