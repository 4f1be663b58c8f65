/*
 * Checks how addresses are split into parts and how a query or scheme is changed without
 * disturbing the rest.
 */
#include <gtest/gtest.h>

#include "net/url.h"

namespace {

TEST(Url, PartsOfAbsoluteAddressesOnly) {
    // The scheme is lowercased but the host keeps its case, user and password are joined without
    // the colon, and `/a/./b/../c.jar` resolves to `/a/c.jar`.
    auto p = net::parse_url("HTTPS://user:pw@Example.org:8443/a/./b/../c.jar?x=1&y=2#frag");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->user, "userpw");
    EXPECT_EQ(p->host, "Example.org");
    EXPECT_EQ(p->port, "8443");
    EXPECT_EQ(p->path, "/a/c.jar");
    EXPECT_EQ(p->query, "x=1&y=2");
    auto bare = net::parse_url("https://textures.minecraft.net");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path, "/");
    EXPECT_EQ(bare->port, "");
    EXPECT_EQ(bare->user, "");
    for (const char *bad : {"", "setup.bin", "https://a b/", "https://h/\x01", "http://[::1"})
        EXPECT_FALSE(net::parse_url(bad)) << bad;
    // The length 11 takes in the NUL after ten ordinary characters; a view from the bare pointer
    // would stop before it.
    EXPECT_FALSE(net::parse_url(std::string_view("https://h/\0x", 11)));
}

TEST(Url, PathsQueriesAndSchemes) {
    const std::pair<const char *, const char *> paths[] = {
        {"https://h/dl/setup.bin?token=a/b#part/2", "/dl/setup.bin"},
        {"setup.bin", "/setup.bin"},
        {"https://h/dl/..", "/"},
        {"https://h/a%20b", "/a%20b"},
    };
    for (auto [in, out] : paths)
        EXPECT_EQ(net::url_path(in).value_or("<none>"), out) << in;
    EXPECT_FALSE(net::url_path("https://h/a\tb"));

    // The addition is joined with `?` or `&` and goes before the fragment, so a `?` after `#` does
    // not count as a query.
    EXPECT_EQ(net::with_query("http://127.0.0.1:5/f/a.bin", "r=1"),
              "http://127.0.0.1:5/f/a.bin?r=1");
    EXPECT_EQ(net::with_query("http://127.0.0.1:5/f/q.bin?v=2", "r=1"),
              "http://127.0.0.1:5/f/q.bin?v=2&r=1");
    EXPECT_EQ(net::with_query("http://h/f#x?y", "r=1"), "http://h/f?r=1#x?y");
    EXPECT_EQ(net::with_query("not an address", "r=1"), "not an address?r=1");

    EXPECT_EQ(net::with_scheme("http://textures.minecraft.net/texture/ab?x=http://y", "https"),
              "https://textures.minecraft.net/texture/ab?x=http://y");
    EXPECT_FALSE(net::with_scheme("texture/ab", "https"));
}

} // namespace
