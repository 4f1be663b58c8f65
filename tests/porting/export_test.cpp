// Export as .mrpack against a fake Modrinth: linked and carried jars, the override folders, the
// exact index, and a target that is only replaced by a whole archive.
#include <signal.h>
#include <sys/resource.h>

#include <random>

#include "api/dispatch.h"
#include "platform/process.h"
#include "porting/archive.h"
#include "porting/export.h"
#include "porting_fixture.h"
#include "sources/custom_packs.h"
#include "util/digest.h"
#include "util/hex.h"

namespace {

using namespace porttest;

// Builds pack folders on disk, scripts what the fake Modrinth answers, runs the exporter and reads
// the resulting zip back to compare names, bytes and the index. The helpers come first: the two
// digests give expected hashes, archive_listing() and member() open the archive with bsdtar, and
// the fixture creates packs and fills their folders. A Modrinth reply has to be routed before the
// export runs, because the exporter asks for jar hashes while it works. The later tests go through
// the packs:export command, where a scripted dialog supplies the target path.
std::string sha1_of(const std::string &bytes) {
    util::Digest d(util::Digest::Kind::Sha1);
    d.update(bytes);
    return util::to_hex(d.finish());
}
std::string sha512_of(const std::string &bytes) {
    util::Digest d(util::Digest::Kind::Sha512);
    d.update(bytes);
    return util::to_hex(d.finish());
}

// Runs bsdtar -tf and cuts its output at newlines. Folder entries keep their trailing slash, so
// "overrides/mods/" and a file of that name cannot be confused. If the tool fails, the expectation
// is recorded and the list comes back empty.
std::vector<std::string> archive_listing(const fs::path &archive) {
    auto run =
        platform::run_process({.program = "/usr/bin/bsdtar", .args = {"-tf", archive.string()}});
    EXPECT_TRUE(run && run->exit_code == 0);
    std::vector<std::string> names;
    std::string line;
    // Text after the last newline would be dropped, which is fine because the tool ends each name
    // with one.
    for (char c : run ? run->out : "")
        if (c == '\n') {
            names.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    // Sorting makes the comparisons independent of the order in which members were stored. In byte
    // order a folder comes just before its contents, and "modrinth.index.json" comes before
    // "overrides/".
    std::sort(names.begin(), names.end());
    return names;
}

// Extracts one member to standard output, so nothing is unpacked on disk. A missing member and an
// empty one both give "", so compare against text that is not empty.
std::string member(const fs::path &archive, const std::string &name) {
    auto run = platform::run_process(
        {.program = "/usr/bin/bsdtar", .args = {"-xOf", archive.string(), name}});
    return run && run->exit_code == 0 ? run->out : "";
}

class Export : public PortingTest {
  protected:
    // A custom pack with its folder.
    std::string pack(Json loader = {{"type", "quilt"}, {"version", "0.26.0"}}) {
        // Creation goes through the real source code rather than a hand-written store entry, so
        // the export sees a pack of the shape the launcher stores.
        auto id = sources::create_custom_pack(
            Json{{"name", "My Pack"}, {"minecraft", "1.20.1"}, {"loader", std::move(loader)}});
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(id);
        // Creating a pack does not make its folder, which APackNeverPlayedExportsWhatItHas relies
        // on, so it is made here.
        fs::create_directories(game_dir() / *id);
        return *id;
    }
    // Parent folders are created on the way, so a nested path such as config/sub/a.toml needs no
    // preparation.
    void put(const std::string &id, const fs::path &rel, const std::string &bytes) {
        fs::create_directories((game_dir() / id / rel).parent_path());
        testkit::write_all(game_dir() / id / rel, bytes);
    }
    // Finds the pack by id before exporting. A failed lookup becomes an ordinary error, so the
    // caller's ASSERT_TRUE on the summary reports it.
    util::Result<Json> run(const std::string &id, const fs::path &target) {
        auto found = porting::find_pack_by_id(Json(id));
        if (!found)
            return util::err("no pack");
        return porting::export_mrpack(*found, target);
    }
    // Modrinth's answer for one jar: a version whose files hold that jar's hash and `url`.
    static Json version_with(const std::string &sha1, Json url) {
        // The nested braces build {"files": [{"hashes": {"sha1": ...}, "url": ...}]}. The hash is
        // a parameter of its own so that a test can answer with one that does not match the jar.
        return Json{{"files", Json::array({{{"hashes", {{"sha1", sha1}}}, {"url", url}}})}};
    }
};

// Three of the four enabled jars are carried, each for another reason: other.jar is answered with
// a file of a different hash, unknown.jar is not in the answer at all, and nourl.jar matches but
// has an empty URL. Only known.jar has both a matching hash and a download, so only it is linked.
TEST_F(Export, LinkedCarriedAndLeftOutJarsWithTheExactIndex) {
    const std::string id = pack();
    const std::string known = "known jar", other = "other hash", unknown = "unknown",
                      no_url = "no url";
    put(id, "mods/known.jar", known);
    put(id, "mods/other.jar", other);
    put(id, "mods/unknown.jar", unknown);
    put(id, "mods/nourl.jar", no_url);
    // A switched-off jar must show up nowhere below: not in the hashes asked for, not in the
    // counts and not in the archive.
    put(id, "mods/off.jar.disabled", "switched off");
    put(id, "config/sub/a.toml", "a=1");
    put(id, "shaderpacks/s.zip", "s");
    put(id, "saves/w/level.dat", "not exported");
    // The answer is an object keyed by the hash that was asked about, so a hash without a key
    // means Modrinth does not know that jar.
    modrinth.route("/v2/version_files",
                   testkit::Reply::ok(
                       Json{{sha1_of(known), version_with(sha1_of(known), "https://cdn/known.jar")},
                            {sha1_of(other), version_with(sha1_of("else"), "x")},
                            {sha1_of(no_url), version_with(sha1_of(no_url), "")}}
                           .dump(),
                       "application/json"));
    const fs::path target = env.root() / "out" / "My Pack.mrpack";
    fs::create_directories(target.parent_path());
    auto summary = run(id, target);
    ASSERT_TRUE(summary) << summary.error();
    // One linked and three carried make up the four enabled jars. The disabled jar and the saves
    // folder are skipped without being listed under leftOut.
    EXPECT_EQ(*summary, (Json{{"linked", 1}, {"bundled", 3}, {"leftOut", Json::array()}}));

    const auto asked = modrinth.requests("/v2/version_files");
    // One request has to cover all the jars. This is an ASSERT because asked[0] is read next.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "POST");
    // The hashes follow the order of the file names (known, nourl, other, unknown), not the order
    // in which the test wrote the files.
    EXPECT_EQ(Json::parse(asked[0].body),
              (Json{{"hashes", {sha1_of(known), sha1_of(no_url), sha1_of(other), sha1_of(unknown)}},
                    {"algorithm", "sha1"}}));

    // The linked jar must be absent from overrides/mods/, since the index already says where to
    // download it.
    EXPECT_EQ(archive_listing(target),
              (std::vector<std::string>{"modrinth.index.json", "overrides/", "overrides/config/",
                                        "overrides/config/sub/", "overrides/config/sub/a.toml",
                                        "overrides/mods/", "overrides/mods/nourl.jar",
                                        "overrides/mods/other.jar", "overrides/mods/unknown.jar",
                                        "overrides/shaderpacks/", "overrides/shaderpacks/s.zip"}));
    EXPECT_EQ(member(target, "overrides/mods/other.jar"), other);
    // Compared as text, so key order, indentation and the lack of a final newline are all part of
    // the check. The sha512 is not in the fake's answer and has to be computed from the jar;
    // fileSize is 9 because "known jar" has nine bytes.
    const std::string want = R"({
  "formatVersion": 1,
  "game": "minecraft",
  "versionId": "1.0.0",
  "name": "My Pack",
  "files": [
    {
      "path": "mods/known.jar",
      "hashes": {
        "sha1": ")" + sha1_of(known) +
                             R"(",
        "sha512": ")" + sha512_of(known) +
                             R"("
      },
      "downloads": [
        "https://cdn/known.jar"
      ],
      "fileSize": 9
    }
  ],
  "dependencies": {
    "minecraft": "1.20.1",
    "quilt-loader": "0.26.0"
  }
})";
    EXPECT_EQ(member(target, "modrinth.index.json"), want);

