#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <vector>

#include "form_spline.h"

namespace {

std::vector<word> table(word n, word mas)
{
    // Filled with garbage first: every entry must be written.
    std::vector<word> x(4 * static_cast<std::size_t>(n), 0x5555);
    form_spline(x.data(), n, mas);
    return x;
}

// The same computation on the x87 unit, where long double is its 80-bit
// format: every operation rounds to a 64-bit significand, and assigning to
// a double rounds once more.
void form_spline_x87(word* x, word n, word mas)
{
    long double ln = n;
    double q = static_cast<double>(1.0L / (((ln * 2) * ln) * ln));
    if (mas < 10)
        mas = 10;
    q = static_cast<double>(static_cast<long double>(mas) * q);
    double nd = n;
    for (int i = 0; i < n; i++) {
        double i1 = i;
        double i2 = static_cast<double>(static_cast<long double>(i1) * i1);
        double i3 = static_cast<double>((static_cast<long double>(i1) * i1) * i1);
        long double a = (i3 - (2 * static_cast<long double>(nd)) * i2) + (static_cast<long double>(nd) * nd) * i1;
        long double b = (3 * static_cast<long double>(i3) - (5 * static_cast<long double>(nd)) * i2) +
                        ((2 * static_cast<long double>(nd)) * nd) * nd;
        long double c = (-3 * static_cast<long double>(i3) + (4 * static_cast<long double>(nd)) * i2) +
                        (static_cast<long double>(nd) * nd) * i1;
        x[i] = static_cast<word>(static_cast<long long>(a * -static_cast<long double>(q)));
        x[n + i] = static_cast<word>(static_cast<long long>(b * static_cast<long double>(q)));
        x[2 * n + i] = static_cast<word>(static_cast<long long>(c * static_cast<long double>(q)));
        x[3 * n + i] = static_cast<word>(static_cast<std::uint16_t>(
            static_cast<std::uint16_t>(mas) - static_cast<std::uint16_t>(x[i]) - static_cast<std::uint16_t>(x[n + i]) -
            static_cast<std::uint16_t>(x[2 * n + i])));
    }
}

constexpr bool have_x87 = LDBL_MANT_DIG == 64;

} // namespace

