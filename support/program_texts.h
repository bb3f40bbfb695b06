// The texts ZEPHRA writes, spelled once for everything that compares them
// (tests, the plugin fuzzer, the soak), and where the plugins it is run on
// are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::string fixture_path(const std::string& fixture);

// One line naming a command line's words, for a failing case's trace.
std::string describe(const std::vector<std::string>& arguments);

extern const std::string help_text;
extern const std::string syntax_error;
extern const std::string running_notice;
// The error line of a run whose device went away, with the real PortAudio's
// text.
extern const std::string device_unavailable_error;
// The lines of a device lost while the sound runs: its loss, where PortAudio
// gave no reason or with `reason` ("-9988 Invalid stream pointer"); a
// reminder while it is waited for; its return. A back line is
// device_back_start, the seconds with one decimal, device_back_end.
std::string device_lost_line(const std::string& reason = "");
extern const std::string device_lost_start;
extern const std::string device_lost_end;
extern const std::string still_waiting_start;
extern const std::string device_back_start;
extern const std::string device_back_end;
// Whether `line` (with or without its newline) is a lost line, with a
// reason (a signed code and a text) or without.
bool is_device_lost_line(const std::string& line);
// Whether a line is the reminder of a wait, with its whole seconds.
bool is_still_waiting_line(const std::string& line);
// The seconds a back line gives, or a negative number when the line is not
// one.
double device_back_seconds(const std::string& line);
// What the program wrote on standard error of a device's going and coming
// back, line by line.
struct Device_lines {
    std::size_t lost = 0;
    std::size_t still_waiting = 0;
    std::size_t back = 0;
    std::size_t errors = 0;
    // The seconds the last back line gives.
    double back_after = -1;
    // The first lost line came before the first back line.
    bool in_order = false;
};
Device_lines device_lines(const std::string& err);
// The error line of a run whose set-up waited 20 s on a PortAudio call
// (named as in PortAudio's API, "Pa_Initialize") that never returned.
std::string unanswered_call_error(const std::string& call);
// The notice of a set-up that has waited 10 s on a call of the plugin
// (named as in LADSPA, "instantiate"), which has the descriptor name `name`
// and was given as `file`.
std::string plugin_call_notice(const std::string& call, const std::string& name,
                               const std::string& file);

// The description report of ladspa-sdk's amp.so, with the empty line the
// host writes after it.
std::string amp_report();

std::string settings_echo(const std::string& fs, const std::string& buffersize,
                          const std::string& ilatency, const std::string& olatency);

std::string wrong_count(const std::string& module, int needed);

// The texts of a status line, one per PortAudio status flag, each ending in
// the blank that separates it from the next.
extern const std::string input_underflow_text;
extern const std::string input_overflow_text;
extern const std::string output_underflow_text;
extern const std::string output_overflow_text;
extern const std::string output_priming_text;

// The line of a block with these status flags: the texts of the flags set,
// in the order above, and a newline; "" for a block without flags.
std::string status_line(unsigned long flags);
// Whether `line` (without its newline) is one or more of the texts, in
// their order.
bool is_status_line(std::string line);

// Whatever the program printed after the running notice, while the stream
// ran: as it stands, and in lines without their newlines; "" and none when
// there is no notice.
std::string text_after_notice(const std::string& out);
std::vector<std::string> lines_after_notice(const std::string& out);
