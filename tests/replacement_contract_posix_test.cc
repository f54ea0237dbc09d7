/*
 * Instantiates the shared typed cases with posix_files as their TypeParam.
 */
#include "replacement_contract.h"
#include "report/files_posix.h"

namespace veltrona {

INSTANTIATE_TYPED_TEST_SUITE_P(Posix, ReplacementContract, posix_files);

}  // namespace veltrona
