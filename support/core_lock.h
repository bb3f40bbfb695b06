// A processor that a test pins work to, held for that test alone while the
// lock lives. Tests run side by side, and two that each pin live sound or a
// spin to the same core spoil each other's timing: a dead device's spin in
// one case gave the real-time stream of another a dropout in every suite of
// a CI run. Held across processes (an flock on a file named after the
// processor), and let go when the process ends, however it ends.
#pragma once

class Core_lock {
  public:
    // Waits until no other process holds the processor.
    explicit Core_lock(int cpu);
    ~Core_lock();
    Core_lock(const Core_lock&) = delete;
    Core_lock& operator=(const Core_lock&) = delete;

    int cpu() const { return cpu_; }

  private:
    int cpu_;
    int file_ = -1;
};
