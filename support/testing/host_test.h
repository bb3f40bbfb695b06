// The one fixture of the in-process tests of the host: every case starts
// from the state of a freshly started program and leaves it so, and builds
// or prepares the host the way the run sequence does. A test folder whose
// fixture plugins keep a record of their own derives from it and clears
// that record in reset_records.
#pragma once

#include "host_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Host_test : public testing::Test {
  protected:
    void SetUp() override { reset_host(); }
    void TearDown() override { reset_host(); }

    // For a table of cases within one test, between the cases.
    void reset_host();
    virtual void reset_records() {}

    // The plugin of a fixture (or, given a path, of any library) as
    // current_plugin, not bound yet. Both return the program's own plugin,
    // which outlives the call; the name is only read, through a view, so no
    // string is made for the call that a reference kept to the plugin could
    // seem to outlive.
    static Ladspa_plugin& build(std::string_view fixture, unsigned long sampling_frequency = 44100);
    // The host afresh, as run_host leaves it for the audio thread, at
    // 44100 Hz with the given block length and control values; the
    // fixture's record starts empty after it.
    Ladspa_plugin& prepare(std::string_view fixture, std::uint32_t buffersize,
                           std::vector<float> parameters = {});
};
