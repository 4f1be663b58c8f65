/*
 * Checks how an asset index turns into download items. asset_file makes an item from one object,
 * asset_items does so for a whole index and merges equal hashes, and read_asset_index reads the
 * index from disk into plain hash and size records. asset_items takes either those records or the
 * parsed document, and both ways must give the same items in the same order.
 */
#include <gtest/gtest.h>

#include <set>

#include "game/assets.h"
#include "game_fixture.h"

namespace {

using gametest::Json;
using gametest::load_fixture;
namespace fs = std::filesystem;

TEST(AssetFile, ObjectsPathAndAddress) {
    game::GameDirs d{.root = "/g/.minecraft"};
    Json object = {{"hash", "bdf48ef6b5d0d23bbb02e17d04865216179f510a"}, {"size", 9}};
    auto item = game::asset_file(d, object);
    ASSERT_TRUE(item.has_value());
    // The first two digits of the hash name the folder, here "bd", both on disk and in the
    // address.
    EXPECT_EQ(item->dest,
              fs::path("/g/.minecraft/assets/objects/bd/bdf48ef6b5d0d23bbb02e17d04865216179f510a"));
    EXPECT_EQ(item->relPath, "objects/bd/bdf48ef6b5d0d23bbb02e17d04865216179f510a");
    EXPECT_EQ(
        item->url,
        "https://resources.download.minecraft.net/bd/bdf48ef6b5d0d23bbb02e17d04865216179f510a");
    EXPECT_EQ(item->sha1, "bdf48ef6b5d0d23bbb02e17d04865216179f510a");
    EXPECT_EQ(item->size, 9u);
    // Upper-case hex is lowered so that the path and the check agree.
    auto upper = game::asset_file(d, {{"hash", "BDF48EF6B5D0D23BBB02E17D04865216179F510A"}});
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper->relPath, "objects/bd/bdf48ef6b5d0d23bbb02e17d04865216179f510a");
    // A missing size becomes 0, which game::file_ok takes to mean that a file just has to be
    // non-empty.
    EXPECT_EQ(upper->size, 0u);
}

// The hash becomes part of a path on disk, so a text with "../" in it must not get through. The
// one starting with z has the right length and fails on a single character; the last value is not
// an object at all.
TEST(AssetFile, RefusesHashesThatAreNotFortyHexDigits) {
    game::GameDirs d{.root = "/g/.minecraft"};
    for (Json object :
         {Json{{"size", 1}}, Json{{"hash", 5}}, Json{{"hash", "a"}}, Json{{"hash", ""}},
          Json{{"hash", "../../../../../../../../../../etc/passwd1"}},
          Json{{"hash", "zdf48ef6b5d0d23bbb02e17d04865216179f510a"}}, Json("x")})
        EXPECT_FALSE(game::asset_file(d, object).has_value()) << object.dump();
}

TEST(AssetItems, RealIndexOneItemPerHash) {
    game::GameDirs d{.root = "/g/.minecraft"};
    Json index = load_fixture("mojang_asset_index_1.12.json");
    auto items = game::asset_items(d, index);
    std::set<std::string> hashes;
    for (auto &[name, object] : index["objects"].items())
        hashes.insert(object["hash"].get<std::string>());
    EXPECT_EQ(items.size(), hashes.size());
    EXPECT_LT(items.size(), index["objects"].size()); // the real index shares some hashes
    std::set<fs::path> dests;
    for (auto &item : items) {
        // insert reports false for a path already in the set, so two items that would write the
        // same file make the test fail.
        EXPECT_TRUE(dests.insert(item.dest).second);
        EXPECT_EQ(item.dest.parent_path().parent_path(), fs::path("/g/.minecraft/assets/objects"));
        EXPECT_GT(item.size, 0u);
    }
    // Document order: the first object of the index comes first.
    EXPECT_EQ(*items[0].sha1, index["objects"].begin().value()["hash"].get<std::string>());
    // An "objects" value of the wrong kind counts as an empty index.
    EXPECT_TRUE(game::asset_items(d, Json{{"objects", Json::array()}}).empty());
}

