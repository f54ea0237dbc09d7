#!/usr/bin/env bash
# Checks that Windows programs start and run on Windows 7 SP1, the oldest Windows the
# zips are for, by what Windows 7 reads before it runs them and what the sources ask of
# it:
#  - the subsystem and system versions in the header are 6.1 (a higher one, and
#    Windows 7 refuses to start the program);
#  - the import table names only DLLs that every Windows 7 SP1 has, and none of the
#    functions that came with Windows 8 or later (read with objdump -p);
#  - the Windows sources pass SetFileInformationByHandle and GetFileInformationByHandleEx
#    only the information classes that Windows 7 knows: a later one fails there at run
#    time, which no import table shows.
#
#   tools/check_windows7.sh PROGRAM.exe...   ($OBJDUMP: a MinGW-w64 objdump)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_windows7: $*" >&2
  failures=$((failures + 1))
}
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM.exe..." >&2; exit 2; }
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "check_windows7: no $objdump" >&2; exit 1; }
failures=0

# The DLLs a program may load: those of every Windows 7 SP1, with no update installed
# (the universal C runtime and the api-ms-win-* sets are not among them), in lower case.
system_dlls='kernel32.dll msvcrt.dll advapi32.dll user32.dll shell32.dll ole32.dll
  version.dll ws2_32.dll'
# Functions of those DLLs that Windows 7 lacks: the newer ones the Windows API offers in
# place of calls the program makes, or that a toolchain's runtime may reach for.
newer_functions='CreateFile2 CopyFile2 GetSystemTimePreciseAsFileTime
  GetCurrentThreadStackLimits SetThreadDescription GetThreadDescription
  GetOverlappedResultEx WaitOnAddress WakeByAddressSingle WakeByAddressAll
  InitializeSynchronizationBarrier EnterSynchronizationBarrier DeleteSynchronizationBarrier
  CreateFileMappingFromApp MapViewOfFileFromApp VirtualAllocFromApp
  PrefetchVirtualMemory DiscardVirtualMemory OfferVirtualMemory ReclaimVirtualMemory
  GetProcessMitigationPolicy SetProcessMitigationPolicy GetFileInformationByName
  CreatePseudoConsole ResizePseudoConsole ClosePseudoConsole
  GetCurrentPackageId GetCurrentPackageFullName GetPackageFamilyName
  PathCchCombine PathCchCombineEx PathCchAppend PathCchAppendEx PathCchCanonicalize
  PathCchCanonicalizeEx PathCchAddBackslash PathCchRemoveFileSpec PathCchSkipRoot
  PathAllocCombine PathAllocCanonicalize'

for program in "$@"; do
  [ -f "$program" ] || { fail "no $program"; continue; }
  header=$("$objdump" -p "$program")
  versions=
  for field in OSystem Subsystem; do
    major=$(sed -n "s/^Major${field}Version[[:space:]]*//p" <<<"$header")
    minor=$(sed -n "s/^Minor${field}Version[[:space:]]*//p" <<<"$header")
    [ "$major.$minor" = 6.1 ] || fail "$program: its ${field} version is $major.$minor, not 6.1"
    versions+=" ${field,,} $major.$minor"
  done
  # Each imported function under the DLL that gives it.
  imports=$(awk '/^\tDLL Name: / { dll = tolower($3); next }
    dll != "" && /^\t[0-9a-f]+\t/ { print dll, $NF }
    /^$/ { dll = "" }' <<<"$header")
  [ -n "$imports" ] || fail "$program: no import read from its table"
  while read -r dll; do
    grep -qwF "$dll" <<<"$system_dlls" || fail "$program loads $dll, which Windows 7 SP1 may lack"
  done < <(cut -d ' ' -f 1 <<<"$imports" | sort -u)
  for function in $newer_functions; do
    if grep -qx "[^ ]* $function" <<<"$imports"; then
      fail "$program imports $function, which Windows 7 lacks"
    fi
  done
  echo "check_windows7: $program:$versions, $(wc -l <<<"$imports") functions imported from" \
    "$(cut -d ' ' -f 1 <<<"$imports" | sort -u | tr '\n' ' ')"
done

# The information classes of Windows 7 (FILE_INFO_BY_HANDLE_CLASS up to
# FileRemoteProtocolInfo), and the one of the system's own FILE_INFORMATION_CLASS that the
# sources ask for, which every Windows has (FileInternalInformation); every File...Info
# name in the Windows sources must be one.
windows7_classes='FileBasicInfo FileStandardInfo FileNameInfo FileRenameInfo
  FileDispositionInfo FileAllocationInfo FileEndOfFileInfo FileStreamInfo
  FileCompressionInfo FileAttributeTagInfo FileIdBothDirectoryInfo
  FileIdBothDirectoryRestartInfo FileIoPriorityHintInfo FileRemoteProtocolInfo
  FileInternalInformation'
mapfile -t sources < <(find app console format report sys userlog -name '*_windows.*' | sort)
while read -r class; do
  grep -qwF "$class" <<<"$windows7_classes" ||
    fail "the Windows sources use $class, an information class Windows 7 lacks:" \
      "$(grep -lw "$class" "${sources[@]}" | tr '\n' ' ')"
done < <(grep -ohw 'File[A-Za-z]*Info[A-Za-z]*' "${sources[@]}" | sort -u)

if [ "$failures" -gt 0 ]; then
  echo "check_windows7: $failures problem(s) for Windows 7 SP1" >&2
  exit 1
fi
echo "check_windows7: nothing that Windows 7 SP1 lacks"
