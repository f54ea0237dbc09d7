// For the test DLLs that run_with_dll loads into the program: the program's own import
// of a kernel32 function pointed at a stand-in.
#pragma once

#include <cstring>

#include <windows.h>

namespace veltrona::testing {

// Points the program's own import of FUNCTION from kernel32 at REPLACEMENT.
inline bool replace_import(const char* function, void* replacement) {
    // A null name gives the base of the program that started the process, not of the DLL this code
    // runs in. The image's tables hold offsets from that base, so each one is added to it below.
    auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return false;
    for (const auto* dll =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         dll->Name != 0; ++dll) {
        if (_stricmp(reinterpret_cast<const char*>(base + dll->Name), "kernel32.dll") != 0)
            continue;
        // The loader overwrites the FirstThunk entries with addresses, so names are read from the
        // parallel OriginalFirstThunk table: the third name there belongs to the third slot.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal holds a number here, not the offset of a name, so following it
            // would read a wrong address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
            DWORD protection = 0;
            // The slots may lie in read-only memory, where the store below would fault.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &protection))
                return false;
            // Only calls through this slot change; an address from GetProcAddress or another
            // module's imports still reaches the original.
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            (void)VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection,
                                 &protection);
            return true;
        }
    }
    return false;
}

}  // namespace veltrona::testing
