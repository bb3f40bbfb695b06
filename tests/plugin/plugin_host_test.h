// The host tests' fixture for the plugin host, with the record the fixture
// plugins write into, emptied around each case with the rest of the host.
#pragma once

#include "plugin_fixture.h"
#include "program_texts.h"
#include "testing/host_test.h"

#include <vector>

// Defined by the test program and exported, so the fixtures find it.
extern "C" Plugin_record plugin_record;

class Plugin_host_test : public Host_test {
  protected:
    void reset_records() override { plugin_record = Plugin_record{}; }

    // The recorded calls of one kind, in the order they were made.
    static std::vector<Plugin_call> recorded(int kind);
};
