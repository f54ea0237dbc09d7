// A program that crashes while it writes the temporary report, for the tests of what a
// crash on Windows leaves behind: crash_during_replacement FOLDER fault|abort
#include <cstdlib>
#include <string>

#include "report/files_windows.h"
#include "sys/signals.h"

int main(int argc, char** argv) {
    using namespace veltrona;
    if (argc != 3) return 2;
    install_signal_handlers();
    const std::string name = std::string(argv[1]) + "/VELTRONA.TXT";
    result<temporary_report> made = windows_files::create_temporary(name);
    if (!made) return 2;
    if (!windows_files::write_at((*made).handle, "part of a report", 0, name, nullptr)) return 2;
    if (std::string(argv[2]) == "abort") std::abort();
    volatile int* nowhere = nullptr;
    *nowhere = 1;  // an access violation
    return 2;
}
