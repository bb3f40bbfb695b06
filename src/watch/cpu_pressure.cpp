/*
 * Takes a fresh reading of a running total at each call, so only the difference between two
 * readings tells the stall between them.
 */
#include "watch/cpu_pressure.h"

#ifdef _WIN32

std::optional<std::chrono::microseconds> cpu_pressure_stalled() {
    return std::nullopt;
}

#else

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// "some avg10=0.00 avg60=0.00 avg300=0.00 total=<microseconds>" first.
std::optional<std::chrono::microseconds> cpu_pressure_stalled() {
    const int file = open("/proc/pressure/cpu", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::nullopt;
    }
    char text[256] = {};
    // The byte held back keeps the zeroed array terminated for sscanf.
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    unsigned long long total = 0;
    // Starred averages are matched but not counted, so success is exactly 1.
    if (length <= 0 ||
        std::sscanf(text, "some avg10=%*f avg60=%*f avg300=%*f total=%llu", &total) != 1) {
        return std::nullopt;
    }
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(total));
}

#endif