TEST(form_spline, worked_tables)
{
    struct {
        word n, mas;
        std::vector<word> x;
    } cases[] = {
        // clang-format off
        {1, 16384, {0, 16384, 0, 0}},
        {2, 16384, {0, -1024, 16384, 9216, 0, 9216, 0, -1024}},
        {3, 16384, {0, -1213, -606, 16383, 12743, 5461, 0, 5461, 12743, 1, -607, -1214}},
        {4, 16384, {0, -1152, -1024, -384, 16384, 14208, 9216, 3712, 0, 3712, 9216, 14208, 0, -384, -1024, -1152}},
        {5, 16384, {0, -1048, -1179, -786, -262, 16384, 14942, 11403, 6946, 2752,
                    0, 2752, 6946, 11403, 14942, 0, -262, -786, -1179, -1048}},
        {6, 16384, {0, -948, -1213, -1023, -606, -189, 16383, 15359, 12743, 9215, 5461, 2161,
                    0, 2161, 5461, 9215, 12743, 15359, 1, -188, -607, -1023, -1214, -947}},
        {8, 16384, {0, -784, -1152, -1200, -1024, -720, -384, -112,
                    16384, 15792, 14208, 11920, 9216, 6384, 3712, 1488,
                    0, 1488, 3712, 6384, 9216, 11920, 14208, 15792,
                    0, -112, -384, -720, -1024, -1200, -1152, -784}},
        {6, 1024, {0, -59, -75, -63, -37, -11, 1023, 959, 796, 575, 341, 135,
                   0, 135, 341, 575, 796, 959, 1, -11, -38, -63, -76, -59}},
        {4, 10, {0, 0, 0, 0, 10, 8, 5, 2, 0, 2, 5, 8, 0, 0, 0, 0}},
        {6, 10, {0, 0, 0, 0, 0, 0, 9, 9, 7, 5, 3, 1, 0, 1, 3, 5, 7, 9, 1, 0, 0, 0, 0, 0}},
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(table(c.n, c.mas), c.x) << "n " << c.n << " mas " << c.mas;
}

TEST(form_spline, small_scales_become_ten)
{
    for (word n : {4, 6, 100})
        for (word mas : {9, 8, 1, 0, -1, -32768})
            EXPECT_EQ(table(n, mas), table(n, 10)) << "n " << n << " mas " << mas;
}

TEST(form_spline, rows_add_up_to_the_scale_and_keep_their_signs)
{
    for (word n : {1, 2, 3, 7, 64, 1000, 8191, 32767})
        for (word mas : {10, 11, 1000, 16384, 32767}) {
            std::vector<word> x = table(n, mas);
            for (int i = 0; i < n; i++) {
                word s1 = x[i], s2 = x[n + i], s3 = x[2 * n + i], s4 = x[3 * n + i];
                ASSERT_EQ(s1 + s2 + s3 + s4, mas) << "n " << n << " mas " << mas << " row " << i;
                ASSERT_TRUE(s1 <= 0 && s2 >= 0 && s3 >= 0 && s4 <= 1) << "n " << n << " mas " << mas << " row " << i;
                if (i > 0) {
                    ASSERT_EQ(s3, x[n + n - i]) << "n " << n << " mas " << mas << " row " << i;
                }
            }
        }
}

TEST(form_spline, doubly_rounded_reciprocal)
{
    // For these n alone, 1/(2n^3) rounded to extended and then to double
    // differs from the quotient rounded once, and row 0 shows it.
    for (word n : {23589, 24083, 31231}) {
        std::vector<word> x = table(n, 16384);
        EXPECT_EQ(x[0], 0);
        EXPECT_EQ(x[n], 16383) << n;
        EXPECT_EQ(x[2 * n], 0);
        EXPECT_EQ(x[3 * n], 1) << n;
        if (have_x87) {
            std::vector<word> want(x.size());
            form_spline_x87(want.data(), n, 16384);
            EXPECT_EQ(x, want) << n;
        }
    }
}

// Every table the command line can ask for: n from 1 to 8191 with each scale
// it passes (the bit counts up to 5, 17 and 18 or more give 8, -32768 and 0,
// which become 10). One test per scale, so that ctest spreads them over cores.
class x87_cross_check : public testing::TestWithParam<int> {};

TEST_P(x87_cross_check, whole_domain)
{
    if (!have_x87) {
        GTEST_SKIP() << "long double is not the x87 format here";
    }
    word mas = static_cast<word>(GetParam());
    std::vector<word> got(4 * 8191), want(4 * 8191);
    for (word n = 1; n <= 8191; n++) {
        form_spline(got.data(), n, mas);
        form_spline_x87(want.data(), n, mas);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + 4 * n, want.begin())) << "n " << n << " mas " << mas;
    }
}

INSTANTIATE_TEST_SUITE_P(scales, x87_cross_check,
                         testing::Values(8, -32768, 0, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384));

TEST(form_spline, x87_cross_check_beyond_the_command_line)
{
    if (!have_x87) {
        GTEST_SKIP() << "long double is not the x87 format here";
    }
    // Any scale and n up to 32767: here the rounding of the final product to
    // extended can matter, and the integer path must do it the same way.
    std::vector<word> got(4 * 32767), want(4 * 32767);
    std::uint32_t seed = 12345;
    for (int k = 0; k < 600; k++) {
        seed = seed * 1664525u + 1013904223u;
        word n = static_cast<word>(1 + (seed >> 8) % 32767);
        seed = seed * 1664525u + 1013904223u;
        word mas = static_cast<word>(seed >> 16);
        form_spline(got.data(), n, mas);
        form_spline_x87(want.data(), n, mas);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + 4 * n, want.begin())) << "n " << n << " mas " << mas;
    }
}
