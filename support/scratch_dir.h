// Scratch space for one test, one benchmark run or one soak: a fresh
// directory, removed with everything in it, and names that no other process
// on the machine uses at the same time.
#pragma once

#include <cstddef>
#include <string>

class Scratch_dir {
  public:
    // Under `base` (such as /dev/shm, for files that must never wait on a
    // disk), or $TMPDIR, or /tmp; named after `stem`.
    explicit Scratch_dir(const std::string& base = "", const std::string& stem = "zephra");
    ~Scratch_dir();
    Scratch_dir(const Scratch_dir&) = delete;
    Scratch_dir& operator=(const Scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// $TMPDIR, or /tmp where it is not set.
std::string temporary_dir();

// A name that no other process on the machine uses while this one lives.
std::string unique_name(const std::string& stem);

// What a file holds ("" if it cannot be read), and its last `bytes`, for a
// log that may have grown long.
std::string file_text(const std::string& path);
std::string file_tail(const std::string& path, std::size_t bytes = 2048);