    // The launcher's own archive import reads it back as a Modrinth pack.
    auto back = porting::import_archive(target);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(stored("importedPacks").back()["format"], "mrpack");
    EXPECT_EQ(stored("importedPacks").back()["name"], "My Pack");
    EXPECT_EQ(stored("importedPacks").back()["version"], "1.0.0");
    // No work folder is left.
    EXPECT_TRUE(fs::is_empty(env.tmp()));
}

// A failed lookup must not fail the export: with the connection dropped, both jars are carried and
// the index lists no files.
TEST_F(Export, WithoutModrinthEveryJarIsCarried) {
    const std::string id = pack({{"type", "vanilla"}, {"version", ""}});
    put(id, "mods/a.jar", "a");
    put(id, "mods/b.jar", "b");
    modrinth.route("/v2/version_files", testkit::Reply::drop());
    const fs::path target = env.root() / "v.mrpack";
    auto summary = run(id, target);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (Json{{"linked", 0}, {"bundled", 2}, {"leftOut", Json::array()}}));
    const Json index = Json::parse(member(target, "modrinth.index.json"));
    EXPECT_EQ(index["files"], Json::array());
    // A vanilla pack has no loader to depend on, so Minecraft is the only key.
    EXPECT_EQ(index["dependencies"], (Json{{"minecraft", "1.20.1"}}));
    EXPECT_EQ(member(target, "overrides/mods/b.jar"), "b");
}

