/*
 * Holds the texts expected from the program and the checks that recognise them in captured output.
 * Fixed texts are constants, those with values in them are built by functions, and the recognisers
 * take lines apart with the same constants, so a changed wording is changed in one place. Lines
 * reach the recognisers already split and without their newline, which with_newline restores where
 * a constant ends in one. device_lines runs the recognisers over a whole error output and sums up
 * what it saw.
 */
#include "program_texts.h"

#include "text_lines.h"

#include <portaudio.h>

#include <algorithm>
#include <cctype>
#include <optional>

const std::string help_text = "Allowed options:\n"
                              "  --help                  produce this help message\n"
                              "  --fs arg (=44100)       Sampling frecuency\n"
                              "  --buffersize arg (=512) Buffer size in samples\n"
                              "  --ilatency arg (=0.1)   Suggested input latency\n"
                              "  --olatency arg (=0.1)   Suggested output latency\n"
                              "  --module arg            Module filename, this option is "
                              "mandatory\n"
                              "  --parameters arg        Module parameters\n"
                              "\n";

const std::string syntax_error = "Sytax error. Type --help for help\n";

const std::string running_notice = "Running... Press <CTL-C> to stop\n";

const std::string device_unavailable_error = "Error: -9985 Device unavailable\n";

const std::string device_lost_start = "The audio device is gone";
const std::string device_lost_end = ". Waiting for it to come back; Ctrl-C ends the run\n";
const std::string still_waiting_start = "Still waiting for the audio device after ";
const std::string device_back_start = "The audio device is back after ";
const std::string device_back_end = " s; the sound runs again\n";

std::string device_lost_line(const std::string& reason) {
    // The reason is put in as given, code and text together: "-9985 Device unavailable" yields
    // "The audio device is gone (PortAudio: -9985 Device unavailable). Waiting for it...". An
    // empty reason drops the parentheses too.
    return device_lost_start + (reason.empty() ? "" : " (PortAudio: " + reason + ")") +
           device_lost_end;
}

namespace {

// Lets a line match whether or not its newline was cut off; an empty line becomes a lone newline.
std::string with_newline(const std::string& line) {
    return !line.empty() && line.back() == '\n' ? line : line + "\n";
}

// The number that `line` holds between `before` and `after`, whole, or
// nothing when it is not such a line.
std::optional<std::string> number_between(const std::string& line, const std::string& before,
                                          const std::string& after) {
    // The end texts carry a newline, so the line needs one before it is compared.
    const std::string whole = with_newline(line);
    // A line no longer than both ends together is refused first. That keeps the two from
    // overlapping, keeps the subtraction below from wrapping, and means that a returned text has
    // at least one character, which the callers rely on. Whether it is a number is left to them.
    if (whole.size() <= before.size() + after.size() || whole.rfind(before, 0) != 0 ||
        whole.compare(whole.size() - after.size(), after.size(), after) != 0) {
        return std::nullopt;
    }
    return whole.substr(before.size(), whole.size() - before.size() - after.size());
}

const std::string still_waiting_end = " s; Ctrl-C ends the run\n";

} // namespace

bool is_device_lost_line(const std::string& line) {
    const std::string whole = with_newline(line);
    if (whole == device_lost_line()) {
        return true;
    }
    // " (PortAudio: CODE TEXT)": a signed code and PortAudio's text.
    const std::optional<std::string> reason =
        number_between(whole, device_lost_start + " (PortAudio: ", ")" + device_lost_end);
    if (!reason) {
        return false;
    }
    // Index 0 exists, since number_between returns no empty text. For "-9985 Device unavailable"
    // the scan starts at 1, past the sign, and stops at 5, on the space.
    std::size_t at = (*reason)[0] == '-' ? 1 : 0;
    const std::size_t digits = at;
    while (at < reason->size() && std::isdigit(static_cast<unsigned char>((*reason)[at]))) {
        ++at;
    }
    // Asks for at least one digit, then a space, then at least one character of text: "-9985"
    // alone is refused, and so is "- Device". The size is tested before the character at that
    // index is read.
    return at > digits && at + 1 < reason->size() && (*reason)[at] == ' ';
}

bool is_still_waiting_line(const std::string& line) {
    const std::optional<std::string> number =
        number_between(line, still_waiting_start, still_waiting_end);
    // Whole seconds only: "30" passes, "1.5" does not.
    return number && std::all_of(number->begin(), number->end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c));
           });
}

