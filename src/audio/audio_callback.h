// The signal path: PortAudio calls this on its own thread for every block.
#pragma once

#include <portaudio.h>

int audio_callback(const void* input, void* output, unsigned long frameCount,
                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                   void* userData);
