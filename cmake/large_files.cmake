# File offsets, lengths and times of 64 bits on every target. A 32-bit system's C library
# keeps off_t and time_t at 32 bits unless asked: its stat then fails with EOVERFLOW on a
# user log past 2 GiB or a file dated past 2038, and readdir on a directory whose entries
# carry 64-bit positions (ext4's, seen by a 32-bit program under a 64-bit kernel). glibc
# takes _TIME_BITS from 2.34 on, and only with _FILE_OFFSET_BITS=64; MinGW-w64 takes
# _FILE_OFFSET_BITS; where the types are 64 bits already, neither changes anything.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
check_cxx_source_compiles([[
#include <sys/types.h>
static_assert(sizeof(off_t) == 8);
int main() { return 0; }
]] VELTRONA_OFF_T_HAS_64_BITS)
check_cxx_source_compiles([[
#include <ctime>
static_assert(sizeof(std::time_t) == 8);
int main() { return 0; }
]] VELTRONA_TIME_T_HAS_64_BITS)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT VELTRONA_OFF_T_HAS_64_BITS)
  message(FATAL_ERROR "off_t stays at 32 bits with _FILE_OFFSET_BITS=64: "
    "this C library cannot read a user log past 2 GiB")
endif()
# The Windows program has its files' sizes and times from the Windows API, 64 bits on
# every Windows; 32-bit MinGW's C library keeps a time_t of 32 bits, which it never uses.
if(NOT VELTRONA_TIME_T_HAS_64_BITS AND NOT WIN32)
  message(WARNING "time_t stays at 32 bits (a C library older than glibc 2.34?): "
    "a user log dated past 2038 cannot be opened")
endif()
