/*
 * Holds the process-wide option record; a reset assigns a fresh one.
 */
#include "options/settings.h"

Settings_record Settings;

void reset_settings() {
    Settings = Settings_record{};
}
