#include "report/files_windows.h"
#include "replacement_contract.h"

namespace veltrona {

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, ReplacementContract, windows_files);

}  // namespace veltrona
