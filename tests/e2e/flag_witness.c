/* A witness of the status flags that PortAudio hands the program, for the
 * tests that must know every flagged block independently of what the
 * program prints. Preloaded into the real program (LD_PRELOAD), it wraps the
 * callback passed to Pa_OpenStream and appends one line per flagged block,
 * "<CLOCK_MONOTONIC nanoseconds> <flags>", to the file named by
 * ZEPHRA_FLAG_WITNESS. It only watches: the real PortAudio does the work and
 * the program's callback sees every block unchanged. */
#define _GNU_SOURCE

#include <portaudio.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef PaError (*Open_stream)(PaStream**, const PaStreamParameters*, const PaStreamParameters*,
                               double, unsigned long, PaStreamFlags, PaStreamCallback*, void*);

static PaStreamCallback* watched;
static int witness_fd = -1;

static int witness(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags flags,
                   void* user_data) {
    if (flags != 0 && witness_fd >= 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[64];
        const int length =
            snprintf(line, sizeof line, "%lld %lu\n",
                     (long long)now.tv_sec * 1000000000LL + now.tv_nsec, (unsigned long)flags);
        if (write(witness_fd, line, (size_t)length) != length) {
            /* A short record makes the test that reads it fail. */
        }
    }
    return watched(input, output, frames, time_info, flags, user_data);
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input,
                      const PaStreamParameters* output, double rate, unsigned long frames,
                      PaStreamFlags flags, PaStreamCallback* callback, void* user_data) {
    Open_stream real_open;
    *(void**)&real_open = dlsym(RTLD_NEXT, "Pa_OpenStream");
    const char* path = getenv("ZEPHRA_FLAG_WITNESS");
    if (path != NULL && witness_fd < 0) {
        witness_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    watched = callback;
    return real_open(stream, input, output, rate, frames, flags, callback != NULL ? witness : NULL,
                     user_data);
}
