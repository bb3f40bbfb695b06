// Audio thread: the signal path. PortAudio calls this on its own thread for
// every block, and nothing in it may allocate, lock, block or call the
// system.
#pragma once

#include <portaudio.h>

int audio_callback(const void* input, void* output, unsigned long frameCount,
                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                   void* userData);
