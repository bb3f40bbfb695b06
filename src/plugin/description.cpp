/*
 * Writes the texts and the four port lists of current_plugin to the given stream, one labelled
 * line each. current_plugin is dereferenced without a test, so it must be set before the call.
 */
#include "plugin/description.h"

#include "plugin/ladspa_plugin.h"

#include <ostream>
#include <vector>

namespace {

// Each entry is followed by one blank, the last included: scripts split on it.
void print_ports(std::ostream& out, const char* label, const std::vector<Port_info>& ports) {
    out << label;
    for (const Port_info& port : ports) {
        // The index is the port's position in the plugin's descriptor, not in this list: audio
        // inputs 2 and 5 print as "2-Left 5-Right ".
        out << port.index << "-" << port.name << " ";
    }
    out << "\n";
}

} // namespace

std::ostream& print_description(std::ostream& out) {
    const Ladspa_plugin& plugin = *current_plugin;
    out << "Module      : " << plugin.get_file_name() << "\n";
    out << "UniqueID    : " << plugin.unique_id << "\n";
    out << "Name        : " << plugin.get_name() << "\n";
    out << "Description : " << plugin.get_label() << "\n";
    out << "Maker       : " << plugin.get_maker() << "\n";
    out << "Copyright   : " << plugin.get_copyright() << "\n";
    print_ports(out, "I-SND ports : ", plugin.input_audio);
    print_ports(out, "O-SND ports : ", plugin.output_audio);
    print_ports(out, "I-CTL ports : ", plugin.input_controls);
    print_ports(out, "O-CTL ports : ", plugin.output_controls);
    return out;
}
