/* A plugin that doubles its input, so what it played is told from what it
 * was given, and that tells, for its first blocks, what the thread that runs
 * it looks like: its Windows priority, and whether denormal numbers reach
 * the plugin's arithmetic. One line per block to the file named by
 * ZEPHRA_CALL_LOG:
 *
 *   run PRIORITY FLUSH
 *
 * PRIORITY is GetThreadPriority of the running thread; FLUSH is 1 when a
 * denormal product comes out as zero (the processor flushes them), else 0. */
#include "audio_fixture.h"

#include <windows.h>

enum { port_input, port_output };
enum { blocks_told = 200 };

static const LADSPA_PortDescriptor ports[] = {AUDIO_IN, AUDIO_OUT};
static const char* const names[] = {"Input", "Output"};
static const LADSPA_PortRangeHint hints[AUDIO_FIXTURE_COUNT(ports)];
static unsigned long blocks;

static int denormals_flushed(void) {
    /* Volatile, so the compiler cannot fold the product at build time. */
    volatile float smallest_normal = 1.17549435e-38f;
    volatile float half = 0.5f;
    return smallest_normal * half == 0.0f;
}

static void run(LADSPA_Handle handle, unsigned long frames) {
    if (blocks < blocks_told) {
        ++blocks;
        char line[64];
        snprintf(line, sizeof line, "run %d %d\n", GetThreadPriority(GetCurrentThread()),
                 denormals_flushed());
        audio_fixture_log(line);
    }
    const LADSPA_Data* input = audio_fixture_port(handle, port_input);
    LADSPA_Data* output = audio_fixture_port(handle, port_output);
    for (unsigned long i = 0; i < frames; ++i) {
        output[i] = 2 * input[i];
    }
}

const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    static LADSPA_Descriptor descriptor;
    descriptor = audio_fixture_descriptor("windows_thread_probe", ports, names, hints,
                                          AUDIO_FIXTURE_COUNT(ports), run);
    return index == 0 ? &descriptor : 0;
}
