#include "audio/status_line.h"

#include <cstring>

namespace {

struct Status_text {
    PaStreamCallbackFlags bit;
    const char* text;
};

// In the order they are reported; each text ends in the blank that
// separates it from the next.
constexpr Status_text status_texts[] = {
    {paInputUnderflow, "I-UNDERFLOW! "},  {paInputOverflow, "I-OVERFLOW! "},
    {paOutputUnderflow, "O-UNDERFLOW! "}, {paOutputOverflow, "O-OVERFLOW! "},
    {paPrimingOutput, "O-PRIMING! "},
};

} // namespace

std::size_t format_status_line(PaStreamCallbackFlags flags, char (&line)[status_line_capacity]) {
    std::size_t length = 0;
    for (const Status_text& status : status_texts) {
        if ((flags & status.bit) != 0) {
            const std::size_t text_length = std::strlen(status.text);
            std::memcpy(line + length, status.text, text_length);
            length += text_length;
        }
    }
    line[length++] = '\n';
    return length;
}
