// Play from game::launch to the end of the game, offline: fake Mojang, Fabric, Maven and paste
// services on loopback, a client compiled here from Java, and the machine's Java 17.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>

#include "api/dispatch.h"
#include "api/game_commands.h"
#include "api/offline_game.h"
#include "game/launch.h"
#include "game/playtime.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/process.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"
#include "util/hex.h"

namespace {

using namespace e2e;

// Every address the launcher would contact is mapped to a path on one loopback server, whose
// request log later proves whether a launch used the network. The members are destroyed in reverse
// order: recorder, server, then the temporary directory.
class OfflineLaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::string>> prefixes;
        for (auto &[real, local] : kHosts)
            prefixes.emplace_back(real, server.url(local));
        // The mapping has to be on disk before the endpoints are reloaded, and both come before
        // anything is launched.
        testkit::write_endpoints(env.root(), prefixes);
        net::reload_endpoints_for_tests();
        store::reset_for_tests();
        serve_game();
    }

    // The qualified name is needed: inside the class a plain serve_game would find this method and
    // not the helper.
    void serve_game() { (void)e2e::serve_game(server, env.root() / "build"); }

    // What Play does: take the flag, launch, follow the game, hand the flag to the watcher.
    void play(sources::ContentManifest manifest = {
                  .minecraft = "1.20.1", .loaderType = "fabric", .loaderVersion = "0.15.0"}) {
        // A failed ASSERT leaves just this helper, not the test that called it; the test then
        // stops at its own wait for Show.
        ASSERT_TRUE(api::acquire_busy().ok());
        // javaPath is resolved through its links, because the expected command line is built from
        // the same canonical path.
        game::LaunchRequest req{.packId = "p",
                                .manifest = std::move(manifest),
                                .session = auth::Session{.name = "Steve",
                                                         .uuid = "5627dd98e6be3c21b8a8e92344183641",
                                                         .access_token = "0",
                                                         .xuid = "0",
                                                         .user_type = "legacy"},
                                .javaPath = fs::canonical("/usr/bin/java"),
                                .server = std::nullopt,
                                .progress = nullptr};
        auto child = game::launch(req);
        ASSERT_TRUE(child.ok()) << child.error();
        // Returns while the game may still be running. The watcher releases the flag, so tests
        // wait for Show before they look at the flag or the events.
        api::follow_game("p", std::move(*child), req.session.access_token);
    }

    // Serves the bytes at the fake server's stand-in for a real address.
    void route_url(const std::string &url, const std::string &bytes) {
        // The first matching prefix wins and the rest of the address is kept: for a pair (R, L),
        // the address R + "a.jar" is served at L + "a.jar". An address without a pair is a test
        // failure, not a silent miss.
        for (auto &[real, local] : kHosts)
            if (url.rfind(real, 0) == 0) {
                server.route(local + url.substr(real.size()), Reply::ok(bytes));
                return;
            }
        ADD_FAILURE() << "no fake host for " << url;
    }

    testkit::TempEnv env;
    testkit::FakeServer server;
    testkit::UiRecorder rec;
};

