#include "report/writer.h"

#include "report/sections.h"

namespace veltrona {

status write_report(const scan_statistics& stats, const std::string& name) {
    if (const int error = replace_file(name, report_text(stats)); error != 0)
        return sys_error{error, name};
    return {};
}

}  // namespace veltrona
