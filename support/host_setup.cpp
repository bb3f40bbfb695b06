#include "host_setup.h"

#include "audio/callback_progress.h"
#include "audio/status_queue.h"
#include "options/settings.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"

#include <new>

namespace {

void release_current_plugin() {
    if (current_plugin == nullptr) {
        return;
    }
    const LADSPA_Descriptor& descriptor = *current_plugin->descriptor;
    if (current_plugin->active && descriptor.deactivate != nullptr) {
        descriptor.deactivate(current_plugin->handle);
    }
    if (descriptor.cleanup != nullptr) {
        descriptor.cleanup(current_plugin->handle);
    }
    delete current_plugin;
    current_plugin = nullptr;
}

} // namespace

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
    Settings = Settings_record{setup.fs,       setup.buffersize, setup.ilatency,
                               setup.olatency, setup.module,     setup.parameters};
    Ladspa_plugin& plugin = build_current_plugin(Settings.module, Settings.fs);
    if (watch.built) {
        watch.built(plugin);
    }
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

void put_host_back() {
    release_current_plugin();
    for (LADSPA_Data* buffer : input_audio_buffers) {
        ::operator delete(buffer);
    }
    for (LADSPA_Data* buffer : output_audio_buffers) {
        ::operator delete(buffer);
    }
    input_audio_buffers.clear();
    output_audio_buffers.clear();
    output_control_values.clear();
    audio_buffer_frames = 0;
    library_cache.clear();
    status_queue.reset();
    reset_callback_progress();
    Settings = Settings_record{};
}
