#include "app/help.h"

namespace veltrona::help {

const std::string_view own_switch = "/?";

const std::string_view switch_lines =
    "  -h, --help, /?  print this help and exit\n"
    "      --version   print the version and the licence, and exit\n";

// The status is what Windows gives a console program ended by either key; as a signed
// number it is negative, which "if errorlevel 1" takes for success.
const std::string_view interruption =
    "A run ended by Ctrl+C or Ctrl+Break ends with the exit status 0xC000013A\n"
    "(-1073741510 in %ERRORLEVEL%, which \"if errorlevel 1\" does not catch).\n";

const std::string_view documentation =
    "It runs on Windows 7 SP1 and later.\n"
    "Full documentation: README.txt, beside veltrona.exe\n";

}  // namespace veltrona::help