TEST_F(OfflineLaunch, PlaysCrashesUploadsAndPlaysAgainWithoutTheNetwork) {
    // The stray spaces in jvmArgs are deliberate: they must split into exactly two arguments, with
    // no empty ones. zelto.exit=3 makes the first game end with code 3, which leads into the crash
    // path.
    store::set_pack_settings(
        "p", Json{{"memoryMb", 1024}, {"jvmArgs", "  -Dzelto.exit=3   -Dzelto.run=first "}});
    play();
    ASSERT_TRUE(wait_for_show(rec, 1));
    EXPECT_FALSE(api::is_busy());

    const fs::path games = env.data_dir() / "instances";
    const fs::path root = games / ".minecraft";
    // The version id joins loader, game version and loader version, and names both the folder
    // under versions and the jar in it.
    const std::string id = "fabric-1.20.1-0.15.0";
    const fs::path libs = root / "libraries";
    const std::string classpath =
        (libs / "org/ow2/asm/asm/9.6/asm-9.6.jar").string() + ":" +
        (libs / "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar").string() + ":" +
        (libs / "com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar").string() + ":" +
        (root / "versions" / id / (id + ".jar")).string();
    // The whole list is compared, so order matters: memory, the pack's own arguments, launcher
    // properties, main class, game arguments. The 1024 MB setting supplies both -Xmx and -Xms. The
    // FabricMcEmu value has a space at each end and must still arrive as a single argument.
    const std::vector<std::string> expected_args = {
        fs::canonical("/usr/bin/java").string(),
        "-Xmx1024M",
        "-Xms1024M",
        "-Dzelto.exit=3",
        "-Dzelto.run=first",
        "-Djava.library.path=" + (root / "versions" / id / "natives").string(),
        "-Dminecraft.launcher.brand=ZeltoLauncher",
        "-Dminecraft.launcher.version=0.5.0",
        "-cp",
        classpath,
        "-DFabricMcEmu= net.minecraft.client.main.Main ",
        "net.fabricmc.loader.impl.launch.knot.KnotClient",
        "--username",
        "Steve",
        "--version",
        id,
        "--gameDir",
        (games / "p").string(),
        "--assetsDir",
        (root / "assets").string(),
        "--assetIndex",
        "5",
        "--uuid",
        "5627dd98e6be3c21b8a8e92344183641",
        "--accessToken",
        "0",
        "--userType",
        "legacy",
        "--versionType",
        "release",
        "--width",
        "1280",
        "--height",
        "720"};
    EXPECT_EQ(log_lines(rec, "cmd:"), expected_args);
    EXPECT_EQ(log_lines(rec, "cp:"), std::vector<std::string>{classpath});
    // The game runs in the pack's own folder, while libraries, versions and assets come from the
    // shared .minecraft beside it.
    EXPECT_EQ(log_lines(rec, "cwd:"), std::vector<std::string>{(games / "p").string()});
    auto logs = rec.events("log");
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character: output that is not valid
    // UTF-8 reaches the page with the bad part replaced, not lost or passed on raw.
    EXPECT_NE(std::find(logs.begin(), logs.end(), Json("bad \xEF\xBF\xBD")), logs.end());

    // play passes no progress callback, so the final "done" is the one progress event of the whole
    // run.
    EXPECT_EQ(util::dump_compact(rec.events("progress")),
              R"([{"stage":"done","text":"Игра запущена","progress":1}])");
    auto game_events = rec.events("game");
    ASSERT_EQ(game_events.size(), 2u);
    EXPECT_EQ(util::dump_compact(game_events[0]), R"({"running":true})");
    const Json &end = game_events[1];
    EXPECT_EQ(end["running"], false);
    EXPECT_EQ(end["code"], 3);
    const Json &crash = end["crash"];
    EXPECT_EQ(crash["hasReport"], true);
    // Sizes are shown as megabytes divided by 1024: the pack's 1024 becomes 1.0 and the suggested
    // 3072 becomes 3.0. The raw number travels with the action so the page can apply it.
    EXPECT_EQ(
        util::dump_compact(crash["causes"]),
        R"([{"title":"Не хватило памяти","text":"Игре выделено 1.0 ГБ, этого мало для сборки.",)"
        R"("action":{"type":"memory","memoryMb":3072,"label":"Выделить 3.0 ГБ"}}])");
    const std::string tail = crash["tail"].get<std::string>();
    EXPECT_TRUE(tail.find("Game crashed") != std::string::npos) << tail;
    // The tail is cut to a fixed length: 29 line breaks separate 30 lines when the last one has no
    // break after it.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 29);

    std::vector<std::string> ui;
    // Script messages are skipped, which leaves the window messages: hidden once when the game
    // starts, shown once when it ends.
    for (auto &m : rec.messages())
        if (!std::holds_alternative<api::UiMessage::EvalScript>(m))
            ui.push_back(api::ui_message_name(m));
    EXPECT_EQ(ui, (std::vector<std::string>{"Hide", "Show"}));

    Json time = *api::cmd_stats_get("p");
    ASSERT_TRUE(time.is_object());
    // A lower bound only, so that a slow machine cannot fail the test.
    EXPECT_GE(time["ms"].get<uint64_t>(), 300u);

    // The crash log goes to the paste service with the report first and the token masked.
    auto link = api::cmd_crash_upload(nullptr);
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_EQ(*link, "https://mclo.gs/e2e");
    ASSERT_EQ(server.hits("/paste/1/log"), 1u);
    const std::string body = server.requests("/paste/1/log")[0].body;
    // The body is form-encoded, with + for a space, and the report's heading must come directly
    // after "content=".
    EXPECT_EQ(body.rfind("content=----+Minecraft+Crash+Report+----", 0), 0u) << body.substr(0, 80);
    // Decoded, %3A is a colon and %0A a line break, so this looks for the line "cmd:--accessToken"
    // followed by the line "cmd:0".
    EXPECT_NE(body.find("cmd%3A--accessToken%0Acmd%3A0"), std::string::npos)
        << "one argument per line: the token stands alone on its line";

    // Everything is present now: the second launch asks no service anything.
    const size_t requests = server.requests().size();
    store::set_pack_settings("p", Json{{"jvmArgs", "-Dzelto.exit=0"}});
    // Without clearing, the Show from the first game would satisfy the wait below before the
    // second game had ended.
    rec.clear();
    play();
    ASSERT_TRUE(wait_for_show(rec, 1));
    // The count was taken after the crash upload, so any difference would come from the second
    // launch, be it a file or just metadata.
    EXPECT_EQ(server.requests().size(), requests);
    auto second = rec.events("game");
    ASSERT_EQ(second.size(), 2u);
    // Exit code 0 brings no crash analysis: the field is present but null.
    EXPECT_EQ(util::dump_compact(second[1]), R"({"running":false,"code":0,"crash":null})");
    // Playtime adds up over launches: the second run must put at least 300 ms on top of the first
    // total.
    EXPECT_GE((*api::cmd_stats_get("p"))["ms"].get<uint64_t>(), time["ms"].get<uint64_t>() + 300);
    EXPECT_FALSE(api::is_busy());
}

