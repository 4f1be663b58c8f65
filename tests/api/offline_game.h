/*
 * Builds small jars with the JDK's tools and publishes them with matching metadata, so that the
 * launcher can resolve, download and start a game as it would from the real services. The
 * documents name the real hosts, while the routes lie below the local prefixes of kHosts, so a
 * caller must redirect those hosts before the launcher asks for anything. Hashes and sizes are
 * computed from the same bytes that are served. The started program reports through its output,
 * which wait_for_show and log_lines read back from the recorder.
 */
#pragma once
// A Minecraft 1.20.1 with Fabric 0.15.0 on the fake server: version files, libraries, assets and
// a client compiled here from Java, for the tests that start the whole game offline.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/fake_server.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "util/hex.h"
#include "util/json.h"

namespace e2e {

namespace fs = std::filesystem;
using testkit::Reply;
using util::Json;
// The stand-in of the game: Fabric's main class, which reports what it was started with.
inline const char *kMainSource = R"(package net.fabricmc.loader.impl.launch.knot;
import java.nio.file.*;
public class KnotClient {
    public static void main(String[] args) throws Exception {
        String user = "";
        for (int i = 0; i + 1 < args.length; i++) if (args[i].equals("--username")) user = args[i + 1];
        System.out.println("[main/INFO]: Setting user: " + user);
        for (String a : new String(Files.readAllBytes(Paths.get("/proc/self/cmdline")), "UTF-8").split("\0"))
            System.out.println("cmd:" + a);
        System.out.println("cp:" + System.getProperty("java.class.path"));
        System.out.println("cwd:" + System.getProperty("user.dir"));
        System.out.flush();
        System.out.write(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, '\n'});
        System.out.flush();
        int code = Integer.getInteger("zelto.exit", 0);
        Thread.sleep(300);
        if (code != 0) {
            Files.createDirectories(Paths.get("crash-reports"));
            Files.writeString(Paths.get("crash-reports", "crash-client.txt"),
                "---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError: Java heap space\n");
            System.err.println("Game crashed");
        }
        System.exit(code);
    }
}
)";

// EVP_Digest writes the raw digest into md and its length into len. SHA-1 gives 20 bytes, hence 40
// hex digits. The buffer has the largest size any OpenSSL digest needs.
inline std::string sha1_hex(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    return util::to_hex(std::string_view(reinterpret_cast<char *>(md), len));
}

// Returns void because gtest's ASSERT macros need that. This lets make_jar and make_main_jar,
// which return strings, still report a failed tool. A failure leaves only this function, and the
// caller goes on.
inline void run(const fs::path &program, std::vector<std::string> args, const fs::path &cwd = {}) {
    auto r = platform::run_process(
        platform::Command{.program = program, .args = std::move(args), .cwd = cwd, .hidden = true});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
}

// A jar holding one text file (or, for the loader, the compiled main class).
inline std::string make_jar(const fs::path &work, const std::string &name,
                            const std::string &content) {
    // Each jar gets a folder of its own, because jar packs everything it finds there and a shared
    // folder would mix the contents.
    const fs::path dir = work / (name + "-files");
    fs::create_directories(dir);
    testkit::write_all(dir / (name + ".txt"), content);
    const fs::path jar = work / (name + ".jar");
    // -C switches to the folder first, so the entries in the jar are relative to it and do not
    // carry the test's path.
    run("/usr/bin/jar", {"cf", jar.string(), "-C", dir.string(), "."});
    return testkit::read_all(jar);
}

// The stand-in compiled as the main class `package`.`name`, packed into work/<jar>.jar.
inline std::string make_main_jar(const fs::path &work, const std::string &jar_name,
                                 const std::string &package, const std::string &name) {
    // Works on a copy of the source. The first match of the package is the package line, and the
    // first match of KnotClient is the class declaration, so replacing one occurrence of each is
    // enough.
    std::string source = kMainSource;
    source.replace(source.find("net.fabricmc.loader.impl.launch.knot"),
                   std::string("net.fabricmc.loader.impl.launch.knot").size(), package);
    source.replace(source.find("KnotClient"), std::string("KnotClient").size(), name);
    // Java requires a public class to stand in a file of the same name, so the file is named after
    // the class and not after the jar.
    const fs::path src = work / (jar_name + "-src") / (name + ".java");
    fs::create_directories(src.parent_path());
    testkit::write_all(src, source);
    const fs::path classes = work / (jar_name + "-classes");
    fs::create_directories(classes);
    // --release 17 keeps the class files loadable by a Java 17 runtime even when the installed
    // compiler is newer.
    run("/usr/bin/javac", {"--release", "17", "-d", classes.string(), src.string()});
    const fs::path jar = work / (jar_name + ".jar");
    run("/usr/bin/jar", {"cf", jar.string(), "-C", classes.string(), "."});
    return testkit::read_all(jar);
}

