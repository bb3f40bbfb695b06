// The frame around everything ZEPHRA does: the banner, then parsing and the
// host run in one guarded region, and the one place where failures become
// messages and exit statuses.
#include "audio/audio_stream.h"
#include "console/console_output.h"
#include "console/standard_streams.h"
#include "driver/run_host.h"
#include "errors.h"
#include "options/command_line.h"
#include "plugin/ladspa_plugin.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

namespace {

void print_banner() {
    std::cout << "This is ZEPHRA 0.1 using " << Pa_GetVersionText() << "\n";
    std::cout << "A LADSPA host for live sound, by the ZEPHRA developers\n";
    std::cout << "\n";
}

// The line for the failure being handled. The error kinds carry nothing, so
// each line is built from what the run left behind.
std::string error_message() {
    try {
        throw;
    } catch (const Error::Parse_param&) {
        return "Sytax error. Type --help for help\n";
    } catch (const Error::Load_plugin&) {
        return load_error_line();
    } catch (const Error::Not_enought_module_params&) {
        std::ostringstream line;
        line << "Error: Wrong number of input control parameters. The module "
             << current_plugin->get_file_name() << " needs exactly "
             << current_plugin->input_controls.size()
             << " parameter/s to run. See the I-CTL ports\n";
        return line.str();
    } catch (const Error::PortAudio_error&) {
        return "Error: " + std::to_string(last_portaudio_error) + " " +
               Pa_GetErrorText(last_portaudio_error) + "\n";
    } catch (const std::bad_alloc&) {
        return "Error: Out of memory while setting up the plugin and its buffers\n";
    } catch (const std::exception& failure) {
        return std::string("Error: ") + failure.what() + "\n";
    } catch (...) {
        return "Error: Unexpected failure while setting up\n";
    }
}

// Long enough for a reader that takes what it is given, and for the writer
// threads to be scheduled at all beside an audio thread that spins at
// real-time priority on a dead device; a reader that takes nothing cannot
// hold up the end for longer.
constexpr std::chrono::milliseconds output_patience{1000};

// Once a stream has started, PortAudio's thread may still be running the
// callback, which reads the plugin, its port buffers and control values and
// Settings.parameters, and fills the status queue: a normal exit would
// destroy the containers that hold them under it. Such a run ends without
// destructors, once the writers have put out what they were handed.
[[noreturn]] void end_run(int status) {
    if (audio_stream_started) {
        finish_console_output(output_patience);
        std::_Exit(status);
    }
    std::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything can open a file that would take a closed one's place.
    open_closed_standard_streams();
    // Before the command line is looked at, so it also heads the help text
    // and every error message.
    print_banner();
    int status = EXIT_SUCCESS;
    try {
        if (parse_command_line(argc, argv) == Parse_outcome::run) {
            run_host();
        }
    } catch (...) {
        status = EXIT_FAILURE;
        // Before the message: what the libraries say as they close comes
        // first, and the line stays the last of the run.
        release_audio_library();
        write_last_error(error_message());
    }
    end_run(status);
}
