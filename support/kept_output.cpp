/*
 * Splits a stream as it arrives: the first `limit` bytes go to head_, the rest gathers in line_
 * until a newline hands it to end_line, which counts a repeat or moves the line to tail_. text()
 * joins the pieces when asked and keeps the result until the next append.
 */
#include "kept_output.h"

#include <algorithm>

void Kept_output::append(const char* bytes, std::size_t count, std::size_t limit) {
    bytes_ += count;
    // With a limit of 800 and 790 bytes held, room is 10: of a chunk of 25, 10 bytes go to head_
    // and 15 through line_.
    const std::size_t room = head_.size() < limit ? limit - head_.size() : 0;
    const std::size_t to_head = std::min(room, count);
    head_.append(bytes, to_head);
    for (std::size_t at = to_head; at < count; ++at) {
        line_.push_back(bytes[at]);
        if (bytes[at] == '\n') {
            end_line(limit);
        }
    }
    text_stale_ = true;
}

void Kept_output::end_line(std::size_t limit) {
    // line_ ends in a newline here, so it never equals the last_line_ that is still empty at the
    // start.
    if (line_ == last_line_) {
        ++repeats_;
    } else {
        if (repeats_ > 0) {
            tail_ += "[the line above " + std::to_string(repeats_) + " times more]\n";
            repeats_ = 0;
        }
        tail_ += line_;
        last_line_.swap(line_);
    }
    line_.clear();
    // Trimmed in steps of its own size, not at every line.
    const std::size_t tail_limit = limit / 8;
    // With a limit of 800, tail_limit is 100: a tail of 230 bytes loses its first 130, which
    // left_out_ adds up for text() to report.
    if (tail_.size() > 2 * tail_limit) {
        const std::size_t cut = tail_.size() - tail_limit;
        tail_.erase(0, cut);
        left_out_ += cut;
    }
}

const std::string& Kept_output::text() const {
    if (tail_.empty() && line_.empty() && repeats_ == 0) {
        return head_;
    }
    if (text_stale_) {
        text_ = head_;
        if (left_out_ > 0) {
            text_ += "\n[" + std::to_string(left_out_) + " bytes left out]\n";
        }
        text_ += tail_;
        if (repeats_ > 0) {
            text_ += "[the line above " + std::to_string(repeats_) + " times more]\n";
        }
        text_ += line_;
        text_stale_ = false;
    }
    return text_;
}
