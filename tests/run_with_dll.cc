// run_with_dll DLL PROGRAM [ARGUMENT...]: runs PROGRAM with DLL loaded into it before
// any of its own code runs, as the Linux tests preload their libraries. PROGRAM starts
// suspended, a thread of its own loads DLL, and then it runs. This process ends with
// PROGRAM's exit code; Ctrl+C and Ctrl+Break are PROGRAM's to answer, so this one waits
// through them. It ends with 125 when PROGRAM cannot be started or DLL not loaded.

#include <cstdio>
#include <string>

#include <windows.h>

namespace {

// One argument as the C runtime's parser reads it back: in quotes where it has a space,
// a tab or a quote, or is empty, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

int failed(const char* what) {
    std::fprintf(stderr, "run_with_dll: %s: error %lu\n", what, GetLastError());
    return 125;
}

BOOL WINAPI leave_break_to_program(DWORD /*event*/) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_with_dll DLL PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    const std::wstring dll = argv[1];
    std::wstring command = quoted(argv[2]);
    for (int i = 3; i < argc; ++i) command += L" " + quoted(argv[i]);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &child))
        return failed("CreateProcessW");
    (void)SetConsoleCtrlHandler(leave_break_to_program, TRUE);

    // The DLL's name in the child, and a thread there that loads it: LoadLibraryW is at
    // the same address in every process of the session.
    const SIZE_T bytes = (dll.size() + 1) * sizeof(wchar_t);
    void* name =
        VirtualAllocEx(child.hProcess, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    const auto load_library = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    HANDLE loader = nullptr;
    if (name != nullptr && WriteProcessMemory(child.hProcess, name, dll.c_str(), bytes, nullptr))
        loader = CreateRemoteThread(child.hProcess, nullptr, 0, load_library, name, 0, nullptr);
    DWORD loaded = 0;
    if (loader == nullptr || WaitForSingleObject(loader, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(loader, &loaded) || loaded == 0) {
        const int status = failed("the DLL was not loaded");
        (void)TerminateProcess(child.hProcess, 125);
        return status;
    }
    CloseHandle(loader);

    if (ResumeThread(child.hThread) == static_cast<DWORD>(-1)) {
        const int status = failed("ResumeThread");
        (void)TerminateProcess(child.hProcess, 125);
        return status;
    }
    DWORD status = 125;
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.hProcess, &status))
        return failed("the program's end");
    return static_cast<int>(status);
}
