/*
 * Pins how `install::sanitize_name` rewrites text: ASCII letters, digits, dots, hyphens and
 * underscores stay, and any other character becomes one underscore, however many bytes it takes in
 * UTF-8.
 */
#include "install/names.h"

#include <gtest/gtest.h>

namespace {

TEST(SanitizeName, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"1.0 beta/2", "1.0_beta_2"},
        {"1.20.1-forge-47.4.0", "1.20.1-forge-47.4.0"},
        {"a_b", "a_b"},
        {"Ж", "_"},
        {"версия 2", "_______2"},
        {"a:b\\c*?\"<>|", "a_b_c______"},
        {"😀x", "_x"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(install::sanitize_name(c.in), c.out) << c.in;
}

TEST(SanitizeName, HasNoLengthLimit) {
    std::string long_text(500, 'v');
    EXPECT_EQ(install::sanitize_name(long_text), long_text);
}

} // namespace