// With no jar to hash, the request is skipped altogether, as the zero hits show. The empty
// overrides/mods/ folder is still written.
TEST_F(Export, APackWithoutModsAsksNothing) {
    const std::string id = pack({{"type", "neoforge"}, {"version", "21.1.209"}});
    const fs::path target = env.root() / "empty.mrpack";
    auto summary = run(id, target);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (Json{{"linked", 0}, {"bundled", 0}, {"leftOut", Json::array()}}));
    EXPECT_EQ(modrinth.hits("/v2/version_files"), 0u);
    EXPECT_EQ(archive_listing(target),
              (std::vector<std::string>{"modrinth.index.json", "overrides/", "overrides/mods/"}));
    // The dependency key differs by loader: neoforge keeps its plain name, while the quilt pack
    // above is written as "quilt-loader".
    EXPECT_EQ(Json::parse(member(target, "modrinth.index.json"))["dependencies"],
              (Json{{"minecraft", "1.20.1"}, {"neoforge", "21.1.209"}}));
}

// The player's linked mods and config folders and a linked jar travel as what they lead to;
// a link the game does not follow is left out and named.
TEST_F(Export, ThePlayersLinksAreFollowedAndTheOthersNamed) {
    const std::string id = pack();
    const fs::path shared = env.root() / "shared";
    testkit::write_all(shared / "mods" / "a.jar", "a");
    testkit::write_all(shared / "b.jar", "b");
    testkit::write_all(shared / "config" / "c.toml", "c");
    // The same file is linked from two places. As a jar in mods it is followed; as alias.toml in
    // config it is left out, so the place of the link decides and not its target.
    fs::create_symlink(shared / "b.jar", shared / "mods" / "b.jar");
    fs::create_symlink(shared / "b.jar", shared / "config" / "alias.toml");
    fs::create_directory_symlink(shared / "mods", game_dir() / id / "mods");
    fs::create_directory_symlink(shared / "config", game_dir() / id / "config");
    // Leads to the same folder as the config link above, yet kubejs is not followed and has to be
    // named.
    fs::create_directory_symlink(shared / "config", game_dir() / id / "kubejs");
    // Without an answer both jars are carried, which makes the linked ones visible in the archive.
    modrinth.route("/v2/version_files", testkit::Reply::drop());
    const fs::path target = env.root() / "linked.mrpack";
    auto summary = run(id, target);
    ASSERT_TRUE(summary) << summary.error();
    // Left-out links are named by their path inside the pack, and a left-out folder is named once
    // without its contents.
    EXPECT_EQ(*summary, (Json{{"linked", 0},
                              {"bundled", 2},
                              {"leftOut", Json::array({"config/alias.toml", "kubejs"})}}));
    EXPECT_EQ(member(target, "overrides/mods/b.jar"), "b");
    EXPECT_EQ(member(target, "overrides/config/c.toml"), "c");
    EXPECT_EQ(archive_listing(target),
              (std::vector<std::string>{"modrinth.index.json", "overrides/", "overrides/config/",
                                        "overrides/config/c.toml", "overrides/mods/",
                                        "overrides/mods/a.jar", "overrides/mods/b.jar"}));
}

