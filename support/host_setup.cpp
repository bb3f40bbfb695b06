/*
 * Puts the process-wide host state in place for one case and takes it down again. Settings are
 * stored first, then the plugin is built from them, and its ports are bound and connected before
 * it is activated.
 */
#include "host_setup.h"

#include "audio/audio_stream.h"
#include "audio/callback_progress.h"
#include "audio/status_queue.h"
#include "options/settings.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"

Ladspa_plugin& build_current_plugin(const std::string& module, unsigned long sampling_frequency) {
    release_current_plugin();
    current_plugin = new Ladspa_plugin(module, sampling_frequency);
    return *current_plugin;
}

void bind_connect_activate() {
    bind_ports();
    connect_ports();
    activate_plugin();
}

Ladspa_plugin& prepare_host(const Host_setup& setup, const Setup_watch& watch) {
    // The values go in by position, so their order must follow Settings_record. The build below
    // already reads module and rate from Settings.
    Settings = Settings_record{setup.fs,       setup.buffersize, setup.ilatency,
                               setup.olatency, setup.module,     setup.parameters};
    Ladspa_plugin& plugin = build_current_plugin(Settings.module, Settings.fs);
    if (watch.built) {
        watch.built(plugin);
    }
    // These steps repeat bind_connect_activate one by one so that the watch can look between them;
    // keep both in the same order.
    bind_ports();
    if (watch.bound) {
        watch.bound(plugin);
    }
    connect_ports();
    if (watch.connected) {
        watch.connected(plugin);
    }
    activate_plugin();
    return plugin;
}

// Each room's own reset, which stands beside its globals.
void put_host_back() {
    // The plugin goes before the storage its ports were connected to.
    release_current_plugin();
    release_port_storage();
    reset_library_cache();
    reset_audio_thread_record();
    reset_audio_stream_state();
    reset_settings();
}
