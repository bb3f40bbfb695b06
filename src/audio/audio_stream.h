// Main thread: PortAudio's start-up and end, and the stream, one full-duplex
// mono float stream on the default devices with audio_callback as its
// callback. The entry also asks PortAudio for its version and its error
// texts, and the device watch asks the running stream whether it is still
// active.
#pragma once

#include "audio/callback_progress.h"
#include "options/settings.h"

#include <portaudio.h>

#include <cstdint>

// The code of the PortAudio call that failed, for the entry's message.
extern PaError last_portaudio_error;

// The latency suggested to PortAudio for a side of which `requested` is
// asked, in blocks of `buffersize` frames at `fs` Hz: `requested` itself,
// unless PortAudio's ALSA host cannot take it. It sizes the device buffer
// as the block plus the larger of the block and the latency in frames, and
// divides that by its four periods: with blocks of 1 frame and a latency
// under 3 frames the period is 0 frames, and PortAudio divides by it (the
// process dies of SIGFPE). A negative latency, or one beyond 2^64 frames,
// is no number of frames it can hold and wraps around to one of those; one
// of more than a minute asks a device that takes it for a buffer of
// gigabytes. Such a latency is raised to the least it can take, or lowered
// to a minute, as the suggestion it is: the device gives what it can
// anyway.
float suggested_latency(float requested, std::uint32_t buffersize, std::uint32_t fs);

// The block length the run uses for a `buffersize` asked: the one asked,
// up to 4194304 frames (95 s at 44100 Hz). PortAudio fits the device's
// buffer to the block with one division per multiple of the device buffer
// up to their least common multiple, so a block of billions of frames holds
// the open for most of a minute without a word. A block that long is no
// live sound, so a longer one is lowered to the largest, as the latencies
// are, and the echo shows it.
// 0 stays 0: PortAudio then picks the block lengths itself.
std::uint32_t supported_buffersize(std::uint32_t buffersize);

// Initialises PortAudio, which probes every host API it has on the way.
// Where it has to start PortAudio a second time (see portaudio_start.h),
// `before_restart` is called in between: what the libraries said in the
// first start, they say again in the second. Throws Error::PortAudio_error
// with last_portaudio_error set.
void initialise_audio_library(void (*before_restart)());

// Opens the stream without starting it, with the suggested latencies above,
// as stream `generation` (callback_progress.h): 0 for the run's first.
// Throws Error::PortAudio_error with last_portaudio_error set.
PaStream* open_audio_stream(const Settings_record& settings, Stream_generation generation = 0);
// The same, for a thread other than the main one: PortAudio's answer is
// returned, and last_portaudio_error left alone.
PaError open_audio_stream_or_say_why(const Settings_record& settings, Stream_generation generation,
                                     PaStream** stream);

// Whether the default devices are PortAudio's JACK client. Such a client
// cannot be opened again within the process once its server has gone.
bool default_output_is_a_jack_client();

// From here on PortAudio calls audio_callback on its own thread. Throws
// Error::PortAudio_error with last_portaudio_error set.
void start_audio_stream(PaStream* stream);

// Whether a stream was started. From then on PortAudio's thread may outlive
// anything the main thread does, also when the device is gone and the thread
// is stuck on it: terminating PortAudio would wait for that thread.
extern bool audio_stream_started;

// After a failed set-up, whatever the failure: terminates PortAudio if its
// initialisation was asked for (also when that failed) and no stream was
// started, which also releases the devices of a stream that was opened but
// never ran.
void release_audio_library();

// For tests that build many hosts in one process: as at start-up.
void reset_audio_stream_state();
