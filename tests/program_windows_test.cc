// What veltrona.exe tells Windows about itself: its version resource and its manifest.

#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

namespace veltrona {
namespace {

std::wstring wide(const char* text) { return {text, text + std::char_traits<char>::length(text)}; }

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
    return static_cast<const wchar_t*>(value);
}

TEST(ProgramResources, CarryTheProjectsVersionAndNameAndTheLicence) {
    const std::wstring program = wide(VELTRONA_PROGRAM);
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
    ASSERT_GT(size, 0U) << "no version resource, error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

    EXPECT_EQ(version_string(info, L"ProductVersion"), wide(VELTRONA_VERSION));
    EXPECT_EQ(version_string(info, L"FileVersion"), wide(VELTRONA_VERSION));
    EXPECT_EQ(version_string(info, L"ProductName"), L"VELTRONA");
    EXPECT_NE(version_string(info, L"LegalCopyright").find(L"MIT"), std::wstring::npos);

    // The numbers beside the texts: the same version, major and minor in the high word.
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwProductVersionMS));
    EXPECT_EQ(wide(VELTRONA_VERSION).rfind(numbers, 0), 0U) << numbers;
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
}

TEST(ProgramResources, CarryAManifestNamingTheWindowsVersionsItIsMadeFor) {
    const std::wstring program = wide(VELTRONA_PROGRAM);
    const HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const std::string manifest(bytes, SizeofResource(module, found));
    FreeLibrary(module);
    // Windows 7 SP1 is the oldest it runs on; each later version is named too, or the
    // system treats the program as one made for an older Windows than it is.
    const struct {
        const char* id;
        const char* windows;
    } versions[] = {
        {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "Windows 7"},
        {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "Windows 8"},
        {"{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "Windows 8.1"},
        {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "Windows 10 and 11"},
    };
    for (const auto& version : versions) {
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + version.id + "\"/>"),
                  std::string::npos)
            << version.windows;
    }
    // Windows will not start a program whose manifest names another processor.
    const char* processor = sizeof(void*) == 8 ? "amd64" : "x86";
    EXPECT_NE(manifest.find(std::string("processorArchitecture=\"") + processor + "\""),
              std::string::npos)
        << processor;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
}

}  // namespace
}  // namespace veltrona
