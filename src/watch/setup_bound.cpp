#include "watch/setup_bound.h"

#include "console/console_output.h"
#include "console/library_messages.h"

#include <iostream>
#include <string>
#include <system_error>
#include <utility>

namespace {

// The error line for `call`, left unanswered for `patience`.
std::string unanswered_call_line(const char* call, std::chrono::seconds patience) {
    return "Error: No answer from the audio devices: " + std::string(call) + " did not return in " +
           std::to_string(patience.count()) + " s\n";
}

// The notice for the plugin's `call`, which has taken `waited` so far.
std::string plugin_call_notice(const char* call, const std::string& name, const std::string& file,
                               std::chrono::seconds waited) {
    return "ZEPHRA has waited " + std::to_string(waited.count()) + " s for " + call +
           "() of the plugin \"" + name + "\" (" + file + ") to return; Ctrl-C ends the run.\n";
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
        notice_.clear();
        deadline_ = std::chrono::steady_clock::now() + patience_;
    }
    changed_.notify_one();
}

void Setup_bound::arm_plugin_call(const char* call, const std::string& name,
                                  const std::string& file, std::chrono::seconds notice_after) {
    // Made before the lock: the watcher then never waits on an allocation.
    std::string notice = plugin_call_notice(call, name, file, notice_after);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        call_ = nullptr;
        notice_ = std::move(notice);
        deadline_ = std::chrono::steady_clock::now() + notice_after;
    }
    changed_.notify_one();
}

void Setup_bound::disarm() {
    const std::lock_guard<std::mutex> lock(mutex_);
    call_ = nullptr;
    notice_.clear();
}

void Setup_bound::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto armed = [this] { return call_ != nullptr || !notice_.empty(); };
    while (!ending_) {
        if (!armed()) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, deadline_) == std::cv_status::no_timeout || !armed() ||
            std::chrono::steady_clock::now() < deadline_) {
            continue;
        }
        if (!notice_.empty()) {
            // Told once; the lock keeps the main thread from printing beside
            // the notice should the call return now, and the run then goes on.
            write_error(notice_);
            notice_.clear();
            continue;
        }
        // The main thread is inside the call and may be taking the
        // libraries' messages there (PortAudio's restart does), so the run
        // ends as at a fault, with line state of its own. The lock held from
        // here on keeps the main thread from going on should the call return
        // now. What was printed comes first, as on a terminal.
        std::cout.flush();
        end_after_held_messages(unanswered_call_line(call_, patience_));
    }
}
