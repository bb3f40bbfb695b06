// Main thread (and the set-up bound's, for the run's last word): the
// program's own text once the stream runs.
//
// The main thread watches the device, so it must never wait on standard
// output or standard error: a terminal stopped with Ctrl-S or a pipe nobody
// reads would hold up the watch, and a dead device would go unnoticed. Each
// of the two gets a writer thread of its own that waits on it instead. The
// main thread hands text over without waiting; while a reader takes nothing,
// text that does not fit is dropped, a whole piece at a time, so what
// arrives stays in order and lines stay whole.
#pragma once

#include <chrono>
#include <string_view>

// From here on both go through their writer threads. Whatever standard
// output's stream buffer still held is written first. Where a writer's
// thread cannot be started, its text is written directly instead; this
// never fails.
void start_console_writers();

// Standard output, and the real standard error (see library_messages.h).
// Before the writers start, these write directly. Return whether the text
// was taken.
bool write_output(std::string_view text);
bool write_error(std::string_view text);

// The run's last word: what the libraries said and had not yet been told,
// then `line`, handed over apart from them so that a standard error too
// full to take their flood still takes it, and it stays the last line.
void write_last_error(std::string_view line);

// Waits until everything handed over has been written, or for `patience`
// at most: a reader that takes nothing cannot hold up the end of the run.
void finish_console_output(std::chrono::milliseconds patience);
