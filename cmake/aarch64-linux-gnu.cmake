# Cross build for 64-bit ARM Linux (a Raspberry Pi, say) with Debian's
# g++-aarch64-linux-gnu. Its programs and tests run here under qemu's user-mode
# emulation, with the cross toolchain's libraries as the target's root.
#
#   cmake -S . -B build/arm64 --toolchain cmake/aarch64-linux-gnu.cmake   (or the preset arm64)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(VELTRONA_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${VELTRONA_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user has qemu-aarch64, qemu-user-static qemu-aarch64-static; either will do.
find_program(VELTRONA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static
  DOC "qemu's user-mode emulator for aarch64, which runs the tests")
if(VELTRONA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTRONA_QEMU_AARCH64} -L ${VELTRONA_TARGET_ROOT})
endif()
