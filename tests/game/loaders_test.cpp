/*
 * Exercises how a loader's version profile is obtained and turned into a launch. Fabric and Quilt
 * profiles are fetched from a web service, while Forge and NeoForge ones are taken out of an
 * installer jar that Java then runs to produce the client jar. A test registers the bytes for each
 * address with serve, calls loader_profile or prepare_launch, and then looks at the files under
 * root(), the request counts, the progress events and the error text. Files left by one call steer
 * the next, so the order of calls and of writes to disk inside a test matters. The failure tests
 * break one step at a time and check what stays on disk for the next try.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "api_base/progress.h"
#include "game/files.h"
#include "game/launch.h"
#include "game/libraries.h"
#include "game/loaders.h"
#include "game_fixture.h"
#include "support/java_kit.h"
#include "support/recorder.h"

namespace {

using gametest::Json;
using gametest::sha1_hex;
using testkit::read_all;
using testkit::write_all;
namespace fs = std::filesystem;

// A stand-in for the Forge installer: on "--installClient <root>" it counts its run in
// <root>/installer-runs.txt and then, as mode.txt inside it says, writes the client jar that a
// real installer leaves behind, fails with several error lines, or writes nothing.
const char *kInstallerSource = R"(
package zeltotest;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
public class Installer {
    static String resource(String name) throws Exception {
        try (var in = Installer.class.getResourceAsStream("/" + name)) {
            return new String(in.readAllBytes(), StandardCharsets.UTF_8).trim();
        }
    }
    public static void main(String[] args) throws Exception {
        if (args.length != 2 || !args[0].equals("--installClient")) {
            System.err.println("usage: --installClient <dir>");
            System.exit(2);
        }
        Path root = Paths.get(args[1]);
        Files.writeString(root.resolve("installer-runs.txt"), "run\n", StandardOpenOption.CREATE,
                          StandardOpenOption.APPEND);
        String mode = resource("mode.txt");
        if (mode.equals("fail")) {
            System.err.println("Downloading libraries");
            System.err.println("Processor failed, invalid outputs:");
            System.err.println("  Expected: 1234 Actual: 5678");
            System.exit(1);
        }
        if (mode.equals("nothing"))
            return;
        Path client = root.resolve(resource("client-path.txt"));
        Files.createDirectories(client.getParent());
        Files.writeString(client, "forge client");
        Path lib = root.resolve("libraries/zeltotest/written-by-installer.jar");
        Files.createDirectories(lib.getParent());
        Files.writeString(lib, "installed");
    }
}
)";

// Holds what the loader tests share: the JDK lookup, the progress recording and a fake Forge
// installer with its addresses.
class Loaders : public gametest::GameTest {
  protected:
    // The tools stay empty on a machine without a JDK; NEED_JDK turns that into a skip.
    void SetUp() override {
        GameTest::SetUp();
        tools = testkit::find_java_tools();
    }
    game::GameDirs dirs() const { return game::GameDirs{.root = root()}; }
    // Takes three strings in a row, so the compiler will not notice a swap: loader type, Minecraft
    // version, loader version.
    sources::ContentManifest manifest(const std::string &loader, const std::string &mc,
                                      const std::string &lv) {
        sources::ContentManifest m;
        m.minecraft = mc;
        m.loaderType = loader;
        m.loaderVersion = lv;
        return m;
    }
    // The fallback only gives tests without NEED_JDK a path to pass along; tests that run the
    // installer are skipped before they would use it.
    fs::path java() const { return tools ? tools->java : fs::path("/usr/bin/java"); }

    // Builds the fake installer with `version_json` and `mode` and serves it with its ".sha1"
    // (the published checksum; `published` replaces it when given). Answers the jar's bytes.
    std::string serve_installer(const std::string &url, const Json &version_json,
                                const std::string &mode, const std::string &client_rel,
                                std::optional<std::string> published = std::nullopt) {
        // The name depends on the mode alone, so a second call with the same mode would meet the
        // old jar; it is removed before the new one is built.
        const fs::path jar = env.root() / "build" / (mode + "-installer.jar");
        fs::remove(jar);
        // version.json is the profile that the launcher extracts, while mode.txt and
        // client-path.txt are read by the Java class when it runs.
        const std::string err = testkit::build_jar(
            jar, {.sources = {{"zeltotest/Installer.java", kInstallerSource}},
                  .main_class = "zeltotest.Installer",
                  .resources = {{"version.json", util::dump_pretty(version_json)},
                                {"install_profile.json", "{}"},
                                {"mode.txt", mode},
                                {"client-path.txt", client_rel}}});
        EXPECT_EQ(err, "");
        const std::string bytes = read_all(jar);
        serve(url, bytes);
        // The checksum is taken from the very bytes being served, so it matches unless the caller
        // passes another one. Tests that call this twice for one address count on the newer
        // answers replacing the older.
        serve(url + ".sha1", published ? *published : sha1_hex(bytes));
        return bytes;
    }

    const std::string forge_url = "https://maven.minecraftforge.net/net/minecraftforge/forge/"
                                  "1.20.1-47.4.0/forge-1.20.1-47.4.0-installer.jar";
    // Relative to the game root, because the installer resolves it against the folder given on its
    // command line.
    const std::string forge_client =
        "libraries/net/minecraftforge/forge/1.20.1-47.4.0/forge-1.20.1-47.4.0-client.jar";
    fs::path forge_installer() const {
        return root() / "installers/forge-1.20.1-47.4.0-installer.jar";
    }
    // Each run appends one line, so the number of line breaks is the number of runs. Tests that
    // expect no run check that the file is absent instead.
    size_t installer_runs() const {
        auto text = read_all(root() / "installer-runs.txt");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Returns the same document whose libraries were just served, so the installer built from it
    // names only libraries that can be downloaded.
    Json forge_profile() {
        Json p = gametest::load_fixture("forge_version_1.20.1-47.4.0.json");
        serve_libraries(p);
        return p;
    }

    std::optional<testkit::JavaTools> tools;
    // Progress given to the sink is read back here as events named "progress".
    testkit::UiRecorder ui;
    api::ProgressSink sink;
};

// A macro and not a helper function, because GTEST_SKIP returns from the function it stands in;
// inside a helper it would leave only the helper and the test would go on.
#define NEED_JDK()                                                                                 \
    if (!tools)                                                                                    \
    GTEST_SKIP() << "no JDK"

// No loader is a success with an empty optional, which callers must tell apart from an error.
TEST_F(Loaders, VanillaHasNoProfile) {
    for (const char *type : {"", "vanilla"}) {
        auto p = game::loader_profile(dirs(), manifest(type, "1.20.1", ""), java(), &sink);
        ASSERT_TRUE(p.ok());
        EXPECT_FALSE(p->has_value());
    }
    // Loader names match by exact case: "fabric" works in the tests below, "Fabric" does not.
    for (const char *type : {"Fabric", "FORGE", "liteloader"}) {
        auto p = game::loader_profile(dirs(), manifest(type, "1.20.1", "1"), java(), &sink);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error(), std::string("Неизвестный загрузчик: ") + type);
    }
    EXPECT_EQ(requests(), 0u);
}

// The fixture was recorded for loader 0.14.21 but is served as 0.15.11, so the expected id can
// only come from the manifest: type, Minecraft version, loader version.
TEST_F(Loaders, FabricProfileFetchedOnceAndNamedByTheLauncher) {
    Json served = gametest::load_fixture("fabric_profile_installed_0.14.21-1.20.1.json");
    serve("https://meta.fabricmc.net/v2/versions/loader/1.20.1/0.15.11/profile/json",
          served.dump());
    auto p = game::loader_profile(dirs(), manifest("fabric", "1.20.1", "0.15.11"), java(), &sink);
    ASSERT_TRUE(p.ok()) << p.error();
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ((**p)["id"], "fabric-1.20.1-0.15.11");
    EXPECT_EQ((**p)["mainClass"], served["mainClass"]);
    const fs::path file = root() / "versions/fabric-1.20.1-0.15.11/fabric-1.20.1-0.15.11.json";
    // The stored file already has the replaced id, so a later launch that reads it sees the same
    // profile as this one.
    EXPECT_EQ(read_all(file), util::dump_compact(**p));
    EXPECT_EQ(requests(), 1u);
    // The stored profile is used without a fetch, whatever JSON it holds.
    write_all(file, "[1]");
    auto again =
        game::loader_profile(dirs(), manifest("fabric", "1.20.1", "0.15.11"), java(), &sink);
    ASSERT_TRUE(again.ok());
    // A stored array is accepted as it is, while a fetched one is refused; the check for an object
    // applies to the service's answer only.
    EXPECT_EQ(**again, Json::array({1}));
    EXPECT_EQ(requests(), 1u);
}

// Same flow as Fabric with another host and API version. The service's id puts the loader version
// first, the launcher's id puts the Minecraft version first.
TEST_F(Loaders, QuiltProfileFromItsOwnService) {
    serve(
        "https://meta.quiltmc.org/v3/versions/loader/1.20.1/0.26.0/profile/json",
        R"({"id":"quilt-loader-0.26.0-1.20.1","mainClass":"org.quiltmc.loader.impl.launch.knot.KnotClient"})");
    auto p = game::loader_profile(dirs(), manifest("quilt", "1.20.1", "0.26.0"), java(), &sink);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ((**p)["id"], "quilt-1.20.1-0.26.0");
    EXPECT_TRUE(fs::exists(root() / "versions/quilt-1.20.1-0.26.0/quilt-1.20.1-0.26.0.json"));
}

TEST_F(Loaders, AFabricAnswerThatIsNoObjectOrNoAnswer) {
    serve("https://meta.fabricmc.net/v2/versions/loader/1.20.1/1/profile/json", "[1,2]");
    auto p = game::loader_profile(dirs(), manifest("fabric", "1.20.1", "1"), java(), &sink);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "Сервис загрузчика fabric ответил не описанием версии");
    // Nothing may be stored for a bad answer: a stored profile is used without a fetch, so the
    // mistake would stay for good.
    EXPECT_FALSE(fs::exists(root() / "versions/fabric-1.20.1-1"));
    // Version 2 was not served, which stands for a service that has no such profile.
    auto missing = game::loader_profile(dirs(), manifest("fabric", "1.20.1", "2"), java(), &sink);
    ASSERT_FALSE(missing.ok());
}

// The loader version becomes part of the address and of folder and file names, so an empty one or
// one with a slash is refused before the first request.
TEST_F(Loaders, LoaderVersionsThatAreNoPlainNames) {
    for (const char *lv : {"", "../../x", "a/b"}) {
        auto p = game::loader_profile(dirs(), manifest("fabric", "1.20.1", lv), java(), &sink);
        ASSERT_FALSE(p.ok()) << lv;
        EXPECT_EQ(p.error(), std::string("Недопустимая версия загрузчика: ") + lv);
    }
    EXPECT_EQ(requests(), 0u);
}

// The Fabric profile was recorded for 1.21.4 but is served for 1.20.1; the test needs only its
// library list, JVM argument and main class.
TEST_F(Loaders, AFabricLaunchCopiesTheVersionJarAndPutsLoaderLibrariesFirst) {
    serve_vanilla("mojang_version_1.20.1.json", 2);
    Json fabric =
        gametest::load_fixture("fabric_profile_installed_0.16.10-1.21.4_with_hashes.json");
    for (auto &lib : fabric["libraries"]) {
        // Maven entries: bytes at base + path; hashes made to match.
        const std::string name = lib["name"].get<std::string>();
        // The recorded digests belong to the real jars and would contradict the short texts served
        // in their place.
        lib.erase("md5");
        lib.erase("sha256");
        lib.erase("sha512");
        const std::string bytes = "fabric " + name;
        lib["sha1"] = sha1_hex(bytes);
        lib["size"] = bytes.size();
        lib["url"] = "https://maven.fabricmc.net/";
    }
    // Has to follow the loop above, so that the served profile carries the new hashes, sizes and
    // base addresses.
    serve("https://meta.fabricmc.net/v2/versions/loader/1.20.1/0.16.10/profile/json",
          fabric.dump());
    for (auto &lib : fabric["libraries"])
        serve("https://maven.fabricmc.net/" + game::maven_path(lib["name"].get<std::string>()),
              "fabric " + lib["name"].get<std::string>());
    sources::ContentManifest m = manifest("fabric", "1.20.1", "0.16.10");
    auto plan = game::prepare_launch(game::LaunchRequest{.packId = "p",
                                                         .manifest = m,
                                                         .session = {},
                                                         .javaPath = java(),
                                                         .server = std::nullopt,
                                                         .progress = &sink});
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan->versionId, "fabric-1.20.1-0.16.10");
    const fs::path jar = root() / "versions/fabric-1.20.1-0.16.10/fabric-1.20.1-0.16.10.jar";
    // The vanilla client's bytes, now under the loader's version folder and name.
    EXPECT_EQ(read_all(jar), "client of 1.20.1");
    auto cp = std::find(plan->args.begin(), plan->args.end(), "-cp");
    ASSERT_NE(cp, plan->args.end());
    // rfind with position 0 tests for a prefix: the loader's asm heads the classpath, and the
    // copied version jar ends it.
    EXPECT_EQ((cp + 1)->rfind((root() / "libraries/org/ow2/asm/asm/9.7.1").string(), 0), 0u)
        << *(cp + 1);
    EXPECT_TRUE((cp + 1)->ends_with(jar.string()));
    // The profile's own JVM argument follows the vanilla list, then the main class.
    EXPECT_EQ(*(cp + 2), "-DFabricMcEmu= net.minecraft.client.main.Main ");
    // The argument before this one contains spaces, one of them at its end, and must stay a single
    // item; splitting it would move the main class away from this position.
    EXPECT_EQ(*(cp + 3), "net.fabricmc.loader.impl.launch.knot.KnotClient");
    // The game is told the loader's id, not plain 1.20.1.
    EXPECT_EQ(std::find(plan->args.begin(), plan->args.end(), "--version")[1],
              "fabric-1.20.1-0.16.10");
}

// Covers the whole way from download to launch plan, then repeats it with everything in place to
// show what is reused.
TEST_F(Loaders, ForgeInstallerRunsOnTheFirstLaunchOnly) {
    NEED_JDK();
    serve_vanilla("mojang_version_1.20.1.json", 2);
    Json profile = forge_profile();
    serve_installer(forge_url, profile, "ok", forge_client);
    auto m = manifest("forge", "1.20.1", "47.4.0");
    game::LaunchRequest req{.packId = "p",
                            .manifest = m,
                            .session = {},
                            .javaPath = java(),
                            .server = std::nullopt,
                            .progress = &sink};
    auto plan = game::prepare_launch(req);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(installer_runs(), 1u);
    EXPECT_EQ(plan->versionId, "1.20.1-forge-47.4.0");
    EXPECT_EQ(read_all(root() / forge_client), "forge client");
    EXPECT_TRUE(fs::is_regular_file(forge_installer()));
    EXPECT_TRUE(fs::is_regular_file(root() / "installers/.forge-1.20.1-47.4.0/version.json"));
    // Unlike Fabric, Forge keeps the id from its own version.json, and that id also names the
    // version folder.
    EXPECT_EQ(gametest::load_fixture("forge_version_1.20.1-47.4.0.json")["id"],
              game::read_json(root() / "versions/1.20.1-forge-47.4.0/1.20.1-forge-47.4.0.json")
                  .value()["id"]);
    // The test never writes this file, so the launcher made it; a real Forge installer expects to
    // find one in the folder it installs into.
    EXPECT_EQ(read_all(root() / "launcher_profiles.json"), R"({"profiles":{}})");
    EXPECT_EQ(server.hits(gametest::GameTest::local_path(forge_url)), 1u);
    // One download of the jar but two requests for its checksum: the installer is checked again
    // apart from its download. The test with an installer already on disk shows that check alone.
    EXPECT_EQ(server.hits(gametest::GameTest::local_path(forge_url + ".sha1")), 2u);
    EXPECT_EQ(std::find(plan->args.begin(), plan->args.end(), "--launchTarget")[1], "forgeclient");
    EXPECT_NE(std::find(plan->args.begin(), plan->args.end(),
                        "cpw.mods.bootstraplauncher.BootstrapLauncher"),
              plan->args.end());
    bool first_run_text = false;
    for (auto &e : ui.events("progress"))
        first_run_text |= e["text"] == "Первый запуск: устанавливаем Forge, это займёт пару минут…";
    EXPECT_TRUE(first_run_text);

    // Counting from here separates the second launch from the first, whose requests are not of
    // interest.
    const size_t before = requests();
    auto again = game::prepare_launch(req);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(installer_runs(), 1u);
    EXPECT_EQ(requests(), before); // neither downloads, checks nor extracts again
    EXPECT_EQ(again->args, plan->args);
}

// The fake installer prints three lines to its error stream, and only the last reaches the user.
// That line starts with two spaces, hence the three spaces after the colon in the expected text.
TEST_F(Loaders, ForgeInstallerFailureShowsItsLastErrorLine) {
    NEED_JDK();
    serve_installer(forge_url, forge_profile(), "fail", forge_client);
    auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_FALSE(p.ok());
    // The last line as it is, only its line ending removed.
    EXPECT_EQ(p.error(), "Установщик Forge не справился:   Expected: 1234 Actual: 5678");
    EXPECT_EQ(installer_runs(), 1u);
    // A verified installer that failed stays for the next try.
    EXPECT_TRUE(fs::is_regular_file(forge_installer()));
}

// This mode ends normally, with exit code 0, so the exit code alone is no proof of an
// installation; the launcher also looks for the client jar.
TEST_F(Loaders, ForgeInstallerThatLeavesNoClient) {
    NEED_JDK();
    serve_installer(forge_url, forge_profile(), "nothing", forge_client);
    auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "Установщик Forge закончил, но клиент Forge не появился");
}

// Two different failures: a well-formed checksum that is not the jar's, and an answer that is no
// checksum at all. Each has its own message, and in both cases the installer must not start.
TEST_F(Loaders, AChecksumMismatchNeverRunsTheInstaller) {
    NEED_JDK();
    serve_installer(forge_url, forge_profile(), "ok", forge_client,
                    "0000000000000000000000000000000000000000");
    auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().find("Хеш не совпал"), std::string::npos) << p.error();
    // A rejected download must not stay under the final name, where the next try would take it for
    // an installer already present.
    EXPECT_FALSE(fs::exists(forge_installer()));
    EXPECT_FALSE(fs::exists(root() / "installer-runs.txt"));

    // A published checksum that is no hash at all.
    serve(forge_url + ".sha1", "<html>not found</html>");
    auto q = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error(), "Нет контрольной суммы установщика Forge");
    EXPECT_FALSE(fs::exists(root() / "installer-runs.txt"));
}

TEST_F(Loaders, AnInstallerAlreadyOnDiskIsCheckedBeforeItRuns) {
    NEED_JDK();
    const std::string good = serve_installer(forge_url, forge_profile(), "ok", forge_client);
    // Someone else's installer with the right version.json but other bytes.
    const std::string other =
        serve_installer(forge_url, forge_profile(), "nothing", forge_client, sha1_hex(good));
    // The file on disk has a readable version.json, so extraction succeeds and only the comparison
    // with the published checksum can stop the run.
    write_all(forge_installer(), other);
    auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "Установщик Forge не совпал с контрольной суммой репозитория");
    EXPECT_FALSE(fs::exists(root() / "installer-runs.txt"));
    // Deleting it lets the next try download a fresh one instead of failing on the same file
    // again.
    EXPECT_FALSE(fs::exists(forge_installer()));
}

// The client jar's presence decides, not its content: any text at the expected path counts as
// installed.
TEST_F(Loaders, AnInstalledClientSkipsTheInstallerEvenTheFirstTime) {
    NEED_JDK();
    serve_installer(forge_url, forge_profile(), "ok", forge_client);
    write_all(root() / forge_client, "installed by another tool");
    write_all(root() / "launcher_profiles.json", R"({"mine":1})");
    auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_FALSE(fs::exists(root() / "installer-runs.txt"));
    // A launcher_profiles.json that is already there must stay byte for byte, as it may belong to
    // another launcher.
    EXPECT_EQ(read_all(root() / "launcher_profiles.json"), R"({"mine":1})");
}

// Recovery takes two calls. The first reports the damage and deletes the file without asking for a
// new one, hence zero downloads; the second starts as if there had never been an installer.
TEST_F(Loaders, ADamagedInstallerIsDeletedAndDownloadedAgain) {
    NEED_JDK();
    const std::string good = serve_installer(forge_url, forge_profile(), "ok", forge_client);
    write_all(forge_installer(), "this is not a zip");
    auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_FALSE(p.ok());
    // Only the start is compared, because the text after the colon is the detail of the failure.
    EXPECT_EQ(p.error().rfind("Установщик Forge повреждён: ", 0), 0u) << p.error();
    EXPECT_FALSE(fs::exists(forge_installer()));
    EXPECT_EQ(server.hits(local_path(forge_url)), 0u);

    auto retry = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_TRUE(retry.ok()) << retry.error();
    EXPECT_EQ(server.hits(local_path(forge_url)), 1u);
    EXPECT_EQ(read_all(forge_installer()), good);
}

// An empty file, unlike a damaged one, costs no failed call: the download happens within the same
// one.
TEST_F(Loaders, AnEmptyInstallerCountsAsMissing) {
    NEED_JDK();
    serve_installer(forge_url, forge_profile(), "ok", forge_client);
    write_all(forge_installer(), "");
    ASSERT_TRUE(
        game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink).ok());
    EXPECT_EQ(server.hits(local_path(forge_url)), 1u);
}

// An extracted version.json is reused without opening the jar again, so a broken one has to be
// deleted too, or each later try would read it again.
TEST_F(Loaders, AnUnreadableExtractedVersionJsonIsDeletedWithItsInstaller) {
    NEED_JDK();
    serve_installer(forge_url, forge_profile(), "ok", forge_client);
    const fs::path extracted = root() / "installers/.forge-1.20.1-47.4.0/version.json";
    // This text is no zip either, yet the error below names version.json; that shows the extracted
    // copy is read without touching the jar.
    write_all(forge_installer(), "placeholder");
    write_all(extracted, "{broken");
    auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "Нет version.json в установщике Forge");
    EXPECT_FALSE(fs::exists(extracted));
    EXPECT_FALSE(fs::exists(forge_installer()));
    // The next try downloads, extracts and installs.
    ASSERT_TRUE(
        game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink).ok());
}

// The id names a folder and a file under versions, so it has to be a string and a plain name.
TEST_F(Loaders, InstallerDescriptionsWithoutIdOrWithABadId) {
    NEED_JDK();
    struct Case {
        Json version;
        std::string error;
    };
    const Case cases[] = {
        {Json{{"mainClass", "x"}}, "Нет id в установщике Forge"},
        {Json{{"id", 5}}, "Нет id в установщике Forge"},
        {Json{{"id", "../../../evil"}}, "Недопустимый id версии: ../../../evil"},
    };
    // Each case relies on the clean-up after the one before. If the installer or its extracted
    // version.json stayed, the third case would still see an earlier document and report a missing
    // id.
    for (auto &c : cases) {
        serve_installer(forge_url, c.version, "ok", forge_client);
        auto p = game::loader_profile(dirs(), manifest("forge", "1.20.1", "47.4.0"), java(), &sink);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error(), c.error);
        EXPECT_FALSE(fs::exists(forge_installer()));
    }
    EXPECT_FALSE(fs::exists(root().parent_path() / "evil"));
}

// The repository address has only the NeoForge version, while the local copy is named with the
// Minecraft version as well. The id comes unchanged from version.json.
TEST_F(Loaders, NeoForgeFromItsOwnRepository) {
    NEED_JDK();
    Json profile = gametest::load_fixture("neoforge_version_21.1.209.json");
    serve_libraries(profile);
    const std::string url = "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.209/"
                            "neoforge-21.1.209-installer.jar";
    const std::string client =
        "libraries/net/neoforged/neoforge/21.1.209/neoforge-21.1.209-client.jar";
    serve_installer(url, profile, "ok", client);
    auto p =
        game::loader_profile(dirs(), manifest("neoforge", "1.21.1", "21.1.209"), java(), &sink);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ((**p)["id"], "neoforge-21.1.209");
    EXPECT_TRUE(fs::exists(root() / "installers/neoforge-1.21.1-21.1.209-installer.jar"));
    EXPECT_TRUE(fs::exists(root() / client));
    EXPECT_EQ(installer_runs(), 1u);
    // Other progress texts may come before or after, so one match among the events is enough.
    bool downloading = false;
    for (auto &e : ui.events("progress"))
        downloading |= e["text"] == "Скачиваем NeoForge…";
    EXPECT_TRUE(downloading);
}

// Legacy Forge for 1.12.2 (its installed profile, libraries by repository address only): the
// vanilla natives are unpacked into the folder of the Forge id, the one the game is given.
TEST_F(Loaders, LegacyForgeGetsTheVanillaNativesInItsOwnVersionFolder) {
    NEED_JDK();
    serve_vanilla("mojang_version_1.12.2.json", 1);
    Json profile =
        gametest::load_fixture("forge_legacy_version_installed_1.12.2-14.23.4.2759.json");
    // Entries without a url are served from the Minecraft libraries host, the same default that
    // the launcher uses for them.
    for (auto &lib : profile["libraries"]) {
        const std::string path = game::maven_path(lib["name"].get<std::string>());
        serve(lib.value("url", "https://libraries.minecraft.net/") + path, "library " + path);
    }
    const std::string lv = "14.23.4.2759";
    const std::string client =
        "libraries/net/minecraftforge/forge/1.12.2-" + lv + "/forge-1.12.2-" + lv + "-client.jar";
    serve_installer("https://maven.minecraftforge.net/net/minecraftforge/forge/1.12.2-" + lv +
                        "/forge-1.12.2-" + lv + "-installer.jar",
                    profile, "ok", client);
    game::LaunchRequest req{.packId = "p",
                            .manifest = manifest("forge", "1.12.2", lv),
                            .session = {},
                            .javaPath = java(),
                            .server = std::nullopt,
                            .progress = &sink};
    auto plan = game::prepare_launch(req);
    ASSERT_TRUE(plan.ok()) << plan.error();
    // The Minecraft version appears twice because this id is the profile's own, not one put
    // together by the launcher.
    const std::string id = "1.12.2-forge1.12.2-" + lv;
    EXPECT_EQ(plan->versionId, id);
    const fs::path natives = root() / "versions" / id / "natives";
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(natives))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before the comparison.
    // The whole list is compared, so an extra entry such as META-INF would fail the test too.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"libjinput-platform-2.0.5-natives-linux.so",
                                        "liblwjgl-platform-2.9.4-nightly-20150209-natives-linux.so",
                                        "libtext2speech-1.10.3-natives-linux.so"}));
    EXPECT_EQ(plan->args[2], "-Djava.library.path=" + natives.string());
    // Natives in the vanilla folder would be of no use here, since the game gets only the path
    // checked above.
    EXPECT_FALSE(fs::exists(root() / "versions/1.12.2/natives"));
    // The main class follows "-cp" and the classpath.
    auto cp = std::find(plan->args.begin(), plan->args.end(), "-cp");
    ASSERT_LT(cp + 2, plan->args.end());
    EXPECT_EQ(*(cp + 2), "net.minecraft.launchwrapper.Launch");
}

// Line endings at the end are removed before the last line is picked, otherwise "one\r\ntwo\r\n"
// would give an empty message instead of "two". An empty text leaves just the prefix.
TEST(InstallerError, LastLineOfTheErrorText) {
    struct Case {
        const char *text, *expected;
    };
    const Case cases[] = {
        {"one\ntwo\nthree", "Установщик Forge не справился: three"},
        {"one\r\ntwo\r\n", "Установщик Forge не справился: two"},
        {"single", "Установщик Forge не справился: single"},
        {"", "Установщик Forge не справился: "},
    };
    for (auto &c : cases) {
        auto s = game::installer_error(util::Status(util::err(c.text)));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.expected) << c.text;
    }
    // A successful status passes through without becoming an error.
    EXPECT_TRUE(game::installer_error(util::Status()).ok());
}

// Forge joins the Minecraft and loader versions in folder and file name, while NeoForge uses its
// own version alone, so 1.21.1 does not appear in its path. Fabric runs no installer and has no
// such jar, hence the empty answer.
TEST(ExpectedClientJar, ForgeAndNeoForge) {
    game::GameDirs d{.root = "/g"};
    EXPECT_EQ(
        *game::expected_client_jar(d, "forge", "1.20.1", "47.4.0"),
        fs::path(
            "/g/libraries/net/minecraftforge/forge/1.20.1-47.4.0/forge-1.20.1-47.4.0-client.jar"));
    EXPECT_EQ(
        *game::expected_client_jar(d, "neoforge", "1.21.1", "21.1.209"),
        fs::path("/g/libraries/net/neoforged/neoforge/21.1.209/neoforge-21.1.209-client.jar"));
    EXPECT_FALSE(game::expected_client_jar(d, "fabric", "1", "2").has_value());
}

} // namespace
