// What is kept of one output stream of a child: its beginning, and past
// that its end, where a line that repeats the one before is counted rather
// than kept, as syslog does: a thread that spins writing one complaint
// cannot push out what else was written meanwhile.
#pragma once

#include <cstddef>
#include <string>

class Kept_output {
  public:
    void append(const char* bytes, std::size_t count, std::size_t limit);
    // The beginning, then the end, with a line wherever something was left
    // out.
    const std::string& text() const;
    // Everything that arrived, kept or not.
    std::size_t bytes() const { return bytes_; }

  private:
    void end_line(std::size_t limit);

    std::string head_;
    std::string tail_;
    std::string line_;
    std::string last_line_;
    std::size_t repeats_ = 0;
    std::size_t left_out_ = 0;
    std::size_t bytes_ = 0;
    mutable std::string text_;
    mutable bool text_stale_ = false;
};
