#include "plugin/ladspa_plugin.h"

#include "errors.h"
#include "plugin/library_cache.h"

Ladspa_plugin* current_plugin = nullptr;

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

namespace {

constexpr unsigned long first_plugin = 0;

// Plugins written carelessly leave texts null; the host reads them as empty
// rather than through a null pointer.
std::string text_or_empty(const char* text) {
    return text != nullptr ? std::string(text) : "";
}

bool has_bits(LADSPA_PortDescriptor port, LADSPA_PortDescriptor bits) {
    return (port & bits) == bits;
}

// Everything the host will later call without a test must be there now:
// instantiate and connect_port during set-up, run on the audio thread, where
// a null call would take the show down.
bool can_be_driven(const LADSPA_Descriptor& descriptor) {
    if (descriptor.instantiate == nullptr || descriptor.connect_port == nullptr ||
        descriptor.run == nullptr) {
        return false;
    }
    const bool has_port_arrays =
        descriptor.PortDescriptors != nullptr && descriptor.PortNames != nullptr;
    return descriptor.PortCount == 0 || has_port_arrays;
}

const LADSPA_Descriptor* first_descriptor(const std::string& file_name) {
    if (library_cache.count(file_name) == 0) {
        load_library(file_name);
    }
    Library_entry& entry = library_cache[file_name];
    ++entry.users;
    return entry.descriptor_function(first_plugin);
}

} // namespace

Ladspa_plugin::Ladspa_plugin(std::string file_name_, unsigned long sampling_frequency,
                             const std::function<void(const Ladspa_plugin&)>& before_instantiate) {
    const LADSPA_Descriptor* const found = first_descriptor(file_name_);
    if (found == nullptr || !can_be_driven(*found)) {
        throw Error::Load_plugin();
    }
    unique_id = static_cast<int>(found->UniqueID);
    label = text_or_empty(found->Label);
    properties = found->Properties;
    name = text_or_empty(found->Name);
    maker = text_or_empty(found->Maker);
    copyright = text_or_empty(found->Copyright);
    file_name = std::move(file_name_);
    library = library_cache[file_name].library;
    descriptor = found;

    if (before_instantiate) {
        before_instantiate(*this);
    }
    handle = descriptor->instantiate(descriptor, sampling_frequency);
    active = false;
    // A null handle is the plugin's way of saying it could not start; it is
    // never handed back to the plugin.
    if (handle == nullptr) {
        throw Error::Load_plugin();
    }
    sort_ports();
}

void Ladspa_plugin::sort_ports() {
    for (unsigned long i = 0; i < descriptor->PortCount; ++i) {
        const LADSPA_PortDescriptor port = descriptor->PortDescriptors[i];
        Port_info info{static_cast<int>(i), text_or_empty(descriptor->PortNames[i]), nullptr};
        // Audio wins over control and input over output where a port carries
        // both bits of a pair.
        if (has_bits(port, LADSPA_PORT_AUDIO | LADSPA_PORT_INPUT)) {
            input_audio.push_back(std::move(info));
        } else if (has_bits(port, LADSPA_PORT_AUDIO | LADSPA_PORT_OUTPUT)) {
            output_audio.push_back(std::move(info));
        } else if (has_bits(port, LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT)) {
            input_controls.push_back(std::move(info));
        } else if (has_bits(port, LADSPA_PORT_CONTROL | LADSPA_PORT_OUTPUT)) {
            output_controls.push_back(std::move(info));
        } else {
            throw Error::Load_plugin();
        }
    }
}
