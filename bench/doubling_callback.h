// The ceiling program's whole callback, shared with the benchmark that sets
// ZEPHRA's callback beside it, so both measure the same code.
#pragma once

#include <portaudio.h>

inline int double_block(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
    const float* in = static_cast<const float*>(input);
    float* out = static_cast<float*>(output);
    for (unsigned long i = 0; i < frames; ++i) {
        out[i] = 2.0f * in[i];
    }
    return paContinue;
}
