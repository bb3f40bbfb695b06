/*
 * Turns a fixture name into a library path and passes it to the shared host set-up, with the host
 * put back before each preparation.
 */
#include "testing/host_test.h"

#include "program_texts.h"

namespace {

std::string module_of(std::string_view fixture) {
    const std::string name(fixture);
    return name.find('/') != std::string::npos ? name : fixture_path(name);
}

} // namespace

void Host_test::reset_host() {
    put_host_back();
    reset_records();
}

Ladspa_plugin& Host_test::build(std::string_view fixture, unsigned long sampling_frequency) {
    return build_current_plugin(module_of(fixture), sampling_frequency);
}

Ladspa_plugin& Host_test::prepare(std::string_view fixture, std::uint32_t buffersize,
                                  std::vector<float> parameters) {
    reset_host();
    Host_setup setup;
    setup.module = module_of(fixture);
    setup.buffersize = buffersize;
    setup.parameters = std::move(parameters);
    Ladspa_plugin& plugin = prepare_host(setup);
    // Cleared a second time, so that nothing the plugin recorded during prepare_host counts
    // towards the case.
    reset_records();
    return plugin;
}
