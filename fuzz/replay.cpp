// Runs a fuzz target over the files and folders named on the command line,
// so that the seed corpus is a regression test in every build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::string s{std::istreambuf_iterator<char>(f), {}};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

} // namespace

int main(int argc, char** argv)
{
    int n = 0;
    for (int i = 1; i < argc; i++) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
                run(e.path());
                n++;
            }
        } else {
            run(argv[i]);
            n++;
        }
    }
    std::printf("%d inputs ran clean\n", n);
    return n > 0 ? 0 : 1;
}
