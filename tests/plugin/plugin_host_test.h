// What the in-process tests of the plugin host share: the record the fixture
// plugins write into, and a frame that puts every process-wide object of the
// host back to the state of a freshly started program around each case.
#pragma once

#include "plugin/ladspa_plugin.h"
#include "plugin_fixture.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Defined by the test program and exported, so the fixtures find it.
extern "C" Plugin_record plugin_record;

class Plugin_host_test : public ::testing::Test {
  protected:
    void SetUp() override { reset_host(); }
    void TearDown() override { reset_host(); }

    // Builds the plugin of a fixture and makes it current_plugin, the way the
    // run sequence does; the test owns it.
    Ladspa_plugin& build(const std::string& fixture, unsigned long sampling_frequency = 44100);

    // The recorded calls of one kind, in the order they were made.
    static std::vector<Plugin_call> recorded(int kind);

    // For a table of cases within one test.
    void reset_host();

  private:
    std::unique_ptr<Ladspa_plugin> plugin;
};
