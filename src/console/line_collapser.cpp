/*
 * Cuts incoming text into lines, passes a run of identical lines on once with a count, and stops
 * at a byte budget. Pieces gather in line_ until a newline or the length limit. The finished line
 * is compared with the one before it, and a pending count goes out only when a different line or
 * finish comes.
 */
#include "console/line_collapser.h"

#include <algorithm>
#include <cstring>

void Line_collapser::take(const char* text, std::size_t size, Line_sink& out) {
    for (std::size_t i = 0; i < size; ++i) {
        line_[line_size_++] = text[i];
        // A cut at 4096 bytes leaves the one spare byte of line_ for the newline that take_line
        // adds.
        if (text[i] == '\n' || line_size_ >= longest_line) {
            take_line(out);
        }
    }
}

void Line_collapser::finish(Line_sink& out) {
    if (line_size_ > 0) {
        take_line(out);
    }
    tell_repeats(out);
}

void Line_collapser::take_line(Line_sink& out) {
    ++seen_;
    if (line_[line_size_ - 1] != '\n') {
        line_[line_size_++] = '\n';
    }
    if (line_size_ == last_size_ && std::memcmp(line_, last_, line_size_) == 0) {
        ++repeats_;
    } else {
        // Before last_ is overwritten, as a single repeat is told from it.
        tell_repeats(out);
        tell(line_, line_size_, out);
        std::memcpy(last_, line_, line_size_);
        last_size_ = line_size_;
    }
    line_size_ = 0;
}

void Line_collapser::tell_repeats(Line_sink& out) {
    // The first telling is not counted: a line read four times gives 3 here, told as "... repeated
    // 3 times".
    if (repeats_ == 1) {
        // A line said twice reads better twice than with a count.
        tell(last_, last_size_, out);
    } else if (repeats_ > 1) {
        char text[64] = "... repeated ";
        char* end = text + std::strlen(text);
        char digits[24];
        char* first = digits + sizeof digits;
        for (std::size_t count = repeats_; count > 0; count /= 10) {
            *--first = static_cast<char>('0' + count % 10);
        }
        end = std::copy(first, digits + sizeof digits, end);
        end = std::copy_n(" times\n", 7, end);
        tell(text, static_cast<std::size_t>(end - text), out);
    }
    repeats_ = 0;
}

void Line_collapser::tell(const char* text, std::size_t size, Line_sink& out) {
    if (over_budget_) {
        return;
    }
    if (told_ + size > budget_bytes) {
        over_budget_ = true;
        static const char dropped[] = "... further messages of the audio libraries dropped\n";
        out.put(dropped, sizeof dropped - 1);
        return;
    }
    told_ += size;
    out.put(text, size);
}
