// The free-running phase's input: the test signal written into a FIFO that
// the card's capture side reads, from its first sample each time a reader
// opens the FIFO (the audio library opens the capture device once to probe
// it before it opens it for good). A thread of its own keeps it ahead of the
// program, which reads it as fast as the card without a clock lets it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

class Input_feed {
  public:
    // Writes `total` samples per reader; the FIFO is made at `path`.
    Input_feed(std::string path, std::uint64_t total);
    // Ends the feed once the reader has gone.
    ~Input_feed();
    Input_feed(const Input_feed&) = delete;
    Input_feed& operator=(const Input_feed&) = delete;

    const std::string& path() const { return path_; }
    // Samples that went into the FIFO in the current reader's session, and
    // what the FIFO holds (0 before the first reader).
    std::uint64_t written() const { return written_; }
    std::size_t capacity_samples() const { return static_cast<std::size_t>(pipe_bytes_) / 4; }
    // Once the reader has gone: "reader_sessions N low_water_events M
    // pipe_bytes P" of the last session.
    std::string report();
    // Whether the pipe ran low while the reader read, so that a short read
    // may have given the program stale samples.
    bool fell_behind();

  private:
    void run();
    int open_for_writing();
    bool feed(int fd);
    void finish();

    std::string path_;
    std::uint64_t total_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<int> pipe_bytes_{0};
    unsigned long sessions_ = 0;
    unsigned long low_water_events_ = 0;
    std::thread thread_;
};
