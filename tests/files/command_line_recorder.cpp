// Started by the tests in the place of a program: writes its own path and the
// raw command line it was given to "command-line.txt" beside itself (through a
// temporary file, so the reader never sees half of it), then ends.
#include <windows.h>

#include <string>

int wmain()
{
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    if (n == 0 || n >= 32768)
        return 1;
    std::wstring folder(self, n);
    folder.resize(folder.rfind(L'\\') + 1);
    const std::wstring record = std::wstring(self, n) + L"\n" + GetCommandLineW();
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, record.data(), static_cast<int>(record.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, record.data(), static_cast<int>(record.size()), utf8.data(), bytes, nullptr,
                        nullptr);
    const std::wstring temp = folder + L"command-line.tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temp.c_str(), (folder + L"command-line.txt").c_str(), MOVEFILE_REPLACE_EXISTING))
        return 3;
    return 0;
}