// Under the "C" locale the archive tool would store "мод.jar" as bytes without the zip's UTF-8
// flag, and readers take them for code page 437.
TEST_F(Export, NonAsciiNamesCarryTheUtf8FlagUnderTheCLocale) {
    // Puts the three locale variables at "C" for the length of the test and restores them when it
    // leaves scope, also when an ASSERT returns early. It must exist before run(), because a child
    // process takes its environment at the start.
    struct Locale {
        Locale() {
            for (const char *name : {"LC_ALL", "LANG", "LC_CTYPE"}) {
                const char *v = std::getenv(name);
                // The value is copied before setenv, which may invalidate the pointer from getenv.
                // An empty optional records that the variable was unset, as distinct from set to
                // "".
                saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
                ::setenv(name, "C", 1);
            }
        }
        ~Locale() {
            // A variable that was unset before is removed again instead of being left empty.
            for (const auto &[name, v] : saved)
                v ? ::setenv(name.c_str(), v->c_str(), 1) : ::unsetenv(name.c_str());
        }
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    } c_locale;
    const std::string id = pack();
    put(id, "mods/мод.jar", "m");
    put(id, "config/конфиг.toml", "k");
    modrinth.route("/v2/version_files", testkit::Reply::drop());
    const fs::path target = env.root() / "utf8.mrpack";
    ASSERT_TRUE(run(id, target));
    const std::string zip = testkit::read_all(target);
    // Every local header's name and its general-purpose flags (bit 11: the name is UTF-8).
    std::map<std::string, bool> utf8;
    // A local file header starts with this signature and has a fixed part of 30 bytes, followed by
    // the name. The size check keeps the fixed fields inside the buffer, and the next search
    // starts just past the signature.
    for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos && at + 30 <= zip.size();
         at = zip.find("PK\x03\x04", at + 4)) {
        // Zip numbers are little-endian: bytes 00 08 give 0x0800. The casts to unsigned char keep
        // bytes of 0x80 and above from being sign-extended.
        const auto u16 = [&](size_t off) {
            return static_cast<unsigned>(static_cast<unsigned char>(zip[at + off])) |
                   static_cast<unsigned>(static_cast<unsigned char>(zip[at + off + 1])) << 8;
        };
        // The flags are at offset 6 and the name length at offset 26. The length counts bytes:
        // "overrides/mods/мод.jar" is 25, as each Cyrillic letter takes two.
        utf8[zip.substr(at + 30, u16(26))] = (u16(6) & 0x0800) != 0;
    }
    // A name that is missing from the map is inserted as false, so a wrongly encoded name fails
    // here just like a missing flag.
    EXPECT_TRUE(utf8["overrides/mods/мод.jar"]) << testkit::tree_snapshot(env.root()).size();
    EXPECT_TRUE(utf8["overrides/config/конфиг.toml"]);
}

// The index says what is installed: a catalogue entry describes the newest version and names
// no loader version.
TEST_F(Export, DependenciesComeFromTheInstalledVersion) {
    // The installed archive says Minecraft 1.20.1 and the catalogue entry below says 1.21.4, so
    // the result shows which of the two was used.
    const fs::path mrpack = env.root() / "v1.mrpack";
    make_jar(mrpack, {{"modrinth.index.json",
                       R"({"formatVersion":1,"game":"minecraft","versionId":"1.0","name":"M",)"
                       R"("files":[],"dependencies":{"minecraft":"1.20.1",)"
                       R"("fabric-loader":"0.15.7"}})"}});
    modrinth.route("/cdn/v1.mrpack", testkit::Reply::ok(testkit::read_all(mrpack)));
    // The path to the index is: installed version "1.0", its versionId "v1", this answer, the URL
    // of its primary file, and the index inside that archive.
    modrinth.route(
        "/v2/version/v1",
        testkit::Reply::ok(Json{{"files", Json::array({{{"url", modrinth.url("/cdn/v1.mrpack")},
                                                        {"primary", true}}})}}
                               .dump(),
                           "application/json"));
    const Json entry{{"id", "mr-M"},
                     {"source", "modrinth"},
                     {"modrinthId", "M"},
                     {"name", "M"},
                     {"minecraft", "1.21.4"},
                     {"loader", {{"type", "fabric"}, {"version", ""}}},
                     {"versions", Json::array({{{"version", "2.0"}, {"versionId", "v2"}},
                                               {{"version", "1.0"}, {"versionId", "v1"}}})}};
    // Nothing is installed yet, so the entry's own Minecraft version is used. The fabric loader is
    // dropped because its version is empty.
    EXPECT_EQ(porting::dependencies(entry), (Json{{"minecraft", "1.21.4"}}));
    {
        // The inner scope releases the store lock before dependencies() is called.
        auto g = store::lock();
        g.doc()["installed"]["mr-M"] = Json{{"version", "1.0"}};
    }
    EXPECT_EQ(porting::dependencies(entry),
              (Json{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}));
}

