// The parts of the help text that differ by platform, one file each.
#pragma once

#include <string_view>

namespace veltrona::help {

// The platform's own way of asking for help, beside -h and --help; empty where none.
extern const std::string_view own_switch;

// The options' lines of the help switches.
extern const std::string_view switch_lines;

// How a run that the user breaks off ends, for a caller that tests it.
extern const std::string_view interruption;

// Where the full documentation is, and on Windows the oldest version it runs on.
extern const std::string_view documentation;

}  // namespace veltrona::help
