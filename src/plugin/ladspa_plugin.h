// The host's one loaded plugin: the first plugin of a library, instantiated,
// with its ports sorted into the four kinds the host treats differently.
#pragma once

#include "plugin/dynamic_library.h"

#include <ladspa.h>

#include <functional>
#include <string>
#include <vector>

struct Port_info {
    int index = 0;
    std::string name;
    LADSPA_Data* location = nullptr;
};

class Ladspa_plugin {
  public:
    // Throws Error::Load_plugin for a library that cannot be loaded and for a
    // first plugin the host cannot drive safely. `before_instantiate`, if
    // given, is handed the plugin as far as it is built (its texts and file
    // name are set) just before its instantiate() is called, which may take
    // long: for a caller that says what the run waits on.
    Ladspa_plugin(std::string file_name, unsigned long sampling_frequency,
                  const std::function<void(const Ladspa_plugin&)>& before_instantiate = nullptr);

    // Copies of the texts, as the report and the entry's message take them;
    // the fields stay public for the rest of the host.
    std::string get_file_name() const { return file_name; }
    std::string get_name() const { return name; }
    std::string get_label() const { return label; }
    std::string get_maker() const { return maker; }
    std::string get_copyright() const { return copyright; }

    std::vector<Port_info> input_controls;
    std::vector<Port_info> output_controls;
    std::vector<Port_info> input_audio;
    std::vector<Port_info> output_audio;
    std::string file_name;
    // Kept: the host's record of the library the plugin came from. Nothing
    // reads it; the cache keeps the library open.
    Library_handle library = nullptr;
    const LADSPA_Descriptor* descriptor = nullptr;
    LADSPA_Handle handle = nullptr;
    bool active = false;
    int unique_id = 0;
    // Kept: the host's copy of the descriptor's properties. Nothing acts on
    // them; the host runs every plugin alike.
    LADSPA_Properties properties = 0;
    std::string name;
    std::string label;
    std::string maker;
    std::string copyright;

  private:
    void sort_ports();
};

// The plugin of this process, set once it is completely built and never
// destroyed: the audio thread runs it until the process is stopped.
extern Ladspa_plugin* current_plugin;

// For tests that build many hosts in one process: the plugin deactivated,
// cleaned up and deleted, as the program itself never does.
void release_current_plugin();
