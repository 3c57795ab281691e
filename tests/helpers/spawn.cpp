// Starts a program with each exact UTF-16 command line written in the file
// LINES, one after the other, as cmd or any other Windows program would,
// and returns the exit code of the last. LINES is UTF-8, one command line
// a line, in which \uXXXX stands for one UTF-16 unit, so that it can hold
// what no argument to this helper could: an unpaired surrogate. PROGRAM,
// if given, is the program started, as cmd names it once it has found it;
// the command line then need not name it in a way Windows could find it
// by. Windows only; the Windows tests use it.
// usage: spawn LINES [PROGRAM]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring wide(const std::string& s)
{
    std::wstring w(s.size() + 1, L'\0');
    w.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size()))));
    return w;
}

DWORD run(const wchar_t* program, const std::string& text)
{
    std::wstring w = wide(text);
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
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 3;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        return 2;
    std::wstring program = argc > 2 ? wide(argv[2]) : L"";
    DWORD code = 2;
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
            text += static_cast<char>(c);
            continue;
        }
        std::fflush(stdout);
        code = run(argc > 2 ? program.c_str() : nullptr, text);
        text.clear();
    }
    std::fclose(f);
    return static_cast<int>(code);
}
