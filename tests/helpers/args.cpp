// Prints the arguments as host_args gives them and as the C runtime's own
// __wargv has them, one line each: "host: [name] [arg]..." and
// "crt: [name] [arg]...", every UTF-16 unit outside printable ASCII as
// \uXXXX, and in host's line every UTF-8 byte of a character outside ASCII
// as \xHH. So for an ASCII command line the two lines agree exactly when
// the two splits do.
// Windows only; the Windows tests start it with exact command lines.
// usage: args [ARG...]
#include <cstdio>
#include <cstdlib>

#include "host.h"

namespace {

void show(const char* s)
{
    std::printf(" [");
    for (; *s; s++) {
        auto c = static_cast<unsigned char>(*s);
        if (c >= 0x20 && c < 0x7f)
            std::printf("%c", c);
        else
            std::printf(c < 0x80 ? "\\u%04X" : "\\x%02X", c);
    }
    std::printf("]");
}

void show(const wchar_t* w)
{
    std::printf(" [");
    for (; *w; w++) {
        if (*w >= 0x20 && *w < 0x7f)
            std::printf("%c", static_cast<char>(*w));
        else
            std::printf("\\u%04X", static_cast<unsigned>(*w));
    }
    std::printf("]");
}

} // namespace

// wmain, so that the C runtime fills __wargv from its own split.
int wmain(int, wchar_t**)
{
    int argc = 0;
    char** a = host_args(argc, nullptr);
    if (!a)
        return 2;
    std::printf("host:");
    for (int i = 0; i < argc; i++)
        show(a[i]);
    std::printf("\ncrt:");
    for (int i = 0; i < __argc; i++)
        show(__wargv[i]);
    std::printf("\n");
    return 0;
}
