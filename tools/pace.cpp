// Reads standard input at no more than BYTES_PER_SECOND and throws it away:
// a device without a clock that plays into it (the virtual card's output as
// "|command") is held back to that pace, where it would otherwise run as
// fast as a processor allows. Ctrl-C reaches this process too, since it
// shares the program's terminal; it is ignored, so that the program ends on
// its own SIGINT, not on a broken pipe, and this ends at the end of its
// input, when the program has closed the device.
//
//   zephra_pace BYTES_PER_SECOND
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {
// Small enough that a pause between reads stays short beside the pipe's
// own 64 KiB, which is what holds the writer back.
constexpr std::size_t chunk_bytes = 4096;
} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long long rate = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
    if (rate == 0 || *end != '\0') {
        std::fprintf(stderr, "usage: %s BYTES_PER_SECOND\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    const auto start = std::chrono::steady_clock::now();
    unsigned long long total = 0;
    char buffer[chunk_bytes];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        total += static_cast<unsigned long long>(got);
        std::this_thread::sleep_until(start + std::chrono::microseconds(total * 1000000 / rate));
    }
}
