# The hardening of Debian's dpkg-buildflags, for every build but the sanitizer and
# fuzzing ones (whose runtimes do their own checking), and the paths of the source and
# build trees mapped away so that the same commit gives the same bytes in any folder.
#
# ELF (Linux): checked buffers in the C library's calls (_FORTIFY_SOURCE, which needs
# the optimiser), stack canaries, a guard against jumping over the stack guard page,
# control-flow protection where the processor has it (CET on x86, branch protection on
# arm64), a read-only GOT bound at start-up, a position-independent program, and no
# compiler name in a .comment section. PE (Windows): address space layout
# randomisation (with 64-bit entropy on x86-64; 32-bit Windows has no high-entropy
# layout) and a non-executable data segment.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# veltrona_harden_program(TARGET): what the linked program needs besides the flags.
set(veltrona_remove_comment OFF)
function(veltrona_harden_program target)
  if(veltrona_remove_comment)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(
    "$<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
endif()

if(VELTRONA_SANITIZE OR VELTRONA_FUZZ)
  return()
endif()

if(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
  return()
endif()

# The C library's own _FORTIFY_SOURCE, if the compiler sets one, gives way to this one.
add_compile_options(
  "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
  -fstack-protector-strong -fno-ident)
foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "veltrona_has${flag}" veltrona_flag_found)
  check_cxx_compiler_flag(${flag} ${veltrona_flag_found})
  if(${veltrona_flag_found})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(-Wl,-z,relro -Wl,-z,now)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported()
# -fno-ident keeps the compiler's name out of the program's own objects; the C library's
# start files still bring theirs, so the linked program loses the section afterwards.
set(veltrona_remove_comment ON)
