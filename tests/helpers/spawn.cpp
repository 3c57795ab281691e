// Starts a program with the exact UTF-16 command line written in the file
// LINE, as cmd or any other Windows program would, and returns its exit
// code. LINE is UTF-8 in which \uXXXX stands for one UTF-16 unit, so that
// it can hold what no argument to this helper could: an unpaired surrogate.
// Windows only; the Windows tests use it.
// usage: spawn LINE
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        return 2;
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';)
        text += static_cast<char>(c);
    std::fclose(f);

    std::wstring w(text.size() + 1, L'\0');
    w.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                          w.data(), static_cast<int>(w.size()))));
    std::wstring line;
    for (std::size_t i = 0; i < w.size(); i++) {
        if (w[i] == L'\\' && i + 5 < w.size() && w[i + 1] == L'u') {
            line += static_cast<wchar_t>(std::stoul(std::wstring(w, i + 2, 4), nullptr, 16));
            i += 5;
        } else {
            line += w[i];
        }
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 3;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
