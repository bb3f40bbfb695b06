// Main thread: how long the machine has had work waiting for a processor,
// the kernel's own count (the "some" line of /proc/pressure/cpu). On a
// machine that busy, a live sound server starved of the processor keeps
// PortAudio's thread spinning just as a dead one does.
#pragma once

#include <chrono>
#include <optional>

// Nothing where the system keeps no such count (Windows, a Linux kernel
// built or booted without it, a container that hides it).
std::optional<std::chrono::microseconds> cpu_pressure_stalled();
