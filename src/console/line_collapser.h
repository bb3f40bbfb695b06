// The libraries' lines as they are told: a line repeated is told once with
// its count, and the whole is bounded. Fixed storage, no allocation and no
// lock, so that a thread that ends the process (a fatal signal's handler)
// can collapse with one of its own exactly as the main thread does.
#pragma once

#include <cstddef>
#include <cstdint>

// Where what is told goes, a piece at a time and in order.
class Line_sink {
  public:
    virtual void put(const char* text, std::size_t size) = 0;

  protected:
    ~Line_sink() = default;
};

class Line_collapser {
  public:
    // More than any start-up or any dying device needs to be diagnosed, and
    // little enough that a terminal is not buried.
    static constexpr std::size_t budget_bytes = 1024 * 1024;
    // A "line" without an end this long is cut, so one runaway writer
    // cannot make the reader hold unbounded text.
    static constexpr std::size_t longest_line = 4096;

    // Text as it was read, in pieces of any size.
    void take(const char* text, std::size_t size, Line_sink& out);
    // As at the end of the run: a last unfinished line, and the count of a
    // repeated line still running.
    void finish(Line_sink& out);
    // What is told from here on has the whole budget again.
    void renew_budget() { told_ = 0; }
    // Every line read, told or not.
    std::uint64_t lines_seen() const { return seen_; }

  private:
    void take_line(Line_sink& out);
    void tell_repeats(Line_sink& out);
    void tell(const char* text, std::size_t size, Line_sink& out);

    char line_[longest_line + 1]; // the line being read, until its end
    std::size_t line_size_ = 0;
    char last_[longest_line + 1]; // the last complete line, told once
    std::size_t last_size_ = 0;
    std::size_t repeats_ = 0;
    std::size_t told_ = 0;
    bool over_budget_ = false;
    std::uint64_t seen_ = 0;
};
