#include "console/transcript.h"

namespace veltrona {

// A screen redirected to a file is read with Windows' own tools, which end a line only
// at CR LF.
const std::string_view transcript_line_end = "\r\n";

}  // namespace veltrona
