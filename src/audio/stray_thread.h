// Main thread: a lost stream's thread that will not end.
//
// PortAudio's ALSA host can leave its thread looping inside the library for
// good once the device under it is gone (an error path that jumps back to
// itself, printing its complaint at every turn), with cancellation off, so
// that neither stopping the stream nor closing it ever returns. Such a thread
// never reaches the plugin again (callback_progress.h), but it would burn a
// processor for as long as the program runs. It can be parked: made to wait
// for ever where it stands, holding no lock that anything else of the
// program takes.
#pragma once

// Parks the thread the system numbers `kernel_thread` for good (Linux; it
// returns false elsewhere); true once it waits, false if there is no such
// thread. The system's number, unlike the thread library's handle, is safe
// to use for a thread that may have ended meanwhile. Only for a thread of a
// stream that is given up, or of its closing, which nothing will ever ask
// to go on.
bool park_stray_thread(long kernel_thread);