TEST_F(Export, AnExistingTargetIsReplacedOnlyByAWholeArchive) {
    const std::string id = pack();
    const fs::path target = env.root() / "old.mrpack";
    testkit::write_all(target, "old archive");
    // An existing file at the target is no reason to refuse: it is replaced when the export
    // succeeds.
    ASSERT_TRUE(run(id, target));
    EXPECT_EQ(archive_listing(target).front(), "modrinth.index.json");

    // Incompressible overrides larger than the file size allowed: the tool fails half-way.
    std::mt19937 rng(7);
    // Eight files of 48 KiB make 384 KiB. Each one stays under the 64 KiB limit set below, so
    // copying a single file is possible and it is the archive that grows too large. Random bytes
    // are needed because deflate would shrink zeros below the limit; the fixed seed repeats the
    // same data each run.
    for (int i = 0; i < 8; ++i) {
        std::string noise(48 << 10, '\0');
        for (char &c : noise)
            c = static_cast<char>(rng());
        put(id, "config/n" + std::to_string(i), noise);
    }
    // The first export replaced this file, so the old content is put back to be recognised after
    // the failure.
    testkit::write_all(target, "old archive");
    // The lambda ends the limit's life before the checks run, so it covers the export alone.
    auto failed = [&] {
        FileSizeLimit limit(64 << 10);
        return run(id, target);
    }();
    ASSERT_FALSE(failed);
    // rfind with position 0 tests for a prefix; what follows it is free to vary.
    EXPECT_EQ(failed.error().rfind("Не удалось собрать архив: ", 0), 0u) << failed.error();
    EXPECT_EQ(testkit::read_all(target), "old archive");
    // Nothing of the attempt is left beside the target or in the temporary folder.
    std::vector<std::string> beside;
    for (const auto &e : fs::directory_iterator(env.root()))
        if (e.path().filename().string().rfind(".zelto-export-", 0) == 0)
            beside.push_back(e.path().string());
    EXPECT_EQ(beside, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(env.tmp()));
}

TEST_F(Export, CommandFindsThePackAndAsksWhereToSave) {
    Dialogs ui;
    // An unknown id and a value that is not a string give the same error, and both are refused
    // before a dialog opens.
    EXPECT_EQ(api::dispatch("packs:export", Json("my-none")).error(), "Сборка не найдена");
    EXPECT_EQ(api::dispatch("packs:export", Json(5)).error(), "Сборка не найдена");
    EXPECT_TRUE(ui.asked().empty());
    const std::string id = pack();
    // No answer has been set, so the dialog counts as cancelled. That is a null result, not an
    // error.
    EXPECT_EQ(*api::dispatch("packs:export", Json(id)), Json());
    ASSERT_EQ(ui.asked().size(), 1u);
    const api::FileDialogRequest asked = ui.asked()[0];
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.title, "Экспорт сборки");
    EXPECT_EQ(asked.proposed_name, "My Pack.mrpack");
    EXPECT_EQ(asked.filter_name, "Сборка Modrinth");
    EXPECT_EQ(asked.filter_extension, "mrpack");
    const fs::path target = env.root() / "chosen.mrpack";
    ui.answer(target.string());
    auto summary = api::dispatch("packs:export", Json(id));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_TRUE(fs::exists(target));
}

// A pack created or imported and exported before its first Play has no folder yet: it exports
// its index and an empty mods folder, whether the game folder exists or not.
TEST_F(Export, APackNeverPlayedExportsWhatItHas) {
    Dialogs ui;
    // Creates a pack, exports it through the command and checks the result. An ASSERT in here only
    // leaves the lambda, so the second call still runs.
    auto export_new = [&](const std::string &name) {
        auto id = sources::create_custom_pack(
            Json{{"name", name}, {"minecraft", "1.20.1"}, {"loader", {{"type", "vanilla"}}}});
        EXPECT_TRUE(id);
        // Confirms the starting point; with a folder present the test would prove nothing.
        EXPECT_FALSE(fs::exists(game_dir() / *id));
        const fs::path target = env.root() / (name + ".mrpack");
        ui.answer(target.string());
        auto summary = api::dispatch("packs:export", Json(*id));
        ASSERT_TRUE(summary) << name << ": " << summary.error();
        EXPECT_EQ(*summary, (Json{{"linked", 0}, {"bundled", 0}, {"leftOut", Json::array()}}));
        EXPECT_EQ(
            archive_listing(target),
            (std::vector<std::string>{"modrinth.index.json", "overrides/", "overrides/mods/"}));
        EXPECT_EQ(Json::parse(member(target, "modrinth.index.json"))["name"], name);
    };
    // This has to come before pack(), which creates the game folder as the parent of the pack's
    // own.
    export_new("First");
    pack(); // the game folder now exists, the new pack's folder still does not
    export_new("Second");
}

} // namespace