// One entry in the form the version files use. Pass the same bytes that the route serves, or the
// hash and size will not match the download. The client's entry passes an empty path.
inline Json artifact(const std::string &path, const std::string &url, const std::string &bytes) {
    return Json{{"path", path}, {"url", url}, {"sha1", sha1_hex(bytes)}, {"size", bytes.size()}};
}

// Looks up to 3000 times with 10 ms between, so for at least 30 seconds, and then gives false. The
// count covers everything recorded so far, so clear the recorder before a new run or ask for a
// higher count.
inline bool wait_for_show(const testkit::UiRecorder &rec, size_t count) {
    for (int i = 0; i < 3000; ++i) {
        size_t shows = 0;
        for (auto &m : rec.messages())
            shows += std::holds_alternative<api::UiMessage::Show>(m);
        // At least, not exactly: a further Show that arrives between two looks does not break the
        // wait.
        if (shows >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Searching backwards from position 0 can match only at the start of a line, so a prefix in the
// middle is ignored. With the prefix "cwd:", the line "cwd:/tmp/p" gives "/tmp/p".
inline std::vector<std::string> log_lines(const testkit::UiRecorder &rec,
                                          const std::string &prefix) {
    std::vector<std::string> out;
    for (auto &l : rec.events("log"))
        if (l.get<std::string>().rfind(prefix, 0) == 0)
            out.push_back(l.get<std::string>().substr(prefix.size()));
    return out;
}

// The hosts of the game files and of the paste service, and where the fake server answers.
inline const std::vector<std::pair<std::string, std::string>> kHosts = {
    {"https://piston-meta.mojang.com", "/meta"},
    {"https://piston-data.mojang.com", "/data"},
    {"https://launchermeta.mojang.com", "/old-meta"},
    {"https://launcher.mojang.com", "/old-data"},
    {"https://libraries.minecraft.net", "/libraries"},
    {"https://resources.download.minecraft.net", "/resources"},
    {"https://meta.fabricmc.net", "/fabric"},
    {"https://maven.fabricmc.net", "/fabric-maven"},
    {"https://api.mclo.gs", "/paste"}};

// The jars of the fake game, as served.
struct GameJars {
    // serve_game unpacks these by position, so the order of the members must match the names
    // there.
    std::string client, brigadier, asm_old, asm_new, loader;
};

// Builds the jars in `work` and serves the whole game below kHosts' local prefixes.
inline GameJars serve_game(testkit::FakeServer &server, const fs::path &work) {
    GameJars jars;
    // The names are references into jars, so assigning to them fills the struct that is returned.
    auto &[client, brigadier, asm_old, asm_new, loader] = jars;
    // Vanilla starts its own main class; with Fabric the loader's comes first on the classpath.
    client = make_main_jar(work, "client", "net.minecraft.client.main", "Main");
    brigadier = make_jar(work, "brigadier", "brigadier");
    // The same library in two versions: the vanilla file lists 9.3 and the Fabric profile 9.6.
    // Their contents differ, so their hashes do too.
    asm_old = make_jar(work, "asm-9.3", "asm 9.3");
    asm_new = make_jar(work, "asm-9.6", "asm 9.6");
    loader =
        make_main_jar(work, "fabric-loader", "net.fabricmc.loader.impl.launch.knot", "KnotClient");
    const std::string sound = "sound bytes";
    const std::string sound_hash = sha1_hex(sound);
    // Turned into text once, because the vanilla file states the hash and size of exactly this
    // text and the route serves it unchanged.
    const std::string index = util::dump_compact(Json{
        {"objects", {{"minecraft/sounds/a.ogg", {{"hash", sound_hash}, {"size", sound.size()}}}}}});

    // Some entries must be left out by their rules. The macOS library is allowed on osx only, and
    // its address has no route, so a launcher on Linux that ignored the rule would fail to
    // download it. -XstartOnFirstThread is bound to osx in the same way, and --demo to the demo
    // feature. The ${...} parts are placeholders for the launcher to fill in.
    const Json vanilla = {
        {"id", "1.20.1"},
        {"type", "release"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assetIndex",
         {{"id", "5"},
          {"url", "https://piston-meta.mojang.com/v1/packages/idx/5.json"},
          {"sha1", sha1_hex(index)},
          {"size", index.size()}}},
        {"downloads",
         {{"client",
           artifact("", "https://piston-data.mojang.com/v1/objects/c/client.jar", client)}}},
        {"libraries",
         Json::array(
             {{{"name", "com.mojang:brigadier:1.1.8"},
               {"downloads",
                {{"artifact", artifact("com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar",
                                       "https://libraries.minecraft.net/com/mojang/brigadier/1.1.8/"
                                       "brigadier-1.1.8.jar",
                                       brigadier)}}}},
              {{"name", "org.ow2.asm:asm:9.3"},
               {"downloads",
                {{"artifact", artifact("org/ow2/asm/asm/9.3/asm-9.3.jar",
                                       "https://libraries.minecraft.net/org/ow2/asm/asm/9.3/"
                                       "asm-9.3.jar",
                                       asm_old)}}}},
              {{"name", "org.lwjgl:lwjgl:3.3.1:natives-macos"},
               {"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
               {"downloads",
                {{"artifact", artifact("org/lwjgl/lwjgl-natives-macos.jar",
                                       "https://libraries.minecraft.net/never", "x")}}}}})},
        {"arguments",
         {{"game", Json::array({"--username",
                                "${auth_player_name}",
                                "--version",
                                "${version_name}",
                                "--gameDir",
                                "${game_directory}",
                                "--assetsDir",
                                "${assets_root}",
                                "--assetIndex",
                                "${assets_index_name}",
                                "--uuid",
                                "${auth_uuid}",
                                "--accessToken",
                                "${auth_access_token}",
                                "--userType",
                                "${user_type}",
                                "--versionType",
                                "${version_type}",
                                {{"rules", Json::array({{{"action", "allow"},
                                                         {"features", {{"is_demo_user", true}}}}})},
                                 {"value", "--demo"}}})},
          {"jvm",
           Json::array({{{"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
                         {"value", Json::array({"-XstartOnFirstThread"})}},
                        "-Djava.library.path=${natives_directory}",
                        "-Dminecraft.launcher.brand=${launcher_name}",
                        "-Dminecraft.launcher.version=${launcher_version}",
                        "-cp",
                        "${classpath}"})}}}};
    // Version 1.20.2 stands first and its address has no route, so the right entry has to be found
    // by its id and not by its place.
    const Json manifest = {
        {"versions", Json::array({{{"id", "1.20.2"}, {"url", "https://piston-meta.mojang.com/x"}},
                                  {{"id", "1.20.1"},
                                   {"url", "https://piston-meta.mojang.com/v1/packages/v/"
                                           "1.20.1.json"}}})}};
    // Builds on the vanilla file through inheritsFrom and brings its own main class. Its libraries
    // give only a Maven base address, so the path comes from the name: org.ow2.asm:asm:9.6 becomes
    // org/ow2/asm/asm/9.6/asm-9.6.jar. The loader's entry has no hash or size. The JVM argument
    // contains spaces, which must survive as part of one argument.
    const Json profile = {
        {"id", "fabric-loader-0.15.0-1.20.1"},
        {"inheritsFrom", "1.20.1"},
        {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"arguments",
         {{"game", Json::array()},
          {"jvm", Json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
        {"libraries", Json::array({{{"name", "org.ow2.asm:asm:9.6"},
                                    {"url", "https://maven.fabricmc.net/"},
                                    {"sha1", sha1_hex(asm_new)},
                                    {"size", asm_new.size()}},
                                   {{"name", "net.fabricmc:fabric-loader:0.15.0"},
                                    {"url", "https://maven.fabricmc.net/"}}})}};

    server.route("/meta/mc/game/version_manifest_v2.json", Reply::ok(manifest.dump()));
    server.route("/meta/v1/packages/v/1.20.1.json", Reply::ok(vanilla.dump()));
    server.route("/meta/v1/packages/idx/5.json", Reply::ok(index));
    server.route("/data/v1/objects/c/client.jar", Reply::ok(client));
    server.route("/libraries/com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar", Reply::ok(brigadier));
    server.route("/libraries/org/ow2/asm/asm/9.3/asm-9.3.jar", Reply::ok(asm_old));
    // Assets are stored by hash, in a folder named after its first two digits: a hash that starts
    // with 3f is found at /resources/3f/3f...
    server.route("/resources/" + sound_hash.substr(0, 2) + "/" + sound_hash, Reply::ok(sound));
    // The game version comes before the loader version in this path.
    server.route("/fabric/v2/versions/loader/1.20.1/0.15.0/profile/json",
                 Reply::ok(profile.dump()));
    server.route("/fabric-maven/org/ow2/asm/asm/9.6/asm-9.6.jar", Reply::ok(asm_new));
    server.route("/fabric-maven/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar",
                 Reply::ok(loader));
    // Answers an uploaded log with a fixed address, in the form the paste service uses for
    // success.
    server.route("/paste/1/log", Reply::ok(R"({"success":true,"url":"https://mclo.gs/e2e"})"));
    return jars;
}

} // namespace e2e
