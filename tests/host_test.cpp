#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "host.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void spit(const fs::path& p, const std::string& s)
{
    std::ofstream(p, std::ios::binary) << s;
}

// A fresh folder of the test's own: ctest runs the tests side by side.
fs::path folder()
{
    fs::path d = fs::path(testing::TempDir()) /
                 ("host_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::vector<std::string> listing(const fs::path& d)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes text as a new file under name and finishes it with ok; returns
// what host_finish said. Checks on the way that the name still holds what
// it held while the new file is being written.
bool replace(const fs::path& name, const std::string& text, bool ok)
{
    std::string before = fs::exists(name) ? slurp(name) : "(none)";
    std::string n = name.string();
    std::FILE* f = host_create(n.c_str());
    if (!f)
        return false;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    EXPECT_EQ(fs::exists(name) ? slurp(name) : "(none)", before) << "changed before host_finish";
    return host_finish(f, ok);
}

} // namespace

TEST(host, same_file)
{
    fs::path d = folder();
    spit(d / "in.txt", "1\n");
    spit(d / "other.txt", "1\n");
    std::string in = (d / "in.txt").string();
    std::FILE* f = host_open_read(in.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(host_same_file(in.c_str(), f));
    EXPECT_TRUE(host_same_file((d / "." / "in.txt").string().c_str(), f));
    EXPECT_FALSE(host_same_file((d / "other.txt").string().c_str(), f));
    EXPECT_FALSE(host_same_file((d / "missing.txt").string().c_str(), f));
    EXPECT_FALSE(host_same_file(d.string().c_str(), f));
    std::fclose(f);
}

// Until it is finished, the name keeps its old file, and the new bytes are
// in a temporary file beside it, of a name that says what it is.
TEST(host, new_bytes_wait_beside_the_name)
{
    fs::path d = folder();
    spit(d / "out.hex", "OLD");
    std::string n = (d / "out.hex").string();
    std::FILE* f = host_create(n.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("NEW", f);
    std::vector<std::string> names = listing(d);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "out.hex");
    EXPECT_EQ(names[1].substr(0, 12), "out.hex.tmp-");
    EXPECT_EQ(names[1].size(), 18u);
    EXPECT_EQ(slurp(d / "out.hex"), "OLD");
    EXPECT_TRUE(host_finish(f, true));
    EXPECT_EQ(slurp(d / "out.hex"), "NEW");
    EXPECT_EQ(listing(d), std::vector<std::string>{"out.hex"});
}

// Finished or given up, for an old file and for a new one: the name holds
// the new file or what it held before, and nothing else is left.
TEST(host, old_or_new)
{
    fs::path d = folder();
    spit(d / "old.hex", "OLD");
    EXPECT_FALSE(replace(d / "old.hex", "NEW", false));
    EXPECT_FALSE(replace(d / "new.hex", "NEW", false));
    EXPECT_EQ(listing(d), std::vector<std::string>{"old.hex"});
    EXPECT_EQ(slurp(d / "old.hex"), "OLD");

    EXPECT_TRUE(replace(d / "old.hex", "NEW", true));
    EXPECT_TRUE(replace(d / "new.hex", "NEW", true));
    EXPECT_EQ(listing(d), (std::vector<std::string>{"new.hex", "old.hex"}));
    EXPECT_EQ(slurp(d / "old.hex"), "NEW");
    EXPECT_EQ(slurp(d / "new.hex"), "NEW");

    // A shorter file leaves none of the longer one behind it.
    EXPECT_TRUE(replace(d / "old.hex", "N", true));
    EXPECT_EQ(slurp(d / "old.hex"), "N");
}

TEST(host, refuses_what_it_cannot_write)
{
    fs::path d = folder();
    fs::create_directory(d / "dir.hex");
    EXPECT_EQ(host_create((d / "dir.hex").string().c_str()), nullptr);
    EXPECT_EQ(host_create((d / "missing" / "out.hex").string().c_str()), nullptr);
    EXPECT_EQ(listing(d), std::vector<std::string>{"dir.hex"});
}

#ifndef _WIN32
// A link stays a link and a file with two names stays one file: the new
// bytes reach the file itself, under every name.
TEST(host, links_stay_links)
{
    fs::path d = folder();
    spit(d / "target.hex", "OLD");
    fs::create_symlink("target.hex", d / "link.hex");
    EXPECT_FALSE(replace(d / "link.hex", "NEW", false));
    EXPECT_EQ(slurp(d / "target.hex"), "OLD");
    EXPECT_TRUE(replace(d / "link.hex", "NEW", true));
    EXPECT_TRUE(fs::is_symlink(d / "link.hex"));
    EXPECT_EQ(slurp(d / "target.hex"), "NEW");

    spit(d / "one.hex", "OLD, LONGER");
    fs::create_hard_link(d / "one.hex", d / "two.hex");
    EXPECT_FALSE(replace(d / "two.hex", "NEW", false));
    EXPECT_EQ(slurp(d / "one.hex"), "OLD, LONGER");
    EXPECT_TRUE(replace(d / "two.hex", "NEW", true));
    EXPECT_EQ(slurp(d / "one.hex"), "NEW");
    EXPECT_EQ(fs::hard_link_count(d / "one.hex"), 2u);

    // A link to nowhere yet makes its file through the link.
    fs::create_symlink("made.hex", d / "dangling.hex");
    EXPECT_TRUE(replace(d / "dangling.hex", "NEW", true));
    EXPECT_TRUE(fs::is_symlink(d / "dangling.hex"));
    EXPECT_EQ(slurp(d / "made.hex"), "NEW");
    EXPECT_EQ(listing(d),
              (std::vector<std::string>{"dangling.hex", "link.hex", "made.hex", "one.hex", "target.hex", "two.hex"}));
}

TEST(host, permissions)
{
    fs::path d = folder();
    auto mode = [](const fs::path& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    // An existing file keeps its own; a new one gets 0666 less the umask.
    spit(d / "old.hex", "OLD");
    chmod((d / "old.hex").c_str(), 0640);
    EXPECT_TRUE(replace(d / "old.hex", "NEW", true));
    EXPECT_EQ(mode(d / "old.hex"), 0640u);
    for (mode_t mask : {022, 027, 0}) {
        mode_t before = umask(mask);
        fs::remove(d / "new.hex");
        EXPECT_TRUE(replace(d / "new.hex", "NEW", true));
        EXPECT_EQ(mode(d / "new.hex"), 0666u & ~mask) << std::oct << mask;
        umask(before);
    }
}

// A name too long to take the temporary file's suffix: written in place,
// so emptied first, and removed if it cannot be finished.
TEST(host, in_place_when_no_temporary_file_can_be_made)
{
    fs::path d = folder();
    fs::path p = d / (std::string(250, 'x') + ".hex");
    spit(p, "OLD");
    for (bool ok : {true, false}) {
        std::FILE* f = host_create(p.string().c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fs::file_size(p), 0u);
        EXPECT_EQ(listing(d).size(), 1u);
        std::fputs("NEW", f);
        EXPECT_EQ(host_finish(f, ok), ok);
        if (ok)
            EXPECT_EQ(slurp(p), "NEW");
        else
            EXPECT_FALSE(fs::exists(p));
    }
    EXPECT_TRUE(listing(d).empty());
}

// A device is written straight into, never renamed over.
TEST(host, devices_are_streamed)
{
    std::FILE* f = host_create("/dev/null");
    ASSERT_NE(f, nullptr);
    std::fputs("NEW", f);
    EXPECT_TRUE(host_finish(f, true));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
#endif
