/* A witness of every block PortAudio hands the program, for the tests that
 * must know the status flags and the clock of each block independently of
 * what the program prints. Preloaded into the real program (LD_PRELOAD), it
 * wraps the callback passed to Pa_OpenStream and appends one line per block
 * to the file named by ZEPHRA_BLOCK_WITNESS:
 *   "<CLOCK_MONOTONIC ns> <frames> <flags> <inputBufferAdcTime>
 *    <outputBufferDacTime> <currentTime>"
 * with the three times in seconds. It stops writing after a fixed number of
 * blocks, so a device without a clock cannot fill the disk. It only
 * watches: the real PortAudio does the work and the program's callback sees
 * every block unchanged. */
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

enum { most_blocks = 200000 };

static PaStreamCallback* watched;
static int witness_fd = -1;
static long blocks_written;

static int witness(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags flags,
                   void* user_data) {
    if (witness_fd >= 0 && blocks_written < most_blocks) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[160];
        const int length = snprintf(line, sizeof line, "%lld %lu %lu %.9f %.9f %.9f\n",
                                    (long long)now.tv_sec * 1000000000LL + now.tv_nsec, frames,
                                    (unsigned long)flags, time_info->inputBufferAdcTime,
                                    time_info->outputBufferDacTime, time_info->currentTime);
        if (write(witness_fd, line, (size_t)length) != length) {
            /* A short record makes the test that reads it fail. */
        }
        ++blocks_written;
    }
    return watched(input, output, frames, time_info, flags, user_data);
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input,
                      const PaStreamParameters* output, double rate, unsigned long frames,
                      PaStreamFlags flags, PaStreamCallback* callback, void* user_data) {
    Open_stream real_open;
    *(void**)&real_open = dlsym(RTLD_NEXT, "Pa_OpenStream");
    const char* path = getenv("ZEPHRA_BLOCK_WITNESS");
    if (path != NULL && witness_fd < 0) {
        witness_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    watched = callback;
    return real_open(stream, input, output, rate, frames, flags, callback != NULL ? witness : NULL,
                     user_data);
}
