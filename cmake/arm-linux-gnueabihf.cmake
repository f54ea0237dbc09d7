# Cross build for 32-bit ARM Linux with hardware floating point (Raspberry Pi OS, 32-bit)
# with Debian's g++-arm-linux-gnueabihf. Its programs and tests run here under qemu's
# user-mode emulation, with the cross toolchain's libraries as the target's root.
#
#   cmake -S . -B build/armhf --toolchain cmake/arm-linux-gnueabihf.cmake   (or the preset armhf)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(VELTRONA_TARGET_ROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${VELTRONA_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user has qemu-arm, qemu-user-static qemu-arm-static; either will do.
find_program(VELTRONA_QEMU_ARM NAMES qemu-arm qemu-arm-static
  DOC "qemu's user-mode emulator for 32-bit ARM, which runs the tests")
if(VELTRONA_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTRONA_QEMU_ARM} -L ${VELTRONA_TARGET_ROOT})
endif()
