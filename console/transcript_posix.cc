/*
 * Supplies the POSIX default for `line_end`: a single LF byte.
 */
#include "console/transcript.h"

namespace veltrona {

const std::string_view transcript_line_end = "\n";

}  // namespace veltrona
