// Audio thread: denormal numbers flushed to zero.
//
// Decaying signals in recursive filters drift into denormal numbers, which
// some processors handle many times slower than normal ones; a plugin that
// hits them can blow its deadline on a fade-out. Flush-to-zero and
// denormals-are-zero live in the calling thread's own control register, so
// they are set on the audio thread itself, at every block: a driver may run
// the callback on more than one thread.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define ZEPHRA_HAS_SSE_CONTROL 1
#endif

inline void enable_flush_denormals_to_zero() {
#ifdef ZEPHRA_HAS_SSE_CONTROL
    constexpr unsigned flush_to_zero = 0x8000;
    constexpr unsigned denormals_are_zero = 0x0040;
    constexpr unsigned protection = flush_to_zero | denormals_are_zero;
    // Writing the register stalls the pipeline; reading it does not, and
    // after the first block the bits are already there.
    const unsigned control = _mm_getcsr();
    if ((control & protection) != protection) {
        _mm_setcsr(control | protection);
    }
#endif
}
