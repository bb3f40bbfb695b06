// The ceiling program with a plugin in it: the same stream, and a callback
// that does only what any LADSPA host with separate plugin buffers must do
// for a block (copy it in, run the plugin, copy it out), with the SDK's
// amplifier at gain 2 opened straight from its file. Between the ceiling and
// this lies what the plugin costs; between this and ZEPHRA, what ZEPHRA's own
// code costs.
#include "standalone_stream.h"

#include <dlfcn.h>
#include <ladspa.h>
#include <portaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr LADSPA_Data gain = 2.0f;

struct Plugin {
    const LADSPA_Descriptor* descriptor = nullptr;
    LADSPA_Handle handle = nullptr;
    std::vector<LADSPA_Data> input;
    std::vector<LADSPA_Data> output;
    LADSPA_Data control = gain;
};

Plugin plugin;

int run_block(const void* input, void* output, unsigned long frames,
              const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
    std::memcpy(plugin.input.data(), input, frames * sizeof(LADSPA_Data));
    plugin.descriptor->run(plugin.handle, frames);
    std::memcpy(output, plugin.output.data(), frames * sizeof(LADSPA_Data));
    return paContinue;
}

bool load_amplifier(unsigned long fs, unsigned long frames) {
    void* library = dlopen(ZEPHRA_LADSPA_DIR "/amp.so", RTLD_NOW);
    void* symbol = library != nullptr ? dlsym(library, "ladspa_descriptor") : nullptr;
    if (symbol == nullptr) {
        return false;
    }
    LADSPA_Descriptor_Function descriptors;
    std::memcpy(&descriptors, &symbol, sizeof descriptors);
    plugin.descriptor = descriptors(0);
    plugin.handle = plugin.descriptor->instantiate(plugin.descriptor, fs);
    plugin.input.resize(frames);
    plugin.output.resize(frames);
    for (unsigned long port = 0; port < plugin.descriptor->PortCount; ++port) {
        const LADSPA_PortDescriptor kind = plugin.descriptor->PortDescriptors[port];
        LADSPA_Data* location = LADSPA_IS_PORT_CONTROL(kind) ? &plugin.control
                                : LADSPA_IS_PORT_INPUT(kind) ? plugin.input.data()
                                                             : plugin.output.data();
        plugin.descriptor->connect_port(plugin.handle, port, location);
    }
    if (plugin.descriptor->activate != nullptr) {
        plugin.descriptor->activate(plugin.handle);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const Stream_settings settings = stream_settings(argc, argv);
    if (settings.frames == 0 || !load_amplifier(settings.fs, settings.frames)) {
        std::fprintf(stderr, "plugin_floor: cannot set up the amplifier\n");
        return 1;
    }
    return run_stream("plugin_floor", settings, run_block);
}
