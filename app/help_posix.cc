/*
 * Defines the POSIX wording that help_text joins with the common parts. The header's extern
 * declarations give these const objects the external linkage that main.cc needs.
 */
#include "app/help.h"

namespace veltrona::help {

const std::string_view own_switch;

const std::string_view switch_lines =
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and the licence, and exit\n";

const std::string_view interruption =
    "A run ended by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, ...) ends by it.\n";

const std::string_view documentation = "Full documentation: man veltrona\n";

}  // namespace veltrona::help
