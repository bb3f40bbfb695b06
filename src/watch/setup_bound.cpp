#include "watch/setup_bound.h"

#include "console/console_output.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace {

// The error line for `call`, left unanswered for `patience`.
std::string unanswered_call_line(const char* call, std::chrono::seconds patience) {
    return "Error: No answer from the audio devices: " + std::string(call) + " did not return in " +
           std::to_string(patience.count()) + " s\n";
}

} // namespace

Setup_bound::Setup_bound(std::chrono::seconds patience) : patience_(patience) {
    try {
        thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // Left without a bound: disarm() and the destructor see no thread.
    }
}

Setup_bound::~Setup_bound() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void Setup_bound::arm(const char* call) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        deadline_ = std::chrono::steady_clock::now() + patience_;
    }
    changed_.notify_one();
}

void Setup_bound::disarm() {
    const std::lock_guard<std::mutex> lock(mutex_);
    call_ = nullptr;
}

void Setup_bound::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (call_ == nullptr) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, deadline_) == std::cv_status::no_timeout ||
            call_ == nullptr || std::chrono::steady_clock::now() < deadline_) {
            continue;
        }
        // The main thread is inside the call and reads no library messages
        // until it returns; the lock held from here on keeps it from going
        // on should it return now.
        write_last_error(unanswered_call_line(call_, patience_));
        std::_Exit(EXIT_FAILURE);
    }
}
