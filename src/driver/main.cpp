// The frame around everything ZEPHRA does: the banner, then parsing and the
// host run in one guarded region, and the one place where failures become
// messages and exit statuses.
#include "audio/audio_stream.h"
#include "audio/console_output.h"
#include "audio/library_messages.h"
#include "driver/run_host.h"
#include "driver/standard_streams.h"
#include "errors.h"
#include "options/command_line.h"
#include "options/settings.h"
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

// After what the audio libraries said, which may tell why, so it stays the
// last line of the run; handed over apart from them, so that a standard
// error too full to take their flood still takes it.
void print_error(const std::string& line) {
    const std::string messages = take_library_messages(true);
    if (!messages.empty()) {
        write_error(messages);
    }
    write_error(line);
}

// Long enough for a reader that takes what it is given; a reader that takes
// nothing cannot hold up the end.
constexpr std::chrono::milliseconds output_patience{250};

} // namespace

int main(int argc, char** argv) {
    // Before anything can open a file that would take a closed one's place.
    open_closed_standard_streams();
    // Before the command line is looked at, so it also heads the help text
    // and every error message.
    print_banner();
    try {
        parse_command_line(argc, argv);
        run_host();
    } catch (const Error::Parse_param&) {
        print_error("Sytax error. Type --help for help\n");
    } catch (const Error::Load_plugin&) {
        print_error("Error: Unable to load " + Settings.module + "\n");
    } catch (const Error::Not_enought_module_params&) {
        std::ostringstream line;
        line << "Error: Wrong number of input control parameters. The module "
             << current_plugin->get_file_name() << " needs exactly "
             << current_plugin->input_controls.size()
             << " parameter/s to run. See the I-CTL ports\n";
        print_error(line.str());
    } catch (const Error::PortAudio_error&) {
        // Terminate first: it also releases the devices of a stream that was
        // opened but could not start. A stream that ran and lost its device is
        // left alone: PortAudio's thread may be stuck on the device, and
        // terminating would wait for it for ever.
        if (!audio_stream_started) {
            Pa_Terminate();
        }
        print_error("Error: " + std::to_string(last_portaudio_error) + " " +
                    Pa_GetErrorText(last_portaudio_error) + "\n");
    } catch (const std::bad_alloc&) {
        print_error("Error: Out of memory while setting up the plugin and its buffers\n");
    } catch (const std::exception& failure) {
        print_error(std::string("Error: ") + failure.what() + "\n");
    } catch (...) {
        print_error("Error: Unexpected failure while setting up\n");
    }
    if (audio_stream_started) {
        // PortAudio's thread may still run and call into the objects that a
        // normal exit destroys; end the process without running destructors.
        finish_console_output(output_patience);
        std::_Exit(EXIT_FAILURE);
    }
    std::exit(EXIT_FAILURE);
}