TEST(ReadAssetIndex, StreamsTheSameObjectsAsTheDocumentTree) {
    testkit::TempEnv env;
    game::GameDirs d{.root = "/g/.minecraft"};
    const fs::path real = testkit::fixture("mojang_asset_index_1.12.json");
    auto objects = game::read_asset_index(real);
    ASSERT_TRUE(objects.has_value());
    Json index = load_fixture("mojang_asset_index_1.12.json");
    // The reader keeps objects that share a hash; they are merged later, in asset_items.
    EXPECT_EQ(objects->size(), index["objects"].size());
    auto streamed = game::asset_items(d, *objects);
    auto tree = game::asset_items(d, index);
    ASSERT_EQ(streamed.size(), tree.size());
    for (size_t i = 0; i < tree.size(); ++i) {
        EXPECT_EQ(streamed[i].dest, tree[i].dest);
        EXPECT_EQ(streamed[i].url, tree[i].url);
        EXPECT_EQ(streamed[i].size, tree[i].size);
    }
}

TEST(ReadAssetIndex, LenientAboutEverythingButTheJsonItself) {
    testkit::TempEnv env;
    const fs::path f = env.root() / "i.json";
    struct Case {
        const char *text;
        std::vector<std::pair<std::optional<std::string>, uint64_t>> objects; // hash, size
        bool readable = true;
    };
    // Each object inside "objects" gives a record, even without a usable hash or size, but a plain
    // value such as 5 gives none. Fields are taken from the object's own level, so "outer" wins
    // over the nested "inner". When "objects" occurs twice, the last one replaces the first. JSON
    // that breaks off is unreadable as a whole, although a complete object came before the break.
    const Case cases[] = {
        {R"({"objects":{}})", {}},
        {R"({"objects":[{"hash":"x"}]})", {}},
        {R"({"other":{"a":{"hash":"x","size":1}}})", {}},
        {R"([{"objects":{"a":{"hash":"x"}}}])", {}},
        {R"({"objects":{"a":{"hash":"x","size":3},"b":{"hash":5,"size":2.5},"c":{"size":-4}}})",
         {{"x", 3}, {std::nullopt, 0}, {std::nullopt, 0}}},
        {R"({"objects":{"a":{"meta":{"hash":"inner","size":9},"hash":"outer","size":"7"}}})",
         {{"outer", 0}}},
        {R"({"objects":{"a":5,"b":{"hash":"y","extra":[{"hash":"z"}],"size":18446744073709551615}}})",
         {{"y", 18446744073709551615u}}},
        {R"({"objects":{"a":{"hash":"first"}},"objects":{"b":{"hash":"last"}}})", {{"last", 0}}},
        {"{\"objects\":{\"a\":{\"hash\":\"x\"}}", {}, false},
        {"not json", {}, false},
        {"", {}, false},
    };
    for (auto &c : cases) {
        testkit::write_all(f, c.text);
        auto got = game::read_asset_index(f);
        ASSERT_EQ(got.has_value(), c.readable) << c.text;
        if (!got)
            continue;
        ASSERT_EQ(got->size(), c.objects.size()) << c.text;
        for (size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].hash, c.objects[i].first) << c.text;
            EXPECT_EQ((*got)[i].size, c.objects[i].second) << c.text;
        }
    }
    // A missing file gives the same empty result as broken JSON, so a caller cannot tell the two
    // apart.
    EXPECT_FALSE(game::read_asset_index(env.root() / "missing.json").has_value());
}

TEST(AssetIndexId, FromTheVanillaDescription) {
    EXPECT_EQ(game::asset_index_id(load_fixture("mojang_version_1.20.1.json")), "5");
    EXPECT_EQ(game::asset_index_id(load_fixture("mojang_version_1.12.2.json")), "1.12");
    // A description without an asset index gives an empty id, not an error.
    EXPECT_EQ(game::asset_index_id(Json::object()), "");
}

} // namespace
