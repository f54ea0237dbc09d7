#include "report/writer.h"

#include "report/sections.h"

namespace veltrona {

bool write_report(const scan_statistics& stats, const std::string& name, io_failure& failure) {
    if (const int error = replace_file(name, report_text(stats)); error != 0) {
        failure = {error, name, {}};
        return false;
    }
    return true;
}

}  // namespace veltrona
