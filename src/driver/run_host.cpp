#include "driver/run_host.h"

#include "audio/audio_stream.h"
#include "console/library_messages.h"
#include "driver/live_run.h"
#include "errors.h"
#include "options/settings.h"
#include "plugin/description.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"
#include "watch/setup_bound.h"

#include <iostream>
#include <memory>

namespace {

// The latencies as they are suggested to the device, which are those given
// unless the audio library cannot take them.
void echo_settings() {
    const float ilatency = suggested_latency(Settings.ilatency, Settings.buffersize, Settings.fs);
    const float olatency = suggested_latency(Settings.olatency, Settings.buffersize, Settings.fs);
    std::cout << "Sampling frecuency is " << Settings.fs << " Hz\n";
    std::cout << "Using i/o buffer of " << Settings.buffersize << " samples\n";
    std::cout << "Suggested hw/driver i-latency is " << ilatency << "s (best effort)\n";
    std::cout << "Suggested hw/driver o-latency is " << olatency << "s (best effort)\n\n";
}

} // namespace

std::string load_error_line() {
    return "Error: Unable to load " + Settings.module + "\n";
}

void run_host() {
    // What was printed is flushed before each step that can take long or end
    // the process (a plugin that loads for a while, a device that does not
    // answer, a fault in a library), so it reaches a pipe or a file as it
    // would reach a terminal.
    std::cout.flush();
    PaStream* stream = nullptr;
    {
        // Every call into PortAudio until the sound runs has its bound; the
        // plugin's own calls among them (its instantiation or activation may
        // take long) are the plugin's time, and are only told past a while.
        Setup_bound bound(audio_library_patience);
        // The library is opened on its own first, under a net: one that
        // faults inside the loader's call (cut short or changed under it
        // after the look at the file, or with an initialiser that faults)
        // ends the run with the load error line instead of a bare signal.
        // The plugin is then built from the library as it stands in the
        // cache.
        if (library_cache.count(Settings.module) == 0) {
            const Fault_net net(load_error_line());
            load_library(Settings.module);
        }
        // Set only once the instance is complete; a failed construction
        // releases its storage and leaves current_plugin null.
        auto plugin = std::make_unique<Ladspa_plugin>(
            Settings.module, Settings.fs, [&bound](const Ladspa_plugin& made) {
                bound.arm_plugin_call("instantiate", made.name, made.file_name,
                                      plugin_call_notice_after);
            });
        bound.disarm();
        current_plugin = plugin.release();

        print_description(std::cout) << "\n";
        // Before anything about audio, so a wrong count leaves the devices
        // alone and the settings unechoed; bind_ports guards its own indexing
        // again.
        if (current_plugin->input_controls.size() != Settings.parameters.size()) {
            throw Error::Not_enought_module_params();
        }
        // The block length the whole run uses, the plugin's buffers
        // included; the echo shows it. No other thread reads the settings.
        Settings.buffersize = supported_buffersize(Settings.buffersize);
        echo_settings();
        std::cout.flush();

        // What PortAudio and the libraries under it print from here on is
        // this thread's to pass on; what they say while PortAudio probes the
        // host APIs matters only if the set-up then fails. A second start
        // says again what the first said.
        hold_library_messages();
        bound.arm("Pa_Initialize");
        initialise_audio_library([] { take_library_messages(); });
        bound.disarm();
        set_probe_messages_aside();
        // The stream is opened before the plugin is bound, so a device that
        // refuses the settings costs no buffers and leaves the plugin
        // inactive.
        bound.arm("Pa_OpenStream");
        stream = open_audio_stream(Settings);
        bound.disarm();
        bind_ports();
        connect_ports();
        bound.arm_plugin_call("activate", current_plugin->name, current_plugin->file_name,
                              plugin_call_notice_after);
        activate_plugin();
        bound.disarm();

        // Printed before the start, so it stands also when the start fails;
        // the flush lets it reach a pipe or a file while the program runs.
        std::cout << "Running... Press <CTL-C> to stop\n";
        std::cout.flush();
        bound.arm("Pa_StartStream");
        start_audio_stream(stream);
        bound.disarm();
    }
    // The stream works, so the host APIs that were probed and not chosen
    // have nothing to say to the user.
    forget_probe_messages();

    // From here on the audio thread owns the plugin and its buffers; this
    // thread touches none of it, and only writes what the audio thread
    // reports and watches the device.
    keep_playing(stream);
}
