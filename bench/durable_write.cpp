// One file written durably, as a careful tool writes it: the bytes to a
// temporary file, one fsync, a rename over the name, and a flush of the
// folder, after which the name holds the new file even after a power cut.
// What quorble's set of four files is measured against: putting them in
// place should cost about one such write of all their bytes, not four. Written with the C library
// alone, so that it starts as quorble does, without the C++ runtime.
// usage: durable_write OUT BYTES

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    char temp[4096];
    if (std::snprintf(temp, sizeof temp, "%s.tmp", argv[1]) >= static_cast<int>(sizeof temp))
        return 2;
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return 1;
    static char buf[1 << 16];
    std::memset(buf, '0', sizeof buf);
    for (unsigned long long left = std::strtoull(argv[2], nullptr, 10); left > 0;) {
        std::size_t k = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        if (write(fd, buf, k) != static_cast<ssize_t>(k))
            return 1;
        left -= k;
    }
    if (fsync(fd) != 0 || close(fd) != 0 || std::rename(temp, argv[1]) != 0)
        return 1;
    // The folder of the name: its part up to the last slash.
    std::strcpy(temp, argv[1]);
    char* slash = std::strrchr(temp, '/');
    const char* folder = slash ? (*slash = '\0', slash == temp ? "/" : temp) : ".";
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir < 0 || fsync(dir) != 0 ? 1 : 0;
}