// Gives the seconds a return line names, or -1 for any other line. No sign is accepted in the
// number, so a result of 0 or more means that the line matched, which is how device_lines uses it.
double device_back_seconds(const std::string& line) {
    const std::optional<std::string> number =
        number_between(line, device_back_start, device_back_end);
    // One decimal, always: "0.4", "12.0".
    if (!number || number->size() < 3 || (*number)[number->size() - 2] != '.' ||
        !std::all_of(
            number->begin(), number->end(),
            [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::count(number->begin(), number->end(), '.') != 1) {
        // "12" is too short, "1.25" has its point in the wrong place, and "1.2.3" has two. The
        // length is tested first, as the index counted from the end needs it.
        return -1;
    }
    return std::stod(*number);
}

std::string unanswered_call_error(const std::string& call) {
    return "Error: No answer from the audio devices: " + call + " did not return in 20 s\n";
}

std::string plugin_call_notice(const std::string& call, const std::string& name,
                               const std::string& file) {
    return "ZEPHRA has waited 10 s for " + call + "() of the plugin \"" + name + "\" (" + file +
           ") to return; Ctrl-C ends the run.\n";
}

const std::string input_underflow_text = "I-UNDERFLOW! ";
const std::string input_overflow_text = "I-OVERFLOW! ";
const std::string output_underflow_text = "O-UNDERFLOW! ";
const std::string output_overflow_text = "O-OVERFLOW! ";
const std::string output_priming_text = "O-PRIMING! ";

namespace {

// The text is held by reference, so it must live as long as the table; the constants above do.
struct Status_text {
    unsigned long flag;
    const std::string& text;
};

// The order here is the order in which status_line writes the texts and is_status_line takes them
// off, so moving an entry changes both.
const Status_text status_texts[] = {
    {paInputUnderflow, input_underflow_text},   {paInputOverflow, input_overflow_text},
    {paOutputUnderflow, output_underflow_text}, {paOutputOverflow, output_overflow_text},
    {paPrimingOutput, output_priming_text},
};

} // namespace

std::string fixture_path(const std::string& fixture) {
    return std::string(ZEPHRA_FIXTURE_DIR) + "/" + fixture + ".so";
}

// The brackets show where each argument begins and ends, even an empty one: "--module" and "" give
// "[--module] [] ".
std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "] ";
    }
    return text;
}

std::string amp_report() {
    // The directory is joined as a neighbouring literal, so the macro must expand to a string
    // literal. Port lists keep a space after each port, the last included.
    return "Module      : " ZEPHRA_LADSPA_DIR "/amp.so\n"
           "UniqueID    : 1048\n"
           "Name        : Mono Amplifier\n"
           "Description : amp_mono\n"
           "Maker       : Richard Furse (LADSPA example plugins)\n"
           "Copyright   : None\n"
           "I-SND ports : 1-Input \n"
           "O-SND ports : 2-Output \n"
           "I-CTL ports : 0-Gain \n"
           "O-CTL ports : \n"
           "\n";
}

std::string settings_echo(const std::string& fs, const std::string& buffersize,
                          const std::string& ilatency, const std::string& olatency) {
    // The values come in as text and are not formatted here, so the caller passes them spelled as
    // they are to be printed, "0.1" for instance.
    return "Sampling frecuency is " + fs + " Hz\n" + "Using i/o buffer of " + buffersize +
           " samples\n" + "Suggested hw/driver i-latency is " + ilatency + "s (best effort)\n" +
           "Suggested hw/driver o-latency is " + olatency + "s (best effort)\n\n";
}

std::string wrong_count(const std::string& module, int needed) {
    return "Error: Wrong number of input control parameters. The module " + module +
           " needs exactly " + std::to_string(needed) +
           " parameter/s to run. See the I-CTL ports\n";
}

// No flags give no line at all, not an empty one. paInputUnderflow with paOutputOverflow gives
// "I-UNDERFLOW! O-OVERFLOW! " and a newline; flags outside the table add no text.
std::string status_line(unsigned long flags) {
    if (flags == 0) {
        return "";
    }
    std::string line;
    for (const Status_text& status : status_texts) {
        if ((flags & status.flag) != 0) {
            line += status.text;
        }
    }
    return line + "\n";
}

// Takes its own copy of the line and strips the known texts from the front. Each is tried once, in
// table order, so a repeated text or "O-OVERFLOW! I-UNDERFLOW! " leaves a rest and is refused, as
// is a line that still has its newline.
bool is_status_line(std::string line) {
    // Kept from before the stripping, to tell a line used up from one that was empty to begin
    // with.
    const std::size_t length = line.size();
    for (const Status_text& status : status_texts) {
        if (line.rfind(status.text, 0) == 0) {
            line.erase(0, status.text.size());
        }
    }
    return length > 0 && line.empty();
}

std::string text_after_notice(const std::string& out) {
    const std::size_t notice = out.find(running_notice);
    // The first notice counts. Without one the result is empty, the same as when nothing followed
    // it.
    return notice == std::string::npos ? std::string() : out.substr(notice + running_notice.size());
}

std::vector<std::string> lines_after_notice(const std::string& out) {
    return lines_without_newlines(text_after_notice(out));
}

Device_lines device_lines(const std::string& err) {
    Device_lines lines;
    std::size_t first_lost = 0;
    std::size_t first_back = 0;
    // Lines count from 1, which leaves 0 in first_lost and first_back to mean that none was seen.
    std::size_t number = 0;
    for (const std::string& line : lines_without_newlines(err)) {
        ++number;
        if (is_device_lost_line(line)) {
            // The count before the increment is 0 only at the first such line, so later ones leave
            // its number alone.
            first_lost = lines.lost++ == 0 ? number : first_lost;
        } else if (is_still_waiting_line(line)) {
            ++lines.still_waiting;
        } else if (device_back_seconds(line) >= 0) {
            first_back = lines.back++ == 0 ? number : first_back;
            // Overwritten at each return, so the last one's seconds remain.
            lines.back_after = device_back_seconds(line);
        } else if (line.rfind("Error: ", 0) == 0) {
            ++lines.errors;
        }
    }
    lines.in_order = first_lost > 0 && first_lost < first_back;
    return lines;
}
