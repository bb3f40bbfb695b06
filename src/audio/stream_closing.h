// Main thread: stopping and closing a stream whose device was lost.
//
// A dead device can hold PortAudio's calls on its stream for ever: the stop
// waits for PortAudio's thread, which may be stuck on the device or loop
// inside the library for good (stray_thread.h). So the calls run on a
// thread of their own, and the main thread waits for them only so long.
// Nothing may open the devices again while the close may still run, and a
// stream whose devices were asked for a new stream while it was open is only
// stopped, never closed: a JACK client library that opens a client after
// the server of an older one died frees what it finds of the older one, and
// a close then works on freed memory. Such a stream is left as it is (the
// watch asks so once a loss at the most). A closing that does not
// finish is therefore made never to get that far: the stop stuck on PortAudio's thread is held
// there by parking that thread, a close stuck in the libraries by parking the closing thread
// itself.
#pragma once

#include <portaudio.h>

#include <optional>

// Stops `stream`, whose thread the system numbers `audio_thread` (nothing if
// it never ran a block or has ended), and closes it unless `asked_anew`.
// When this returns, nothing of the closing can touch PortAudio again: it
// has finished, or it is parked for good.
void close_lost_stream(PaStream* stream, std::optional<long> audio_thread, bool asked_anew);
