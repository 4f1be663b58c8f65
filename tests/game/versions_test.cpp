/*
 * Follows a Minecraft version from its id to the files on disk. A description is looked up in the
 * manifest, fetched, stored compactly under versions/ and reused while it names a client download.
 * From it come the client jar's download item and the final version id, which in turn name the jar
 * and natives folders. Replies come from a local test server whose hit counts show when the
 * network was used.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game/versions.h"
#include "game_fixture.h"

namespace {

using gametest::Json;
using testkit::read_all;
using testkit::write_all;
namespace fs = std::filesystem;

class Versions : public gametest::GameTest {
  protected:
    game::GameDirs dirs() const { return game::GameDirs{.root = root()}; }
    // Path under which the test server sees the manifest request; hit counts and routes use it.
    const std::string manifest_path = "/meta/mc/game/version_manifest_v2.json";
};

TEST_F(Versions, FetchedThroughTheManifestAndStoredCompactly) {
    Json served = serve_vanilla("mojang_version_1.20.1.json");
    auto v = game::vanilla_description(dirs(), "1.20.1", nullptr);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, served);
    EXPECT_EQ(read_all(root() / "versions/1.20.1/1.20.1.json"), util::dump_compact(served));
    EXPECT_EQ(server.hits(manifest_path), 1u);
    // The stored description is used without a fetch.
    ASSERT_TRUE(game::vanilla_description(dirs(), "1.20.1", nullptr).ok());
    EXPECT_EQ(server.hits(manifest_path), 1u);
    // One request for the manifest and one for the description; the second call added none.
    EXPECT_EQ(requests(), 2u);
}

TEST_F(Versions, ACachedDescriptionWithoutClientDownloadIsFetchedAgain) {
    Json served = serve_vanilla("mojang_version_1.12.2.json");
    // Three ways to be unusable: no downloads at all, a client that is a string instead of an
    // object, and text that is not valid JSON.
    for (const char *stored : {R"({"id":"1.12.2"})", R"({"downloads":{"client":"x"}})", "{trunc"}) {
        // The previous round left a good file behind, so each round has to spoil it anew.
        write_all(root() / "versions/1.12.2/1.12.2.json", stored);
        auto v = game::vanilla_description(dirs(), "1.12.2", nullptr);
        ASSERT_TRUE(v.ok()) << v.error();
        EXPECT_EQ(*v, served);
        EXPECT_EQ(read_all(root() / "versions/1.12.2/1.12.2.json"), util::dump_compact(served));
    }
    EXPECT_EQ(server.hits(manifest_path), 3u);
}

TEST_F(Versions, AVersionMissingFromTheManifestOrWithoutAddress) {
    // The first entry with the id decides. Its url is a number, so the lookup fails even though a
    // later entry with the same id has a string.
    Json manifest = {{"versions", Json::array({Json{{"id", "1.0"}, {"url", 5}},
                                               Json{{"id", "1.0"}, {"url", "https://x/"}}})}};
    serve("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", manifest.dump());
    for (const char *mc : {"9.9.9", "1.0"}) {
        auto v = game::vanilla_description(dirs(), mc, nullptr);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error(), fmt::format("Нет такой версии Minecraft: {}", mc));
    }
}

TEST_F(Versions, AnIdThatIsNoPlainNameIsRefusedWithoutARequest) {
    // The id becomes both folder and file name under versions/, so it has to be a plain name
    // before anything is requested or written.
    for (const char *mc : {"../1.20.1", "", "a/b", ".."}) {
        auto v = game::vanilla_description(dirs(), mc, nullptr);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error(), fmt::format("Нет такой версии Minecraft: {}", mc));
    }
    EXPECT_EQ(requests(), 0u);
}

TEST_F(Versions, FetchFailuresPassTheirText) {
    server.route(manifest_path, testkit::Reply::with_status(500));
    auto v = game::vanilla_description(dirs(), "1.20.1", nullptr);
    ASSERT_FALSE(v.ok());
    EXPECT_FALSE(v.error().empty());
    // A failed fetch leaves no file that a later call could take for a stored description.
    EXPECT_FALSE(fs::exists(root() / "versions/1.20.1/1.20.1.json"));
}

TEST_F(Versions, ClientJarItem) {
    Json v = gametest::load_fixture("mojang_version_1.20.1.json");
    auto item = game::client_jar_item(dirs(), "1.20.1", v);
    EXPECT_EQ(item.dest, root() / "versions/1.20.1/1.20.1.jar");
    // Relative to the versions folder, not to the game root.
    EXPECT_EQ(item.relPath, "1.20.1/1.20.1.jar");
    EXPECT_EQ(item.url, v["downloads"]["client"]["url"]);
    EXPECT_EQ(item.sha1, "0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838");
    EXPECT_EQ(item.size, 23028853u);
    // A description without downloads still yields an item: empty address, no hash, size 0. The
    // caller has to notice the missing address.
    auto bare = game::client_jar_item(dirs(), "x", Json::object());
    EXPECT_EQ(bare.url, "");
    EXPECT_FALSE(bare.sha1.has_value());
    EXPECT_EQ(bare.size, 0u);
}

// A loader's id wins over the vanilla one, and the last argument is the fallback for an id that is
// missing or not a string.
TEST_F(Versions, FinalVersionId) {
    Json vanilla = {{"id", "1.20.1"}};
    EXPECT_EQ(*game::final_version_id(std::nullopt, vanilla, "mc"), "1.20.1");
    EXPECT_EQ(*game::final_version_id(std::nullopt, Json{{"id", 5}}, "mc"), "mc");
    EXPECT_EQ(*game::final_version_id(Json{{"id", "fabric-x"}}, vanilla, "mc"), "fabric-x");
    // A loader without an id falls back to "mc" and not to the vanilla "1.20.1".
    EXPECT_EQ(*game::final_version_id(Json::object(), vanilla, "mc"), "mc");
    // The id ends up in paths, so one that climbs out is an error and is not replaced by the
    // fallback.
    auto bad = game::final_version_id(Json{{"id", "../../evil"}}, vanilla, "mc");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Недопустимый id версии: ../../evil");
}

TEST_F(Versions, VersionJarIsTheClientForVanillaAndACopyForALoader) {
    const fs::path vanilla = root() / "versions/1.20.1/1.20.1.jar";
    write_all(vanilla, "client bytes");
    auto same = game::prepare_version_jar(dirs(), "1.20.1", "1.20.1");
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, vanilla);

    const fs::path loader = root() / "versions/fabric-1.20.1-0.15.11/fabric-1.20.1-0.15.11.jar";
    auto copy = game::prepare_version_jar(dirs(), "fabric-1.20.1-0.15.11", "1.20.1");
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(*copy, loader);
    EXPECT_EQ(read_all(loader), "client bytes");
    // Same size: left alone; another size: copied again.
    write_all(loader, "CLIENT BYTES");
    ASSERT_TRUE(game::prepare_version_jar(dirs(), "fabric-1.20.1-0.15.11", "1.20.1").ok());
    // Both texts are 12 bytes long and only sizes are compared, so the upper-case content
    // surviving proves that no copy was made.
    EXPECT_EQ(read_all(loader), "CLIENT BYTES");
    // 3 bytes against 12 makes the sizes differ and forces the copy.
    write_all(loader, "old");
    ASSERT_TRUE(game::prepare_version_jar(dirs(), "fabric-1.20.1-0.15.11", "1.20.1").ok());
    EXPECT_EQ(read_all(loader), "client bytes");

    // Two missing files: nothing to copy, no error.
    auto none = game::prepare_version_jar(dirs(), "forge-x", "9.9");
    ASSERT_TRUE(none.ok());
    // The path is returned even though no file exists there, so success does not promise a jar.
    EXPECT_FALSE(fs::exists(*none));
    // A target missing while the vanilla jar is missing too is not an error; a missing vanilla
    // jar beside an existing target is a copy failure with the system's text.
    write_all(root() / "versions/forge-y/forge-y.jar", "x");
    auto fail = game::prepare_version_jar(dirs(), "forge-y", "9.9");
    EXPECT_FALSE(fail.ok());
}

TEST_F(Versions, NativesFolderIsCreated) {
    auto natives = game::prepare_natives(dirs(), "1.20.1");
    EXPECT_EQ(natives, root() / "versions/1.20.1/natives");
    // The returned path alone would not show that the folder was made.
    EXPECT_TRUE(fs::is_directory(natives));
}

} // namespace
