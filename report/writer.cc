/*
 * Turns the scan's statistics into the report file.
 */
#include "report/writer.h"

#include "report/sections.h"

namespace veltrona {

result<replacement> write_report(const scan_statistics& stats, const std::string& name,
                                 const std::string& user_log_name) {
    // The text is complete before any file is touched.
    return replace_file(name, report_text(stats), user_log_name);
}

}  // namespace veltrona
