#include "options/settings.h"

Settings_record Settings;
