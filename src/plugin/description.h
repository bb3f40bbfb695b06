// The ten-line report of current_plugin that the user reads to learn which
// values to give, in which order.
#pragma once

#include <iosfwd>

std::ostream& print_description(std::ostream& out);
