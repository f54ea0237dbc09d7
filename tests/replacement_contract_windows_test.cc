/*
 * Binds windows_files to the shared cases; failing the replacement_files check stops compilation.
 */
#include "replacement_contract.h"
#include "report/files_windows.h"

namespace veltrona {

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, ReplacementContract, windows_files);

}  // namespace veltrona
