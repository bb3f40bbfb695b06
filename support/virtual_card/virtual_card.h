// The virtual sound card (asound.conf beside this file) as a child process
// sees it: the variables that say where its capture side reads, where its
// playback side writes and what clock paces it. Without a clock the card
// plays hundreds of MB a second, so whatever it writes into must be bounded:
// a `bounded_output` pipe, or a Played_fifo that this process reads.
#pragma once

#include "child_process.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct Virtual_card {
    // Raw samples the capture side delivers: a file, or a FIFO that this
    // process feeds. A path that does not exist leaves the system without a
    // default input device.
    std::string input = "/dev/zero";
    // Where the played samples go: a file, a FIFO, or "|command".
    std::string output = "/dev/null";
    // "free" (no clock) or "jack" (the clock of `jack_server`), or with
    // `integer_samples` "jack_from_integers".
    std::string clock = "free";
    // Without a server the audio library is pointed at a name no server
    // has, so a free-running program keeps away from anyone else's.
    std::string jack_server;
    // The card's file PCMs keep 32-bit integers for the hosts that cannot
    // open it as float (integers.conf beside this file).
    bool integer_samples = false;

    Environment environment() const;
};

// An output that keeps the first `bytes` in `file` and swallows the rest,
// so the program never blocks on it nor dies of a broken pipe, and ignores
// the SIGINT and SIGTERM that stop the program.
std::string bounded_output(const std::string& file, std::size_t bytes);
// The same, in a file of its own for every open of the device, named
// `stem` and the wall clock's nanoseconds at the open ("played.raw.N"): a
// stream that the program opens again plays into a new file, and a stream
// that ends late cannot write after it.
std::string output_per_open(const std::string& stem, std::size_t bytes);
// Those files' samples, in the order opened, from the files opened at or
// after `from` (nanoseconds of the wall clock) and before `to`.
std::vector<float> read_outputs_per_open(const std::string& stem, long long from, long long to);

// The card's playback side as a FIFO that this process reads, for runs too
// long to store: the first bytes are kept, the rest is counted and thrown
// away inside the kernel. The FIFO is held open for both ends, so the card
// can open and close it as often as the audio library's probing makes it,
// and this end never sees the end of the stream.
class Played_fifo {
  public:
    // A small FIFO holds the program back sooner, for a reader that paces
    // it; a large one lets it run, for a reader that measures it.
    Played_fifo(const std::string& path, std::size_t keep_bytes, int fifo_bytes = 1 << 20);
    ~Played_fifo();
    Played_fifo(const Played_fifo&) = delete;
    Played_fifo& operator=(const Played_fifo&) = delete;

    const std::string& path() const { return path_; }
    // Reads what is there, waiting at most `wait` for it.
    void pump(std::chrono::milliseconds wait);
    // For a reader that looks at every byte: reads up to `room` bytes into
    // `buffer`, waiting at most `wait` for them, and returns how many.
    std::size_t read_into(void* buffer, std::size_t room, std::chrono::milliseconds wait);

    const std::vector<unsigned char>& kept() const { return kept_; }
    std::size_t total() const { return total_; }
    // What the FIFO holds that this process has not read yet, at most.
    std::size_t capacity_samples() const;

  private:
    bool wait_readable(std::chrono::milliseconds wait) const;

    std::string path_;
    int fd_ = -1;
    int sink_ = -1;
    std::size_t keep_;
    std::vector<unsigned char> buffer_;
    std::vector<unsigned char> kept_;
    std::size_t total_ = 0;
};
