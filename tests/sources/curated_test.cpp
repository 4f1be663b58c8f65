// The curated formats: version summaries, the profiles' file-name test, custom descriptions.
#include <gtest/gtest.h>

#include "sources/curated.h"

namespace {

using util::Json;

// Json::parse throws on malformed text, so a typo in a literal fails the test instead of passing
// as an empty value.
Json parse(const char *text) {
    return Json::parse(text);
}

// The first version holds the odd elements: the repeated "Shaders" must come out once, the 7 is
// not a group name and is dropped, and "x.jar.jar" loses both suffixes to become "x". "oculus"
// starts with none of the three "off" texts, so it stays out of "mods".
TEST(CuratedSummary, KeepsVersionTextsAndListsGroupsAndProfileMods) {
    const Json versions = parse(R"([
      {"files": [{"path": "mods/Sodium-0.5.jar", "optional": "Shaders"},
                 {"path": "mods/oculus.jar", "optional": "Shaders"},
                 {"path": "mods/OptiFine_HD.jar", "optional": 7},
                 {"path": "mods/x.jar.jar", "optional": "Extra"},
                 {"path": "config"}],
       "changelog": "c", "version": "2.0", "date": "2026-01-02", "overrides": "o.zip",
       "profiles": {"low": {"name": "Слабый", "off": ["sodium", "OPTI", "x"], "mods": ["old"]},
                    "high": {"off": []}, "odd": 5}},
      {"version": "1.0", "files": "not a list", "profiles": {}},
      {"version": "0.9"}
    ])");
    const Json out = sources::summarize_versions(versions);
    ASSERT_EQ(out.size(), 3u);
    // Comparing dumped text checks key order along with the values. "low" arrives with "mods":
    // ["old"] and must leave with the computed list, while "odd" is not an object and passes
    // through as 5.
    EXPECT_EQ(out[0].dump(), parse(R"({"version": "2.0", "date": "2026-01-02", "changelog": "c",
        "optional": ["Shaders", "Extra"],
        "profiles": {"low": {"name": "Слабый", "off": ["sodium", "OPTI", "x"],
                             "mods": ["Sodium-0.5", "OptiFine_HD", "x"]},
                     "high": {"off": [], "mods": []}, "odd": 5}})")
                                 .dump());
    // A "files" value that is not a list counts as no files. Absent date and changelog become
    // null, so their keys are still present.
    EXPECT_EQ(out[1].dump(),
              R"({"version":"1.0","date":null,"changelog":null,"optional":[],"profiles":{}})");
    // An absent "profiles" gives null, whereas the empty object above stays an empty object.
    EXPECT_EQ(out[2].dump(),
              R"({"version":"0.9","date":null,"changelog":null,"optional":[],"profiles":null})");
    EXPECT_EQ(sources::summarize_versions(Json("x")), Json::array());
}

// Prefixes are compared without regard to case, and an empty one matches any name. Elements that
// are not strings are skipped, not turned into text, which is why null is tried on "null.jar"; a
// string after them still counts. An "off" that is not an array matches nothing.
TEST(CuratedSummary, ProfileTestLooksAtTheLastSegmentOnly) {
    struct Case {
        const char *off;
        const char *path;
        bool match;
    } cases[] = {
        {R"(["optifine"])", "mods/optifine_1.20.jar", true},
        {R"(["OptiFine"])", "mods/OptiFine-HD.jar", true},
        {R"(["optifine"])", "mods/better-optifine.jar", false},
        {R"(["mods"])", "mods/other.jar", false},
        {R"(["x"])", "x.jar", true},
        {R"([""])", "mods/anything.jar", true},
        {R"([null, 5, {"a": 1}])", "mods/null.jar", false},
        {R"([null, "an"])", "mods/anything.jar", true},
        {R"("optifine")", "mods/optifine.jar", false},
        {R"(null)", "mods/optifine.jar", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.off) + " " + c.path);
        EXPECT_EQ(sources::match_name_prefix(parse(c.off), c.path), c.match);
    }
    // The summary applies the same test: a null element switches nothing off.
    const Json out = sources::summarize_versions(parse(
        R"([{"version": "1", "files": [{"path": "mods/a.jar"}], "profiles": {"p": {"off": [null]}}}])"));
    EXPECT_EQ(out[0]["profiles"]["p"]["mods"], Json::array());
}

// An empty loader version leaves no trailing space, and "21.1.1 " is trimmed. A null, absent,
// empty or "vanilla" loader type reads as no mods and its version is ignored; an unknown type such
// as "liteloader" is shown as written. An empty description counts as none.
TEST(CustomEntry, DescriptionIsBuiltOnlyWithoutOneOfItsOwn) {
    struct Case {
        const char *record;
        const char *description;
    } cases[] = {
        {R"({"minecraft": "1.20.1", "loader": {"type": "fabric", "version": "0.15.7"}})",
         "Своя сборка · Minecraft 1.20.1 · Fabric 0.15.7"},
        {R"({"minecraft": "1.20.1", "loader": {"type": "quilt", "version": ""}})",
         "Своя сборка · Minecraft 1.20.1 · Quilt"},
        {R"({"minecraft": "1.20.1", "loader": {"type": "neoforge", "version": "21.1.1 "}})",
         "Своя сборка · Minecraft 1.20.1 · NeoForge 21.1.1"},
        {R"({"minecraft": "1.7.10", "loader": {"type": "forge", "version": "10.13"}})",
         "Своя сборка · Minecraft 1.7.10 · Forge 10.13"},
        {R"({"minecraft": "1.21", "loader": null})", "Своя сборка · Minecraft 1.21 · без модов"},
        {R"({"minecraft": "1.21", "loader": {"type": "vanilla", "version": "x"}})",
         "Своя сборка · Minecraft 1.21 · без модов"},
        {R"({"minecraft": "1.21", "loader": {"type": "liteloader", "version": "2"}})",
         "Своя сборка · Minecraft 1.21 · liteloader 2"},
        {R"({"minecraft": 1.5, "loader": {"type": "", "version": "9"}, "description": ""})",
         "Своя сборка · Minecraft 1.5 · без модов"},
        {R"({"minecraft": "1.21", "description": "Моя"})", "Моя"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(util::str(sources::custom_entry(parse(c.record)), "description"), c.description);
    }
    // Keys of the record keep their place; the rest are appended in this order.
    const Json entry = sources::custom_entry(
        parse(R"({"id": "my-1", "description": "", "name": "N", "source": "x", "createdAt": 5})"));
    // "source" is overwritten where it stands, before "createdAt". With no "minecraft" in the
    // record the text keeps both spaces around the gap.
    EXPECT_EQ(
        entry.dump(),
        R"({"id":"my-1","description":"Своя сборка · Minecraft  · без модов","name":"N",)"
        R"("source":"custom","createdAt":5,"group":"custom","versions":[{"version":"custom"}]})");
}

// The message is appended to a fixed prefix, and "versions" is an empty array, so the entry has
// the same basic keys as a pack.
TEST(CuratedErrorEntry, KeysInOrder) {
    EXPECT_EQ(sources::curated_error_entry("404: http://x").dump(),
              R"({"id":"__zelto_error","name":"Сборки Zelto","group":"zelto","versions":[],)"
              R"("error":"Не удалось загрузить список: 404: http://x"})");
}

} // namespace
