// Main thread: the text that reports a block's status flags, built in a
// fixed array, one for every flagged block the audio thread queued.
#pragma once

#include <portaudio.h>

#include <cstddef>

// Room for all five texts and the newline.
constexpr std::size_t status_line_capacity = 64;

// Writes the line for `flags` into `line` and returns its length in bytes.
std::size_t format_status_line(PaStreamCallbackFlags flags, char (&line)[status_line_capacity]);
