/*
 * Runs game::prepare_launch and game::launch end to end against the fake server. A typical test
 * serves a version description with serve_vanilla or serve_description, builds a LaunchRequest
 * with request(), and then checks the plan or the error, the files left on disk and the requests
 * the server recorded. Serving has to come before the launch; a description edited afterwards must
 * also be written to versions/<id>/<id>.json under root(), because a launch takes that copy
 * instead of asking again. Error and progress texts are compared word for word or by their start,
 * so a new wording in the launch code needs the same change here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api_base/progress.h"
#include "game/launch.h"
#include "game_fixture.h"
#include "support/java_kit.h"
#include "support/recorder.h"
#include "support/zip_kit.h"

namespace {

using gametest::Json;
using gametest::sha1_hex;
using testkit::read_all;
using testkit::write_all;
namespace fs = std::filesystem;

// Adds to the game fixture what a launch needs: a ready request, a view of the server's request
// log, and a way to swap one natives jar. GoogleTest builds a new object for each test, so served
// routes, files and recorded events do not carry over.
class Launch : public gametest::GameTest {
  protected:
    // The request points at this fixture's sink, so it must not outlive the test. The session
    // values are fixed because the tests look for them again in the argument list, such as TOKEN
    // after --accessToken.
    game::LaunchRequest request(const std::string &mc, std::string loader = "vanilla",
                                std::string lv = "") {
        sources::ContentManifest manifest;
        manifest.minecraft = mc;
        manifest.loaderType = std::move(loader);
        manifest.loaderVersion = std::move(lv);
        return game::LaunchRequest{.packId = "pack",
                                   .manifest = std::move(manifest),
                                   .session =
                                       auth::Session{.name = "Steve",
                                                     .uuid = "0123456789abcdef0123456789abcdef",
                                                     .access_token = "TOKEN",
                                                     .xuid = "0",
                                                     .user_type = "legacy"},
                                   .javaPath = "/usr/bin/java",
                                   .server = std::nullopt,
                                   .progress = &sink};
    }
    // The log runs from the start of the test and is not cleared between launches, so a test with
    // several launches sees the requests of them all.
    std::vector<std::string> paths_requested() const {
        std::vector<std::string> out;
        for (auto &r : server.requests())
            out.push_back(r.path);
        return out;
    }
    // Gives the index of the first path that starts with the prefix. Without a match it gives
    // npos, which then fails the comparison with the expected index.
    static size_t position(const std::vector<std::string> &v, const std::string &prefix) {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].rfind(prefix, 0) == 0)
                return i;
        return std::string::npos;
    }

    // The jinput natives of a served 1.12.2 replaced by other bytes, its sha1 and size as given.
    void replace_jinput_natives(Json &v, const std::string &bytes, const std::string &sha1) {
        for (auto &lib : v["libraries"]) {
            if (lib["name"] != "net.java.jinput:jinput-platform:2.0.5")
                continue;
            // A reference into v, so the new hash and size change the caller's description too and
            // are still there when it is written to disk below.
            auto &c = lib["downloads"]["classifiers"]["natives-linux"];
            c["sha1"] = sha1;
            c["size"] = bytes.size();
            serve(c["url"].get<std::string>(), bytes);
            // A jar already in the libraries folder from an earlier launch could be used in place
            // of the new bytes. Without it the launch has to download.
            fs::remove(root() / "libraries" / c["path"].get<std::string>());
        }
        // The server still answers with the description as it was before this change. Writing the
        // edited one to disk is what makes the next launch see it.
        write_all(root() / "versions/1.12.2/1.12.2.json", util::dump_compact(v));
    }

    testkit::UiRecorder ui;
    api::ProgressSink sink;
};

// Follows a launch from an empty store, then repeats it. The first half fixes the request order,
// the files and the arguments; the second shows that the files on disk are enough by themselves.
TEST_F(Launch, FirstLaunchFetchesEverythingInOrderTheSecondMakesNoRequest) {
    // The 40 objects have different bytes, hence 40 different hashes and 40 separate addresses.
    // The count of object requests further down relies on this.
    Json v = serve_vanilla("mojang_version_1.20.1.json", 40);
    auto plan = game::prepare_launch(request("1.20.1"));
    ASSERT_TRUE(plan.ok()) << plan.error();

    // Manifest → description → client jar → libraries → asset index → objects.
    auto order = paths_requested();
    EXPECT_EQ(order[0], "/meta/mc/game/version_manifest_v2.json");
    EXPECT_EQ(order[1], "/meta/v1/packages/d9a494905d0dd3db4b24bb4b89cb6abdceb750c6/1.20.1.json");
    EXPECT_EQ(order[2], "/data/v1/objects/0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838/client.jar");
    size_t first_lib = position(order, "/libraries/");
    size_t index =
        position(order, "/meta/v1/packages/c48a5210595b1e2d34cb05f907ed22829eeb7110/5.json");
    size_t first_object = position(order, "/resources/");
    // Manifest, description and client jar take places 0, 1 and 2, so the first library must be
    // request 3.
    EXPECT_EQ(first_lib, 3u);
    EXPECT_GT(index, first_lib);
    EXPECT_EQ(first_object, index + 1);
    // Nothing else may be mixed in between the first library and the asset index. This also makes
    // index - first_lib the exact number of libraries fetched, which the classpath check uses.
    for (size_t i = first_lib; i < index; ++i)
        EXPECT_EQ(order[i].rfind("/libraries/", 0), 0u) << order[i];
    // Objects are the last step, so everything from the first one to the end of the log is an
    // object. A repeated or additional request would raise the count above 40.
    EXPECT_EQ(order.size() - first_object, 40u);

    // Only the libraries whose rules allow this OS were fetched.
    size_t libraries = index - first_lib;
    size_t linux_natives = 0;
    for (auto &p : order) {
        EXPECT_EQ(p.find("natives-windows"), std::string::npos) << p;
        EXPECT_EQ(p.find("natives-macos"), std::string::npos) << p;
        // The comparison adds 1 for each path that names natives-linux. The sum must not be zero,
        // or the two checks above would also pass if no natives had been fetched at all.
        linux_natives += p.find("natives-linux") != std::string::npos;
    }
    EXPECT_GT(linux_natives, 0u);

    // The files are where the game expects them.
    EXPECT_EQ(read_all(root() / "versions/1.20.1/1.20.1.jar"), "client of 1.20.1");
    EXPECT_TRUE(fs::is_regular_file(root() / "versions/1.20.1/1.20.1.json"));
    EXPECT_TRUE(fs::is_regular_file(root() / "assets/indexes/5.json"));
    EXPECT_TRUE(fs::is_directory(root() / "versions/1.20.1/natives"));
    // This version lists its natives jars as ordinary libraries, so the jar stays in the libraries
    // folder and counts as a classpath entry.
    EXPECT_TRUE(fs::is_regular_file(
        root() / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
    const std::string one = sha1_hex("asset 0");
    EXPECT_EQ(read_all(root() / "assets/objects" / one.substr(0, 2) / one), "asset 0");

    // The plan: Java in the pack folder, the classpath with every library and the jar last.
    EXPECT_EQ(plan->java, fs::path("/usr/bin/java"));
    EXPECT_EQ(plan->workdir, env.data_dir() / "instances" / "pack");
    EXPECT_TRUE(fs::is_directory(plan->workdir));
    EXPECT_EQ(plan->versionId, "1.20.1");
    auto &a = plan->args;
    auto cp = std::find(a.begin(), a.end(), "-cp");
    ASSERT_NE(cp, a.end());
    const std::string &classpath = *(cp + 1);
    // The client jar follows the libraries, so there is one separator per library: three libraries
    // and the jar give a:b:c:jar, with three colons.
    EXPECT_EQ(static_cast<size_t>(std::count(classpath.begin(), classpath.end(), ':')), libraries);
    EXPECT_TRUE(classpath.ends_with(":" + (root() / "versions/1.20.1/1.20.1.jar").string()));
    // The main class comes directly after the classpath value. Java treats whatever follows it as
    // arguments of the game, so JVM options must stand before this point.
    EXPECT_EQ(*(cp + 2), "net.minecraft.client.main.Main");
    auto at = [&](const std::string &flag) { return *(std::find(a.begin(), a.end(), flag) + 1); };
    EXPECT_EQ(at("--gameDir"), (env.data_dir() / "instances" / "pack").string());
    EXPECT_EQ(at("--assetsDir"), (root() / "assets").string());
    EXPECT_EQ(at("--assetIndex"), "5");
    EXPECT_EQ(at("--accessToken"), "TOKEN");
    EXPECT_EQ(at("--userType"), "legacy");
    // The position is checked as well as the value: exactly two arguments come before this one.
    EXPECT_EQ(a[2], "-Djava.library.path=" + (root() / "versions/1.20.1/natives").string());
    // A placeholder that was not filled in would reach Java as literal text, so no argument may
    // still contain the opening of one.
    for (auto &arg : a)
        EXPECT_EQ(arg.find("${"), std::string::npos) << arg;

    auto texts = ui.events("progress");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0]["text"], "Получаем описание версии Minecraft…");
    EXPECT_EQ(texts[0]["stage"], "game");

    // Second launch: everything is present, not one HTTP request.
    const size_t before = requests();
    // Drops the events of the first launch, so that the count below covers the second one alone.
    ui.clear();
    auto again = game::prepare_launch(request("1.20.1"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(requests(), before);
    // The same request must give the same list in the same order, whether the files were just
    // downloaded or already there.
    EXPECT_EQ(again->args, plan->args);
    // Its only progress text is the library step's own line.
    auto second = ui.events("progress");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["text"], "Проверяем библиотеки…");
}

TEST_F(Launch, ALibraryInTheOfficialLauncherFolderIsReusedNotDownloaded) {
    Json v = serve_vanilla("mojang_version_1.20.1.json", 3);
    const std::string rel = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
    // The fixture serves each library as "library <path>" and writes the sha1 of that text into
    // the description. The file planted here has the same bytes and so passes the hash check.
    const std::string bytes = "library " + rel;
    write_all(env.home() / ".minecraft" / "libraries" / rel, bytes);
    // The client jar too, from versions/ of the other launcher.
    write_all(env.home() / ".minecraft" / "versions/1.20.1/1.20.1.jar", "client of 1.20.1");
    ASSERT_TRUE(game::prepare_launch(request("1.20.1")).ok());
    EXPECT_EQ(server.hits("/libraries/" + rel), 0u);
    EXPECT_EQ(server.hits("/data/v1/objects/0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838/client.jar"),
              0u);
    EXPECT_EQ(read_all(root() / "libraries" / rel), bytes);
    // The natives jar was not planted in the other folder and must still be downloaded. This shows
    // that the zero hits above come from reuse and not from a skipped library step.
    EXPECT_GT(server.hits("/libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"), 0u);
}

TEST_F(Launch, ACopyThatFailsItsHashIsNotKept) {
    serve_vanilla("mojang_version_1.20.1.json", 3);
    const std::string rel = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
    std::string wrong = "library " + rel;
    // With the size unchanged a size check cannot reject the file; only the hash can tell it
    // apart.
    wrong[0] = 'L'; // same size, other bytes
    write_all(env.home() / ".minecraft" / "libraries" / rel, wrong);
    // Replaces the good answer set up by serve_vanilla. If the download worked, the right file
    // would end up in place and hide what became of the bad copy.
    server.route("/libraries/" + rel, testkit::Reply::with_status(404));
    auto plan = game::prepare_launch(request("1.20.1"));
    ASSERT_FALSE(plan.ok());
    EXPECT_FALSE(fs::exists(root() / "libraries" / rel));
    // Neither the final name nor the .copy name beside it may remain, since a file left under the
    // final name could pass as present at the next launch.
    EXPECT_FALSE(fs::exists(root() / "libraries" / (rel + ".copy")));
}

TEST_F(Launch, DamagedAssetIndex) {
    Json v = serve_vanilla("mojang_version_1.12.2.json", 2);
    // The index served without a hash in the description: downloaded, but not JSON.
    v["assetIndex"].erase("sha1");
    // Three is the length of the text served below, so the size matches and the launch gets as far
    // as parsing it.
    v["assetIndex"]["size"] = 3;
    write_all(root() / "versions/1.12.2/1.12.2.json", util::dump_compact(v));
    serve(v["assetIndex"]["url"].get<std::string>(), "{x}");
    auto plan = game::prepare_launch(request("1.12.2"));
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "Повреждён список ресурсов игры");
}

TEST_F(Launch, APathLeavingTheLibrariesFolderStopsTheLaunch) {
    Json v = serve_vanilla("mojang_version_1.20.1.json", 1);
    v["libraries"][1]["downloads"]["artifact"]["path"] = "../../../../evil.jar";
    write_all(root() / "versions/1.20.1/1.20.1.json", util::dump_compact(v));
    auto plan = game::prepare_launch(request("1.20.1"));
    ASSERT_FALSE(plan.ok());
    // The bad entry is not skipped: the launch fails as a whole, and the message repeats the path
    // just as the description gives it.
    EXPECT_EQ(plan.error(), "Недопустимый путь библиотеки: ../../../../evil.jar");
    EXPECT_FALSE(fs::exists(env.data_dir() / "evil.jar"));
    EXPECT_FALSE(fs::exists(root().parent_path().parent_path() / "evil.jar"));
}

TEST_F(Launch, AnAssetIndexIdThatIsNoPlainName) {
    Json v = serve_vanilla("mojang_version_1.20.1.json", 1);
    // The id becomes a file name, as in assets/indexes/5.json, so one with folder parts would name
    // a file somewhere else. It is reported with the same message as an index that cannot be
    // parsed.
    v["assetIndex"]["id"] = "../../x";
    write_all(root() / "versions/1.20.1/1.20.1.json", util::dump_compact(v));
    auto plan = game::prepare_launch(request("1.20.1"));
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "Повреждён список ресурсов игры");
}

TEST_F(Launch, AnEmptyServerAddressAddsNothing) {
    serve_vanilla("mojang_version_1.12.2.json", 1);
    auto req = request("1.12.2");
    // An empty string is a value, unlike the nullopt that request() sets, and must still count as
    // no server.
    req.server = "";
    auto plan = game::prepare_launch(req);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(std::find(plan->args.begin(), plan->args.end(), "--server"), plan->args.end());
    EXPECT_EQ(plan->args.back(), "720");
    req.server = "play.example.org";
    auto with = game::prepare_launch(req);
    ASSERT_TRUE(with.ok());
    // The address names no port, so 25565 is filled in. This version takes host and port as two
    // separate flags, while 1.20.1 gets a single --quickPlayMultiplayer, as the last test shows.
    EXPECT_EQ((std::vector<std::string>(with->args.end() - 4, with->args.end())),
              (std::vector<std::string>{"--server", "play.example.org", "--port", "25565"}));
}

TEST_F(Launch, AnInvalidPackIdIsRefused) {
    auto req = request("1.20.1");
    req.packId = "../other";
    auto plan = game::prepare_launch(req);
    ASSERT_FALSE(plan.ok());
    // The pack id names a folder below instances, so it is checked before any work starts. Nothing
    // is served in this test, and no request may be made.
    EXPECT_EQ(requests(), 0u);
}

TEST_F(Launch, UnknownLoaderTypeIsCaseSensitive) {
    serve_vanilla("mojang_version_1.20.1.json", 1);
    auto plan = game::prepare_launch(request("1.20.1", "Fabric", "0.15.11"));
    ASSERT_FALSE(plan.ok());
    // Loader names are compared exactly and the message repeats the name as given. The game
    // version itself is served, so the capital letter is the reason for the failure.
    EXPECT_EQ(plan.error(), "Неизвестный загрузчик: Fabric");
}

TEST_F(Launch, AJavaThatCannotStart) {
    serve_vanilla("mojang_version_1.20.1.json", 1);
    auto req = request("1.20.1");
    req.javaPath = env.root() / "no-java" / "bin" / "java";
    auto child = game::launch(req);
    ASSERT_FALSE(child.ok());
    // Only the start is compared, because the reason after the colon comes from the system and may
    // differ between machines.
    EXPECT_EQ(child.error().rfind("Не удалось запустить Java (" + req.javaPath.string() + "): ", 0),
              0u)
        << child.error();
}

// Everything below a folder, relative, links and special files included ("name -> target").
std::set<std::string> tree(const fs::path &dir) {
    // A set, so the order in which the system lists a folder does not matter when two trees are
    // compared.
    std::set<std::string> out;
    std::error_code ec;
    // The error code form ends the loop instead of throwing. A folder that does not exist gives an
    // empty set, which matters after a failed launch that may have left no natives folder.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(dir).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as a plain folder and go unnoticed.
        if (it->is_symlink())
            rel += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            rel += "/";
        out.insert(rel);
    }
    return out;
}

// Gives the argument that follows the flag, or an empty string when the flag is absent or comes
// last.
std::string arg_after(const std::vector<std::string> &args, const std::string &flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

// 1.8.9 and 1.12.2 as Mojang describes them, their natives jars made here: this OS's natives
// are unpacked once, without META-INF, named by java.library.path and kept off the classpath.
TEST_F(Launch, OldVersionsGetThisOsNativesOnceAndOffTheClasspath) {
    // The names follow from natives_jar, which puts one "lib<jar stem>.so" into each jar. Each
    // name therefore also tells which jar a file came from.
    const std::string lwjgl = "liblwjgl-platform-2.9.4-nightly-20150209-natives-linux.so";
    const std::string jinput = "libjinput-platform-2.0.5-natives-linux.so";
    const std::string speech = "libtext2speech-1.10.3-natives-linux.so";
    struct Case {
        std::string mc;
        std::set<std::string> natives;
    };
    const Case cases[] = {{"1.8.9", {lwjgl, jinput}}, {"1.12.2", {lwjgl, jinput, speech}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.mc);
        serve_vanilla("mojang_version_" + c.mc + ".json", 2);
        auto plan = game::prepare_launch(request(c.mc));
        ASSERT_TRUE(plan.ok()) << plan.error();
        const fs::path natives = root() / "versions" / c.mc / "natives";
        // The whole tree is compared, so an unpacked META-INF would show up as an additional entry
        // and fail the test.
        EXPECT_EQ(tree(natives), c.natives);
        EXPECT_EQ(read_all(natives / lwjgl),
                  "native lwjgl-platform-2.9.4-nightly-20150209-natives-linux");
        EXPECT_EQ(plan->args[2], "-Djava.library.path=" + natives.string());
        EXPECT_EQ(arg_after(plan->args, "-cp").find("natives-"), std::string::npos);
        // Only the natives of this OS were fetched.
        for (auto &p : paths_requested())
            EXPECT_TRUE(p.find("natives-") == std::string::npos ||
                        p.find("natives-linux") != std::string::npos)
                << p;
        // Nothing of the private unpacking folders stays beside the natives.
        for (auto &entry : fs::directory_iterator(root() / "versions" / c.mc))
            EXPECT_NE(entry.path().filename().string().rfind(".natives-", 0), 0u) << entry.path();

        // The second launch asks nothing and unpacks nothing: a file changed since stays so.
        write_all(natives / lwjgl, "changed");
        const size_t before = requests();
        auto again = game::prepare_launch(request(c.mc));
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(requests(), before);
        EXPECT_EQ(read_all(natives / lwjgl), "changed");
        // A missing file is unpacked again, still without a request.
        fs::remove(natives / jinput);
        // The jar is still in the libraries folder, so the file can be restored from it. The tree
        // check below compares names only and is not disturbed by the changed lwjgl file.
        ASSERT_TRUE(game::prepare_launch(request(c.mc)).ok());
        EXPECT_EQ(requests(), before);
        EXPECT_EQ(tree(natives), c.natives);
    }
}

// 1.13 to 1.18 list their LWJGL 3.2 natives only as classifiers of the library itself;
// `${arch}` is filled in, and a classifier that the entry names but does not list is passed
// over.
TEST_F(Launch, ClassifierOnlyNativesOfLwjgl3AndArchClassifiers) {
    // The 1.12.2 sample only lends its client and asset index entries. The id, the arguments and
    // the libraries are all replaced before the description is served.
    Json v = gametest::load_fixture("mojang_version_1.12.2.json");
    v["id"] = "1.16.5";
    // The old single argument string gives way to separate game and jvm lists, so here the natives
    // folder and the classpath come from placeholders in the description itself.
    v.erase("minecraftArguments");
    v["arguments"] = {
        {"game", Json::array({"--username", "${auth_player_name}"})},
        {"jvm", Json::array({"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"})}};
    // An LWJGL 3.2.2 library whose natives jars are listed under the given classifiers.
    auto lwjgl3 = [](const std::string &artifact, const Json &natives,
                     const std::vector<std::string> &listed) {
        // For lwjgl-stb and natives-linux-64 this gives
        // org/lwjgl/lwjgl-stb/3.2.2/lwjgl-stb-3.2.2-natives-linux-64.jar. Hashes and sizes are
        // left out because serve_description adds them.
        const std::string folder = "org/lwjgl/" + artifact + "/3.2.2/";
        const std::string base = "https://libraries.minecraft.net/" + folder;
        Json classifiers = Json::object();
        for (auto &classifier : listed) {
            const std::string file = artifact + "-3.2.2-" + classifier + ".jar";
            classifiers[classifier] = {{"path", folder + file}, {"url", base + file}};
        }
        const std::string jar = artifact + "-3.2.2.jar";
        return Json{{"downloads",
                     {{"artifact", {{"path", folder + jar}, {"url", base + jar}}},
                      {"classifiers", classifiers}}},
                    {"extract", {{"exclude", Json::array({"META-INF/"})}}},
                    {"name", "org.lwjgl:" + artifact + ":3.2.2"},
                    {"natives", natives}};
    };
    // The arch placeholder is expected to become 64. For lwjgl-stb that gives natives-linux-64,
    // which is listed and unpacked; for lwjgl-openal it gives the same name, but only the 32
    // variant is listed, so that library adds no natives.
    v["libraries"] = Json::array(
        {lwjgl3("lwjgl", {{"linux", "natives-linux"}, {"osx", "natives-macos"}},
                {"natives-linux", "natives-macos", "natives-windows"}),
         lwjgl3("lwjgl-glfw", {{"linux", "natives-linux"}}, {"natives-linux", "natives-windows"}),
         // Named for this OS but not listed for this build: passed over, not an error.
         lwjgl3("lwjgl-openal", {{"linux", "natives-linux-${arch}"}}, {"natives-linux-32"}),
         lwjgl3("lwjgl-stb", {{"linux", "natives-linux-${arch}"}},
                {"natives-linux-32", "natives-linux-64"})});
    serve_description(v, 1);

    auto plan = game::prepare_launch(request("1.16.5"));
    ASSERT_TRUE(plan.ok()) << plan.error();
    const fs::path natives = root() / "versions/1.16.5/natives";
    EXPECT_EQ(tree(natives), (std::set<std::string>{"liblwjgl-3.2.2-natives-linux.so",
                                                    "liblwjgl-glfw-3.2.2-natives-linux.so",
                                                    "liblwjgl-stb-3.2.2-natives-linux-64.so"}));
    EXPECT_EQ(plan->args[2], "-Djava.library.path=" + natives.string());
    // Two of the libraries list a 32-bit jar, and neither may be fetched in place of the 64-bit
    // one.
    for (auto &p : paths_requested())
        EXPECT_EQ(p.find("natives-linux-32"), std::string::npos) << p;
    // The libraries themselves are on the classpath, their natives jars are not.
    const std::string cp = arg_after(plan->args, "-cp");
    EXPECT_NE(cp.find("lwjgl-3.2.2.jar"), std::string::npos) << cp;
    EXPECT_EQ(cp.find("natives-"), std::string::npos) << cp;
}

// A natives jar is outside data: no member lands outside the folder, no link inside it, nothing
// of that jar is kept, and the launch stops with a message naming it.
TEST_F(Launch, AHostileNativesJarStopsTheLaunchAndLeavesNothingBehind) {
    Json v = serve_vanilla("mojang_version_1.12.2.json", 1);
    const fs::path version = root() / "versions/1.12.2";
    const fs::path natives = version / "natives";
    const std::string jar = "jinput-platform-2.0.5-natives-linux.jar";
    struct Case {
        std::vector<testkit::ZipMember> members;
        std::string error; // the start of the message
    };
    // Each jar starts with a harmless ok.so. If members were kept as they were unpacked, that file
    // would already be in the natives folder when the bad one is reached.
    const Case cases[] = {
        {{{.name = "ok.so", .bytes = "ok"}, {.name = "../x.so", .bytes = "outside"}},
         "В нативной библиотеке " + jar + " недопустимый путь: ../x.so"},
        {{{.name = "ok.so", .bytes = "ok"}, {.name = "link.so", .link_to = "/etc/passwd"}},
         "В нативной библиотеке " + jar + " есть ссылка или особый файл: link.so"},
        // The tool itself never writes through a link it has just made.
        {{{.name = "ok.so", .bytes = "ok"},
          {.name = "dir", .link_to = env.root().string()},
          {.name = "dir/y.so", .bytes = "through"}},
         "Не удалось распаковать нативную библиотеку " + jar + ": "},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.error);
        // Each case starts without natives, so the launch has to unpack and cannot be content with
        // files from before.
        fs::remove_all(natives);
        const fs::path hostile = env.root() / "hostile.jar";
        fs::remove(hostile);
        ASSERT_EQ(testkit::make_zip(hostile, c.members), "");
        const std::string bytes = read_all(hostile);
        // The hash given is that of the hostile bytes, so the download is accepted and the refusal
        // has to come from the unpacking step.
        replace_jinput_natives(v, bytes, sha1_hex(bytes));
        auto plan = game::prepare_launch(request("1.12.2"));
        ASSERT_FALSE(plan.ok());
        EXPECT_EQ(plan.error().rfind(c.error, 0), 0u) << plan.error();
        // These are the places the members aim at: ../x.so leads from the natives folder to the
        // version folder, and dir/y.so leads through the link to the environment's root.
        EXPECT_FALSE(fs::exists(version / "x.so"));
        EXPECT_FALSE(fs::exists(env.root() / "y.so"));
        for (auto &name : tree(natives)) {
            EXPECT_EQ(name.find(" -> "), std::string::npos) << name;
            EXPECT_NE(name, "ok.so");
        }
        for (auto &entry : fs::directory_iterator(version))
            EXPECT_NE(entry.path().filename().string().rfind(".natives-", 0), 0u) << entry.path();
    }
}

// A copy of the right size that is no archive stops the launch once: it is removed, and the
// next launch downloads the jar again and unpacks it.
TEST_F(Launch, ADamagedNativesJarIsFetchedAgainAtTheNextLaunch) {
    serve_vanilla("mojang_version_1.12.2.json", 1);
    ASSERT_TRUE(game::prepare_launch(request("1.12.2")).ok());
    const std::string rel =
        "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar";
    const fs::path jar = root() / "libraries" / rel;
    const fs::path so =
        root() / "versions/1.12.2/natives/libjinput-platform-2.0.5-natives-linux.so";
    const std::string good = read_all(jar);
    // The length stays the same, so the file still looks complete by its size and the damage shows
    // only when it is opened.
    write_all(jar, std::string(good.size(), 'x'));
    // While the unpacked file is present the jar need not be opened again, so it has to go for the
    // damage to be found.
    fs::remove(so);

    auto plan = game::prepare_launch(request("1.12.2"));
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(
        plan.error().rfind(
            "Не удалось распаковать нативную библиотеку jinput-platform-2.0.5-natives-linux.jar: ",
            0),
        0u)
        << plan.error();
    // Removing the jar is what lets the next launch recover; if it stayed, its matching size would
    // let it through to fail again.
    EXPECT_FALSE(fs::exists(jar));

    // Counted after the failed launch, so the check below proves exactly one new download.
    const size_t hits = server.hits("/libraries/" + rel);
    ASSERT_TRUE(game::prepare_launch(request("1.12.2")).ok());
    EXPECT_EQ(server.hits("/libraries/" + rel), hits + 1);
    EXPECT_EQ(read_all(jar), good);
    EXPECT_TRUE(fs::is_regular_file(so));
}

TEST_F(Launch, ANativesJarWithAWrongSha1StopsTheLaunchWithTheDownloadMessage) {
    Json v = serve_vanilla("mojang_version_1.12.2.json", 1);
    // The size written to the description is that of the served bytes, so only the hash is wrong.
    replace_jinput_natives(v, "not the published natives", sha1_hex("other"));
    auto plan = game::prepare_launch(request("1.12.2"));
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().rfind("Хеш не совпал: ", 0), 0u) << plan.error();
    // A download that fails its hash must not stay under the final name, where a later launch
    // could take it for the real jar.
    EXPECT_FALSE(fs::exists(root() / "libraries/net/java/jinput/jinput-platform/2.0.5/" /
                            "jinput-platform-2.0.5-natives-linux.jar"));
}

// A real start: the client jar is a tiny program under the vanilla main class that prints
// where it runs and what it got.
TEST_F(Launch, StartsJavaInThePackFolderWithTheArgumentList) {
    auto tools = testkit::find_java_tools();
    if (!tools)
        GTEST_SKIP() << "no JDK";
    const fs::path jar = env.root() / "client.jar";
    const std::string err =
        testkit::build_jar(jar, {.sources = {{"net/minecraft/client/main/Main.java", R"(
package net.minecraft.client.main;
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("cwd=" + new java.io.File(".").getCanonicalPath());
        int in = System.in.read();
        System.out.println("stdin=" + in);
        for (String a : args) System.out.println("arg=" + a);
        System.err.println("LWJGL Version 3.3.1");
    }
})"}}});
    ASSERT_EQ(err, "");
    // The compiled jar is served as the client, so its hash and size in the description match. The
    // libraries are still short made-up texts, which does no harm as the program uses only Java's
    // own classes.
    serve_vanilla("mojang_version_1.20.1.json", 2, read_all(jar));
    // Settings are stored per pack, so the id has to equal the packId that request() sets.
    store::set_pack_settings("pack", {{"memoryMb", 256}});
    auto req = request("1.20.1");
    req.javaPath = tools->java;
    req.server = "10.0.0.5:25570";
    auto child = game::launch(req);
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = (*child)->take_stdout();
    auto errs = (*child)->take_stderr();
    ASSERT_TRUE(out && errs);
    std::string text, err_text;
    char buf[4096];
    // Reads until the end of the stream, then does the same for standard error. One after the
    // other is enough here because the program writes a single short line to standard error; a
    // child that filled that pipe would wait for a reader.
    for (size_t n; (n = out->read(buf, sizeof buf)) > 0;)
        text.append(buf, n);
    for (size_t n; (n = errs->read(buf, sizeof buf)) > 0;)
        err_text.append(buf, n);
    EXPECT_EQ((*child)->wait(), 0) << text << err_text;
    const fs::path pack = env.data_dir() / "instances" / "pack";
    // The program prints its canonical path, with links resolved, so the expected folder must be
    // resolved too or a linked temporary folder would make them differ.
    EXPECT_NE(text.find("cwd=" + fs::canonical(pack).string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("stdin=-1\n"), std::string::npos) << text; // standard input is closed
    EXPECT_NE(text.find("arg=--username\narg=Steve\n"), std::string::npos) << text;
    // This version takes the address as one argument, with host and port kept together as they
    // were given.
    EXPECT_NE(text.find("arg=--quickPlayMultiplayer\narg=10.0.0.5:25570\n"), std::string::npos);
    EXPECT_NE(err_text.find("LWJGL Version"), std::string::npos);
    auto launch_events = ui.events("progress");
    ASSERT_FALSE(launch_events.empty());
    // The start of the game is reported under its own stage, after all events of the preparation.
    EXPECT_EQ(launch_events.back()["stage"], "launch");
    EXPECT_EQ(launch_events.back()["text"], "Запускаем игру…");
}

} // namespace
