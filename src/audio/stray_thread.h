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

#include "audio/realtime_priority.h"

// Parks `thread` for good; true once it waits. Only for a thread of a
// stream that is given up, which nothing will ever ask to go on.
bool park_stray_thread(Thread_id thread);
