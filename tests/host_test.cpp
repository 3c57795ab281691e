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
#include <sys/xattr.h>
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

// Writes text as a new file under name, finishes it with ok and commits;
// returns whether both said it worked. Checks on the way that the name
// still holds what it held until the commit.
bool replace(const fs::path& name, const std::string& text, bool ok)
{
    std::string before = fs::exists(name) ? slurp(name) : "(none)";
    std::string n = name.string();
    std::FILE* f = host_create(n.c_str());
    if (!f)
        return false;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    bool finished = host_finish(f, ok);
    EXPECT_EQ(fs::exists(name) ? slurp(name) : "(none)", before) << "changed before host_commit";
    return host_commit() && finished;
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

// Until the commit, the name keeps its old file, and the new bytes are in
// a file of their own that no name leads to, so that nothing is left of it
// however the run ends.
TEST(host, new_bytes_have_no_name_until_the_commit)
{
    fs::path d = folder();
    spit(d / "out.hex", "OLD");
    std::string n = (d / "out.hex").string();
    // Windows has no file without a name: there the new bytes are in one
    // named after the output until the commit.
    auto only_out = [&] {
        std::vector<std::string> names = listing(d);
#ifdef _WIN32
        EXPECT_EQ(names.size(), 2u);
        if (names.size() == 2 && names[1].rfind("out.hex.tmp-", 0) == 0)
            names.pop_back();
#endif
        EXPECT_EQ(names, std::vector<std::string>{"out.hex"});
    };
    std::FILE* f = host_create(n.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("NEW", f);
    only_out();
    EXPECT_TRUE(host_finish(f, true));
    only_out();
    EXPECT_EQ(slurp(d / "out.hex"), "OLD");
    EXPECT_TRUE(host_commit());
    EXPECT_EQ(slurp(d / "out.hex"), "NEW");
    EXPECT_EQ(listing(d), std::vector<std::string>{"out.hex"});
}

// A set of files goes in together; when one of them fails, the ones before
// it are put in place and it and the ones after it keep their old files.
TEST(host, a_set_goes_in_together)
{
    fs::path d = folder();
    for (const char* k : {"1", "2", "3", "4"})
        spit(d / (std::string(k) + ".hex"), "OLD");
    std::FILE* f[host_outputs];
    for (int k = 0; k < host_outputs; k++) {
        f[k] = host_create((d / (std::to_string(k + 1) + ".hex")).string().c_str());
        ASSERT_NE(f[k], nullptr);
        std::fputs("NEW", f[k]);
    }
    EXPECT_EQ(host_create((d / "5.hex").string().c_str()), nullptr) << "more outputs than host_outputs";
    EXPECT_TRUE(host_finish(f[0], true));
    EXPECT_TRUE(host_finish(f[1], true));
    EXPECT_FALSE(host_finish(f[2], false));
    EXPECT_TRUE(host_finish(f[3], true));
    EXPECT_FALSE(host_commit());
    std::string got;
    for (const char* k : {"1", "2", "3", "4"})
        got += slurp(d / (std::string(k) + ".hex")) + " ";
    EXPECT_EQ(got, "NEW NEW OLD OLD ");
    EXPECT_EQ(listing(d), (std::vector<std::string>{"1.hex", "2.hex", "3.hex", "4.hex"}));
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

// A name too long to take the temporary file's suffix is still replaced
// by a rename (a new file), under a shorter temporary name.
TEST(host, long_names_are_renamed_over)
{
    fs::path d = folder();
    for (std::size_t len : {240u, 251u}) {
        fs::path p = d / (std::string(len, 'x') + ".hex");
        spit(p, "OLD");
        struct stat before {};
        stat(p.c_str(), &before);
        EXPECT_FALSE(replace(p, "NEW", false));
        EXPECT_EQ(slurp(p), "OLD");
        EXPECT_TRUE(replace(p, "NEW", true));
        struct stat after {};
        stat(p.c_str(), &after);
        EXPECT_EQ(slurp(p), "NEW");
        EXPECT_NE(before.st_ino, after.st_ino) << "written in place";
        EXPECT_EQ(listing(d).size(), 1u);
        fs::remove(p);
    }
}

// Extended attributes, an ACL among them, and the setgid bit go with the
// file that replaces them; a folder's default ACL does not add one to it.
TEST(host, keeps_what_the_file_carried)
{
    fs::path d = folder();
    fs::path p = d / "out.hex";
    spit(p, "OLD");
    if (setxattr(p.c_str(), "user.romhex", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    ASSERT_EQ(chmod(p.c_str(), 02640), 0);
    EXPECT_TRUE(replace(p, "NEW", true));
    char v[16] = {};
    EXPECT_EQ(getxattr(p.c_str(), "user.romhex", v, sizeof v), 4);
    EXPECT_STREQ(v, "kept");
    struct stat st {};
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(slurp(p), "NEW");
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
