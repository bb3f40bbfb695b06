// The free-running phase: every played sample after the leading silence
// must be exactly twice its input sample.
#include "input_feed.h"
#include "program_texts.h"
#include "samples.h"
#include "soak.h"
#include "text_lines.h"
#include "virtual_card/virtual_card.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using std::chrono::steady_clock;

constexpr std::size_t read_bytes = 1 << 20;
// Small, so that the program is held back soon after its stream starts.
constexpr int played_fifo_bytes = 64 << 10;
// At the device's free-running pace an hour of sound takes seconds; the
// bound only stops a stalled run.
constexpr std::chrono::minutes stall_limit{30};

// Compares the played stream, as it arrives in pieces of any size, with the
// doubled test signal.
class Doubling_check {
  public:
    explicit Doubling_check(std::uint64_t total)
        : total_(total), pending_(read_bytes / sizeof(float)) {}

    bool done() const { return compared_ == total_; }
    // Samples read so far, the leading zeros with them.
    std::uint64_t seen() const { return seen_; }
    // Room for the next read, after what is left of a partial sample.
    char* room() { return reinterpret_cast<char*>(pending_.data()) + have_; }
    std::size_t room_bytes() const { return pending_.size() * sizeof(float) - have_; }
    void take(std::size_t bytes);

    std::uint64_t compared_ = 0;
    std::uint64_t mismatches_ = 0;
    std::uint64_t first_mismatch_ = 0;
    std::uint64_t leading_zeros_ = 0;

  private:
    void compare(const float* samples, std::size_t count);

    std::uint64_t total_;
    std::uint64_t seen_ = 0;
    Test_signal input_;
    bool started_ = false;
    // Read as bytes: a read may end inside a sample.
    std::vector<float> pending_;
    std::size_t have_ = 0;
};

void Doubling_check::take(std::size_t bytes) {
    have_ += bytes;
    const std::size_t whole = have_ / sizeof(float);
    seen_ += whole;
    compare(pending_.data(), whole);
    char* const start = reinterpret_cast<char*>(pending_.data());
    std::memmove(start, start + whole * sizeof(float), have_ - whole * sizeof(float));
    have_ -= whole * sizeof(float);
}

void Doubling_check::compare(const float* samples, std::size_t count) {
    std::size_t k = 0;
    if (!started_) {
        k = leading_zeros(samples, count);
        leading_zeros_ += k;
        started_ = k < count;
    }
    for (; k < count && compared_ < total_; ++k) {
        const float expected = input_.next() * 2.0f;
        if (std::memcmp(&expected, &samples[k], sizeof expected) != 0) {
            if (mismatches_ == 0) {
                first_mismatch_ = compared_;
            }
            ++mismatches_;
        }
        ++compared_;
    }
}

// Past the compared samples the input goes on a little longer than the
// device's leading zeros can be, so the comparison never meets its end.
constexpr std::uint64_t input_margin = 10 * soak_rate;

// Without a clock the program reads its input as fast as it can, and faster
// than the feed can write it for long: a read that finds the input FIFO
// short hands the program stale samples, which the comparison would blame on
// the host. So the played samples are what paces the program. They are read
// only while the feed has written everything the program could have taken
// for them, plus a reserve: whatever the played FIFO holds on top of what
// was read, and a quarter of the input FIFO for the program's own buffers.
// The other three quarters let the feed get that far ahead while the
// program waits on a full played FIFO.
std::size_t readable_bytes(const Input_feed& feed, const Played_fifo& played,
                           const Doubling_check& check) {
    const std::uint64_t reserve = played.capacity_samples() + feed.capacity_samples() / 4;
    const std::uint64_t limit = feed.written() > reserve ? feed.written() - reserve : 0;
    return limit > check.seen() ? static_cast<std::size_t>(limit - check.seen()) * sizeof(float)
                                : 0;
}

} // namespace

bool free_running(const Soak_settings& settings, const Scratch_dir& scratch) {
    Verdict verdict;
    Input_feed feed(scratch.file("input.fifo"), settings.samples + input_margin);
    Played_fifo played(scratch.file("played.fifo"), 0, played_fifo_bytes);
    Virtual_card card;
    card.input = feed.path();
    card.output = played.path();
    Spawn_options options;
    options.environment = card.environment();
    // Without a clock the program runs flat out; at real-time priority it
    // would starve the feed and the check on its core.
    options.realtime_allowed = false;
    Doubling_check check(settings.samples);

    const auto started = steady_clock::now();
    Child zephra(settings.program, amp_at_gain_2(), options);
    while (!check.done() && zephra.running() && steady_clock::now() - started < stall_limit) {
        const std::size_t room = std::min(check.room_bytes(), readable_bytes(feed, played, check));
        if (room >= sizeof(float)) {
            check.take(played.read_into(check.room(), room, std::chrono::milliseconds(10)));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        zephra.pump(std::chrono::milliseconds(0));
    }
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - started).count());
    zephra.stop(SIGTERM, std::chrono::seconds(5));

    say("free-running: " + std::to_string(check.compared_) + " samples compared, " +
        std::to_string(check.mismatches_) + " mismatches, " + std::to_string(check.leading_zeros_) +
        " leading zero samples, " + std::to_string(lines_after_notice(zephra.out()).size()) +
        " status lines, " + std::to_string(seconds) + "s");
    say("free-running input: " + feed.report());
    if (!check.done()) {
        verdict.fail("free-running: only " + std::to_string(check.compared_) + " of " +
                     std::to_string(settings.samples) +
                     " samples arrived (the program ended or stalled); stderr:\n" +
                     last_lines(zephra.err(), 20));
    }
    if (check.mismatches_ != 0) {
        verdict.fail("free-running: " + std::to_string(check.mismatches_) +
                     " mismatches, the first at input sample " +
                     std::to_string(check.first_mismatch_));
        if (feed.fell_behind()) {
            say("  (the input source fell behind at times, so a short read may be the cause; "
                "run again on a quieter machine)");
        }
    }
    return verdict.passed();
}