// The stand-in of an LWJGL 2 game: the vanilla main class, which, like LWJGL, needs its native
// library in java.library.path and fails at once without it.
const char *kLwjgl2ClientSource = R"(package net.minecraft.client.main;
import java.io.File;
public class Main {
    public static void main(String[] args) {
        String lib = System.mapLibraryName("lwjgl64");
        for (String dir : System.getProperty("java.library.path").split(File.pathSeparator)) {
            if (new File(dir, lib).isFile()) {
                System.out.println("[Client thread/INFO]: Setting user: " + args[1]);
                System.out.println("natives:" + dir);
                System.out.println("cp:" + System.getProperty("java.class.path"));
                System.exit(0);
            }
        }
        System.err.println("java.lang.UnsatisfiedLinkError: no lwjgl64 in java.library.path");
        System.exit(1);
    }
}
)";

// Vanilla 1.12.2 as Mojang describes it: its natives are fetched and unpacked, and the game
// finds them; a second Play asks no service anything.
TEST_F(OfflineLaunch, Vanilla1122FindsItsNativeLibraries) {
    // Kept apart from the "build" folder that the fixture fills with the Fabric client.
    const fs::path work = env.root() / "build-1.12.2";
    const fs::path src = work / "src/net/minecraft/client/main/Main.java";
    fs::create_directories(src.parent_path());
    testkit::write_all(src, kLwjgl2ClientSource);
    fs::create_directories(work / "classes");
    run("/usr/bin/javac", {"--release", "17", "-d", (work / "classes").string(), src.string()});
    const fs::path client_jar = work / "client.jar";
    // -C with "." packs the contents of classes, so the package path starts at the root of the
    // jar, where Java looks for it.
    run("/usr/bin/jar", {"cf", client_jar.string(), "-C", (work / "classes").string(), "."});

    // Without its natives the stand-in fails, as the real game does.
    fs::create_directories(work / "empty");
    auto bare = platform::run_process(
        platform::Command{.program = "/usr/bin/java",
                          .args = {"-Djava.library.path=" + (work / "empty").string(), "-cp",
                                   client_jar.string(), "net.minecraft.client.main.Main"},
                          .cwd = {},
                          .hidden = true});
    // A program that ran and exited with 1 is still a successful run_process; the failure shows in
    // exit_code. This control run proves that the later success depends on the natives folder.
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->exit_code, 1);
    EXPECT_NE(bare->err.find("UnsatisfiedLinkError"), std::string::npos) << bare->err;

    Json v;
    ASSERT_TRUE(
        util::try_parse(testkit::read_all(testkit::fixture("mojang_version_1.12.2.json")), v));
    const std::string library = make_jar(work, "library", "a library");
    // Rewrites hash and size in the description to fit the bytes served, so the real addresses
    // stay but the checks match the fake files. It edits v in place, so all calls must come before
    // v is dumped and routed.
    auto serve_file = [&](Json &file, const std::string &bytes) {
        file["sha1"] = sha1_hex(bytes);
        file["size"] = bytes.size();
        route_url(file["url"].get<std::string>(), bytes);
    };
    for (auto &lib : v["libraries"]) {
        auto &d = lib["downloads"];
        if (d.contains("artifact"))
            serve_file(d["artifact"], library);
        // A library may carry an artifact, classifiers or both; the rest of the loop concerns just
        // those with classifiers.
        if (!d.contains("classifiers"))
            continue;
        for (auto &[classifier, file] : d["classifiers"].items()) {
            const std::string stem = fs::path(file["path"].get<std::string>()).stem().string();
            // Just this entry's jars get liblwjgl64.so, the name that mapLibraryName gives for
            // "lwjgl64" on Linux. The others get a library named after their own jar, so the
            // client starts only if this entry's natives were unpacked.
            const bool lwjgl =
                lib["name"] == "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209";
            const fs::path jar = work / "natives" / (stem + ".jar");
            // make_zip returns an empty string on success. The manifest is packed so that the test
            // can later check that META-INF was left out of the natives folder.
            ASSERT_EQ(
                testkit::make_zip(
                    jar, {{.name = "META-INF/MANIFEST.MF", .bytes = "Manifest-Version: 1.0\n"},
                          {.name = lwjgl ? "liblwjgl64.so" : "lib" + stem + ".so",
                           .bytes = "native " + stem}}),
                "");
            serve_file(file, testkit::read_all(jar));
        }
    }
    serve_file(v["downloads"]["client"], testkit::read_all(client_jar));
    const std::string sound = "sound bytes";
    const std::string hash = sha1_hex(sound);
    serve_file(v["assetIndex"],
               util::dump_compact(
                   Json{{"objects", {{"a.ogg", {{"hash", hash}, {"size", sound.size()}}}}}}));
    // Assets are addressed by hash, in a folder named by its first two digits: a hash starting
    // with ab12 is served under ab/ab12...
    route_url("https://resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash, sound);
    const std::string description = "https://piston-meta.mojang.com/v1/packages/t/1.12.2.json";
    // Dumped only now, when each file entry in v has its new hash and size.
    route_url(description, v.dump());
    // The launcher's way in: this manifest leads from the id 1.12.2 to the description, which
    // leads to the client, libraries, natives and assets.
    route_url("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
              Json{{"versions", Json::array({{{"id", "1.12.2"}, {"url", description}}})}}.dump());

    store::set_pack_settings("p", Json{{"memoryMb", 512}});
    const sources::ContentManifest vanilla{.minecraft = "1.12.2", .loaderType = "vanilla"};
    play(vanilla);
    ASSERT_TRUE(wait_for_show(rec, 1));
    const fs::path natives = env.data_dir() / "instances/.minecraft/versions/1.12.2/natives";
    // The client prints this line only for a folder that holds the library, so it proves both the
    // unpacking and the java.library.path argument.
    EXPECT_EQ(log_lines(rec, "natives:"), std::vector<std::string>{natives.string()});
    auto cp = log_lines(rec, "cp:");
    ASSERT_EQ(cp.size(), 1u);
    // Jars with native libraries are unpacked, not put on the class path.
    EXPECT_EQ(cp[0].find("natives-"), std::string::npos) << cp[0];
    EXPECT_FALSE(fs::exists(natives / "META-INF"));
    // log_lines returns what follows the prefix. The client prints its second argument, so this
    // also checks that the player's name comes right after the first option.
    EXPECT_EQ(log_lines(rec, "[Client thread/INFO]: Setting user: "),
              std::vector<std::string>{"Steve"});
    auto games = rec.events("game");
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(util::dump_compact(games[1]), R"({"running":false,"code":0,"crash":null})");

    // Counted after the first game has ended, so the comparison below covers the second launch
    // alone.
    const size_t requests = server.requests().size();
    rec.clear();
    play(vanilla);
    ASSERT_TRUE(wait_for_show(rec, 1));
    EXPECT_EQ(server.requests().size(), requests);
    // The natives must still be found on the second launch, although nothing was downloaded for
    // it.
    EXPECT_EQ(log_lines(rec, "natives:"), std::vector<std::string>{natives.string()});
    EXPECT_FALSE(api::is_busy());
}

} // namespace
