/*
 * Runs the archive helpers, the command runner and the prefix sanitizer on real files, with the
 * system bsdtar doing the packing. The archive tests build a tree or a zip in a temporary folder,
 * pass it to a create, list, extract or read function, and compare names, bytes and error text
 * with what went in. PackFolder supplies the usual export tree, and list_archive asks bsdtar
 * directly, so that a created archive is not judged by the project's own listing. Tests share no
 * state except the peak memory of the process, which is why the memory test runs in a process of
 * its own.
 */
#include "packs/tool.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>

#include "support/fresh_process.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"

namespace {

namespace fs = std::filesystem;

// The script is one argument of "sh -c", so the shell alone interprets it. A doubled backslash in
// the C++ text reaches the script as one, and printf there turns it into the control character.
platform::Command sh(const std::string &script) {
    return platform::Command{
        .program = "/bin/sh", .args = {"-c", script}, .cwd = {}, .hidden = true};
}

// Entry names of an archive as bsdtar itself lists them, sorted.
std::vector<std::string> list_archive(const fs::path &archive) {
    // Started through run_process rather than tar_list, so a mistake in the project's own listing
    // cannot hide one in the archive.
    auto r = platform::run_process(platform::Command{.program = packs::tar_path(),
                                                     .args = {"-tf", archive.string()},
                                                     .cwd = {},
                                                     .hidden = true});
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. The code
    // therefore goes on after a failed start, and the next lines must not touch the missing
    // result.
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : r.error());
    std::vector<std::string> names;
    std::istringstream lines(r.ok() ? r->out : "");
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    // A folder is packed in the order the file system returns its entries, which is not fixed.
    // Byte order puts "-" before letters, so "overrides/-dash/" comes ahead of "overrides/config/"
    // in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The high-water mark of this process, in KiB on Linux. It does not fall when memory is freed, so
// only a difference between two calls says anything, and only if nothing earlier reached a higher
// peak.
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The leading signature bytes. A file shorter than four bytes gives what it has, and an empty one
// gives an empty string, so the comparison fails without throwing.
std::string file_format(const fs::path &archive) {
    auto bytes = testkit::read_all(archive);
    return bytes.substr(0, 4);
}

TEST(RunHidden, ExitCodeDecidesAndStderrIsTheMessage) {
    // Text on stderr does not make a failure: with exit code 0 a warning there is ignored.
    EXPECT_TRUE(packs::run_hidden(sh("echo noise; echo warning >&2; exit 0")).ok());

    // Blanks are trimmed from both ends of stderr and kept inside: "  \n bad thing \t\n" becomes
    // "bad thing". The word sent to stdout must not appear in the message.
    auto failed = packs::run_hidden(sh("echo out; printf '  \\n bad thing \\t\\n' >&2; exit 1"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "bad thing");

    // A failure may carry an empty message, so callers have to test ok() and not whether the error
    // has text.
    auto blank = packs::run_hidden(sh("printf ' \\n\\t ' >&2; exit 2"));
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "");

    // Octal 377 is the byte FF, which is never valid in UTF-8. It comes back as U+FFFD, the bytes
    // EF BF BD, so the message stays valid text.
    auto invalid = packs::run_hidden(sh("printf 'a\\377b' >&2; exit 1"));
    ASSERT_FALSE(invalid.ok());
    // The literal is split because a hex escape takes as many hex digits as follow it, and "b" is
    // one.
    EXPECT_EQ(invalid.error(), "a\xEF\xBF\xBD"
                               "b");

    // Valid text of several bytes per letter must pass unchanged through the same repair.
    auto cyrillic = packs::run_hidden(sh("printf 'нет места\\n' >&2; exit 1"));
    ASSERT_FALSE(cyrillic.ok());
    EXPECT_EQ(cyrillic.error(), "нет места");
}

TEST(RunHidden, StartFailureIsTheSystemErrorText) {
    // The program cannot be started, so there is no exit code and no stderr; the error has to come
    // from the system call instead.
    auto r = packs::run_hidden(platform::Command{
        .program = "/nonexistent/zelto-helper", .args = {}, .cwd = {}, .hidden = true});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(ArchiveTool, IsTheSystemBsdtar) {
    EXPECT_EQ(packs::tar_path(), fs::path("/usr/bin/bsdtar"));
    EXPECT_TRUE(fs::exists(packs::tar_path()));
}

// A pack folder as the export builds it, with the real index of a published pack.
struct PackFolder {
    // Declaration order matters: folder is built from env, and index is read before the
    // constructor body writes it to disk.
    testkit::TempEnv env;
    fs::path folder = env.tmp() / "pack";
    std::string index = testkit::read_all(testkit::fixture("modrinth.index_128mbpack.json"));

    PackFolder() {
        testkit::write_all(folder / "modrinth.index.json", index);
        testkit::write_all(folder / "overrides/config/options.txt", "fov:90\n");
        // A folder name starting with a dash checks that such names survive packing, listing and
        // reading.
        testkit::write_all(folder / "overrides/-dash/file.txt", "dash\n");
        testkit::write_all(folder / "stray.txt", "not exported\n");
    }
};

TEST(ArchiveTool, MrpackHoldsExactlyIndexAndOverrides) {
    PackFolder p;
    // With an empty index the comparison at the end of the test would prove very little.
    ASSERT_FALSE(p.index.empty());
    auto target = p.env.tmp() / "out.mrpack";
    auto st = packs::tar_create_mrpack(target, p.folder);
    ASSERT_TRUE(st.ok()) << st.error();
    // These four bytes are the signature of a zip's first local file header: an .mrpack is a plain
    // zip under another extension.
    EXPECT_EQ(file_format(target), "PK\x03\x04");
    // Plain names: no "./" prefix stored, nothing beside the two entries.
    EXPECT_EQ(list_archive(target),
              (std::vector<std::string>{"modrinth.index.json", "overrides/", "overrides/-dash/",
                                        "overrides/-dash/file.txt", "overrides/config/",
                                        "overrides/config/options.txt"}));
    // The index must come back byte for byte, not merely as equivalent JSON.
    auto back = packs::tar_read_member(target, "modrinth.index.json");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p.index);
}

// The index alone is not enough for a pack: the missing overrides folder makes the run fail, and
// the message has to name it.
TEST(ArchiveTool, MrpackWithoutOverridesFails) {
    testkit::TempEnv env;
    testkit::write_all(env.tmp() / "pack/modrinth.index.json", "{}");
    auto st = packs::tar_create_mrpack(env.tmp() / "out.mrpack", env.tmp() / "pack");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("overrides"), std::string::npos) << st.error();
}

TEST(ArchiveTool, ReadMember) {
    PackFolder p;
    auto zip = p.env.tmp() / "pack.zip";
    ASSERT_TRUE(packs::tar_create_mrpack(zip, p.folder).ok());

    EXPECT_EQ(packs::tar_read_member(zip, "overrides/config/options.txt"), "fov:90\n");
    // Members are stored without "./", yet a request that has the prefix still finds them.
    EXPECT_EQ(packs::tar_read_member(zip, "./overrides/config/options.txt"), "fov:90\n");
    EXPECT_EQ(packs::tar_read_member(zip, "overrides/-dash/file.txt"), "dash\n");
    // An absent member, an absent archive and a file that is no archive give the same nullopt. A
    // caller cannot tell these cases apart from the result.
    EXPECT_EQ(packs::tar_read_member(zip, "manifest.json"), std::nullopt);
    EXPECT_EQ(packs::tar_read_member(p.env.tmp() / "missing.zip", "modrinth.index.json"),
              std::nullopt);
    // A file that is no archive at all.
    EXPECT_EQ(packs::tar_read_member(p.folder / "stray.txt", "stray.txt"), std::nullopt);
}

TEST(ArchiveTool, ReadMemberOfEmptyFileIsNothing) {
    testkit::TempEnv env;
    testkit::write_all(env.tmp() / "src/empty.json", "");
    auto zip = env.tmp() / "e.zip";
    ASSERT_TRUE(packs::tar_create_zip(zip, env.tmp() / "src", "empty.json").ok());
    // A member that exists but holds no bytes reads as nullopt too, never as an empty string. Code
    // that gets a value can rely on it having content.
    EXPECT_EQ(packs::tar_read_member(zip, "empty.json"), std::nullopt);
}

// A member read stops at the cap: a small archive may hold an index of hundreds of megabytes
// that would otherwise all be held in memory (and again at every pack list).
TEST(ArchiveTool, ReadMemberStopsAtTheCap) {
    testkit::TempEnv env;
    // The cap is inclusive: a member of exactly this size is read whole, and one byte more gives
    // nothing, not a shortened text.
    const size_t cap = packs::kMaxMemberBytes;
    struct Case {
        size_t size;
        bool read;
    } cases[] = {{cap, true}, {cap + 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path zip = env.tmp() / ("m" + std::to_string(c.size) + ".zip");
        ASSERT_EQ(testkit::make_zip(
                      zip, {{.name = "modrinth.index.json", .bytes = std::string(c.size, ' ')}}),
                  "");
        bool too_big = false;
        // The flag separates the two reasons for nullopt that matter here: it is true for a member
        // over the cap and false after a successful read.
        auto text = packs::tar_read_member(zip, "modrinth.index.json", &too_big);
        EXPECT_EQ(text.has_value(), c.read);
        EXPECT_EQ(too_big, !c.read);
        if (text) {
            EXPECT_EQ(text->size(), c.size);
        }
    }
}

// The memory that costs, in a process of its own (the peak is per process): a 256 MiB member
// may raise it by little more than the cap.
TEST(ArchiveTool, AHugeMemberCostsNoMoreMemoryThanTheCap) {
    // Earlier tests in the same process could already have pushed the peak above anything this
    // read needs. The growth would then measure as zero even if the whole member were held in
    // memory.
    testkit::in_fresh_process([] {
        testkit::TempEnv env;
        const fs::path src = env.tmp() / "src";
        fs::create_directories(src);
        // A file of zeros that takes no disk space and no memory here.
        testkit::write_all(src / "modrinth.index.json", "");
        fs::resize_file(src / "modrinth.index.json", size_t{256} << 20);
        const fs::path zip = env.tmp() / "huge.mrpack";
        ASSERT_TRUE(packs::tar_create_zip(zip, src, "modrinth.index.json").ok());
        // Under 1 MiB on disk for 256 MiB of content, so a check of the archive's own size would
        // not catch this member.
        EXPECT_LT(fs::file_size(zip), size_t{1} << 20);
        // Sampled after the zip is made, so the cost of packing is not counted. RUSAGE_SELF also
        // leaves out bsdtar, which is a child process.
        const long before = peak_rss_kib();
        bool too_big = false;
        EXPECT_EQ(packs::tar_read_member(zip, "modrinth.index.json", &too_big), std::nullopt);
        EXPECT_TRUE(too_big);
        // KiB to MiB, rounded down: a growth of 40000 KiB counts as 39.
        const long grown_mib = (peak_rss_kib() - before) >> 10;
        std::fprintf(stderr, "peak memory grew by %ld MiB\n", grown_mib);
        // Holding the member whole would add at least 256 MiB. The limit leaves room above the cap
        // for buffers, so a much larger kMaxMemberBytes would need a new limit here.
        EXPECT_LT(grown_mib, 64);
    });
}

// "-xf" without names: the whole tree lands under the existing folder.
TEST(ArchiveTool, ExtractAll) {
    PackFolder p;
    auto zip = p.env.tmp() / "pack.zip";
    ASSERT_TRUE(packs::tar_create_mrpack(zip, p.folder).ok());
    auto out = p.env.tmp() / "out";
    fs::create_directories(out);
    auto st = packs::tar_extract(zip, out);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(testkit::read_all(out / "modrinth.index.json"), p.index);
    EXPECT_EQ(testkit::read_all(out / "overrides/config/options.txt"), "fov:90\n");
    EXPECT_EQ(testkit::read_all(out / "overrides/-dash/file.txt"), "dash\n");
    // This file lay beside the overrides in the source folder and was left out when the pack was
    // made, so extraction has nothing to bring back.
    EXPECT_FALSE(fs::exists(out / "stray.txt"));
}

TEST(ArchiveTool, ExtractSelectedMembers) {
    PackFolder p;
    auto zip = p.env.tmp() / "pack.zip";
    ASSERT_TRUE(packs::tar_create_mrpack(zip, p.folder).ok());
    auto out = p.env.tmp() / "out";
    fs::create_directories(out);
    // A folder name selects the whole tree below it: "overrides/-dash" brings file.txt along,
    // while its sibling config stays out.
    auto st = packs::tar_extract(zip, out, {"modrinth.index.json", "overrides/-dash"});
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(testkit::read_all(out / "modrinth.index.json"), p.index);
    EXPECT_EQ(testkit::read_all(out / "overrides/-dash/file.txt"), "dash\n");
    EXPECT_FALSE(fs::exists(out / "overrides/config"));
}

TEST(ArchiveTool, ExtractFailures) {
    PackFolder p;
    auto zip = p.env.tmp() / "pack.zip";
    ASSERT_TRUE(packs::tar_create_mrpack(zip, p.folder).ok());
    auto out = p.env.tmp() / "out";
    fs::create_directories(out);

    // A requested name that the archive lacks is a failure that names the member, not a silent
    // success with nothing extracted.
    auto missing_member = packs::tar_extract(zip, out, {"version.json"});
    ASSERT_FALSE(missing_member.ok());
    EXPECT_NE(missing_member.error().find("version.json"), std::string::npos);

    auto missing_archive = packs::tar_extract(p.env.tmp() / "nope.zip", out);
    ASSERT_FALSE(missing_archive.ok());
    EXPECT_FALSE(missing_archive.error().empty());

    // The target folder must exist beforehand; extraction does not create it.
    auto missing_folder = packs::tar_extract(zip, p.env.tmp() / "no-folder");
    ASSERT_FALSE(missing_folder.ok());
    EXPECT_FALSE(missing_folder.error().empty());
}

// Excluded prefixes are prefixes of the whole name: not patterns, and not matched deeper down.
TEST(ArchiveTool, ListAndExtractLeaveOutExcludedPrefixes) {
    testkit::TempEnv env;
    auto jar = env.tmp() / "natives.jar";
    // make_zip returns an empty string on success. The names come in pairs that tell the rules
    // apart: META-INF at the top and deeper down, "lib" as a folder and as the start of a file
    // name, and a literal star beside a name that a pattern "a*b" would match.
    ASSERT_EQ(testkit::make_zip(jar, {{.name = "META-INF/MANIFEST.MF", .bytes = "m"},
                                      {.name = "x/META-INF/a.so", .bytes = "a"},
                                      {.name = "libfoo.so", .bytes = "f"},
                                      {.name = "lib/z.so", .bytes = "z"},
                                      {.name = "a*b.so", .bytes = "star"},
                                      {.name = "aXb.so", .bytes = "x"}}),
              "");
    struct Case {
        std::vector<std::string> prefixes;
        std::vector<std::string> listed;
    };
    // The expected names stand in archive order, since tar_list's result is compared without
    // sorting. "lib" drops both libfoo.so and lib/z.so, because a prefix need not end at a slash;
    // "a*" drops a*b.so and keeps aXb.so.
    const Case cases[] = {
        {{},
         {"META-INF/MANIFEST.MF", "x/META-INF/a.so", "libfoo.so", "lib/z.so", "a*b.so", "aXb.so"}},
        {{"META-INF/"}, {"x/META-INF/a.so", "libfoo.so", "lib/z.so", "a*b.so", "aXb.so"}},
        {{"lib"}, {"META-INF/MANIFEST.MF", "x/META-INF/a.so", "a*b.so", "aXb.so"}},
        {{"a*", "META-INF/"}, {"x/META-INF/a.so", "libfoo.so", "lib/z.so", "aXb.so"}},
    };
    for (auto &c : cases) {
        auto listed = packs::tar_list(jar, c.prefixes);
        ASSERT_TRUE(listed.ok()) << listed.error();
        EXPECT_EQ(*listed, c.listed);
    }

    auto out = env.tmp() / "out";
    fs::create_directories(out);
    auto st = packs::tar_extract_except(jar, out, {"META-INF/", "a*"});
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_FALSE(fs::exists(out / "META-INF"));
    EXPECT_FALSE(fs::exists(out / "a*b.so"));
    EXPECT_EQ(testkit::read_all(out / "x/META-INF/a.so"), "a");
    EXPECT_EQ(testkit::read_all(out / "aXb.so"), "x");

    // An archive that cannot be opened is an error, so it is not mistaken for one with no entries.
    auto missing = packs::tar_list(env.tmp() / "nope.jar", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().empty());
}

// The tool never writes outside the folder: ".." members are refused (a failure), a link member
// is written as a link and never followed by a later member.
TEST(ArchiveTool, ExtractKeepsMembersInsideTheFolder) {
    testkit::TempEnv env;
    auto jar = env.tmp() / "evil.jar";
    // Order matters here. ok.so comes after the refused "../x.so" and so shows that extraction
    // goes on; the link "dir" comes before "dir/y.so", which would land in the temporary folder if
    // the link were followed.
    ASSERT_EQ(testkit::make_zip(jar, {{.name = "../x.so", .bytes = "outside"},
                                      {.name = "ok.so", .bytes = "ok"},
                                      {.name = "dir", .link_to = env.tmp().string()},
                                      {.name = "dir/y.so", .bytes = "through"}}),
              "");
    auto out = env.tmp() / "deep/out";
    fs::create_directories(out);
    auto st = packs::tar_extract_except(jar, out, {});
    // The status is a failure although ok.so has been written, so after an error the folder may
    // hold part of the archive.
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find(".."), std::string::npos) << st.error();
    EXPECT_FALSE(fs::exists(env.tmp() / "deep/x.so"));
    EXPECT_FALSE(fs::exists(env.tmp() / "y.so"));
    EXPECT_EQ(testkit::read_all(out / "ok.so"), "ok");
}

// A world backup: one folder with its whole tree, under its own relative name.
TEST(ArchiveTool, CreateZipOfOneFolderAndReadItBack) {
    testkit::TempEnv env;
    auto saves = env.tmp() / "game/saves";
    // The explicit length keeps the zero byte: four header bytes and "binary" make 10. Built from
    // the bare literal, the string would end after three bytes.
    testkit::write_all(saves / "World 1/level.dat", std::string("\x1f\x8b\x08\0binary", 10));
    testkit::write_all(saves / "World 1/region/r.0.0.mca", std::string(100000, 'r'));
    testkit::write_all(saves / "Other/level.dat", "other");
    auto zip = env.tmp() / "backup.zip";

    auto st = packs::tar_create_zip(zip, saves, "World 1");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(file_format(zip), "PK\x03\x04");
    // Names are relative to the saves folder and keep the space, and the sibling world "Other" is
    // absent.
    EXPECT_EQ(list_archive(zip),
              (std::vector<std::string>{"World 1/", "World 1/level.dat", "World 1/region/",
                                        "World 1/region/r.0.0.mca"}));

    auto out = env.tmp() / "restore";
    fs::create_directories(out);
    ASSERT_TRUE(packs::tar_extract(zip, out).ok());
    EXPECT_EQ(testkit::read_all(out / "World 1/level.dat"),
              std::string("\x1f\x8b\x08\0binary", 10));
    EXPECT_EQ(testkit::read_all(out / "World 1/region/r.0.0.mca"), std::string(100000, 'r'));
}

// The backup road: the world read from an open folder, the zip written into another, and a
// failing run leaves nothing behind.
TEST(ArchiveTool, CreateZipIntoAnOpenFolder) {
    testkit::TempEnv env;
    auto saves = env.tmp() / "game/saves";
    // The world's name begins with a dash, so this way of packing is checked for option-like names
    // as well.
    testkit::write_all(saves / "-w/level.dat", "level");
    testkit::write_all(saves / "-w/region/r.0.0.mca", std::string(100000, 'r'));
    fs::create_directories(env.tmp() / "game/backups");
    auto from = platform::Folder::open(saves);
    auto into = platform::Folder::open(env.tmp() / "game/backups");
    ASSERT_TRUE(from.ok() && into.ok());

    auto st = packs::tar_create_zip_into(*from, "-w", *into, "b.zip");
    ASSERT_TRUE(st.ok()) << st.error();
    const fs::path zip = env.tmp() / "game/backups/b.zip";
    EXPECT_EQ(file_format(zip), "PK\x03\x04");
    EXPECT_EQ(list_archive(zip), (std::vector<std::string>{"-w/", "-w/level.dat", "-w/region/",
                                                           "-w/region/r.0.0.mca"}));
    EXPECT_EQ(packs::tar_read_member(zip, "-w/region/r.0.0.mca"), std::string(100000, 'r'));

    // The entry to pack does not exist; the error names it, and the count below shows that neither
    // c.zip nor a partial file joined b.zip.
    auto missing = packs::tar_create_zip_into(*from, "gone", *into, "c.zip");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("gone"), std::string::npos) << missing.error();
    EXPECT_EQ(
        std::distance(fs::directory_iterator(env.tmp() / "game/backups"), fs::directory_iterator()),
        1);
}

TEST(ArchiveTool, CreateZipOfMissingEntryFails) {
    testkit::TempEnv env;
    fs::create_directories(env.tmp() / "game");
    auto st = packs::tar_create_zip(env.tmp() / "b.zip", env.tmp() / "game", "saves");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("saves"), std::string::npos) << st.error();
}

// Names that look like options stay names: "-P" would otherwise allow absolute paths, "-T"
// would read a list of names from a file.
TEST(ArchiveTool, NamesStartingWithDashAreNotOptions) {
    testkit::TempEnv env;
    auto game = env.tmp() / "game";
    testkit::write_all(game / "-P/level.dat", "world");
    testkit::write_all(game / "--version", "v");
    auto zip = env.tmp() / "dash.zip";

    auto st = packs::tar_create_zip(zip, game, "-P");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(list_archive(zip), (std::vector<std::string>{"-P/", "-P/level.dat"}));
    EXPECT_EQ(packs::tar_read_member(zip, "-P/level.dat"), "world");

    auto zip2 = env.tmp() / "version.zip";
    ASSERT_TRUE(packs::tar_create_zip(zip2, game, "--version").ok());
    // Taken as an option, this name would make the tool print its version instead of packing a
    // file.
    EXPECT_EQ(list_archive(zip2), (std::vector<std::string>{"--version"}));
    EXPECT_EQ(packs::tar_read_member(zip2, "--version"), "v");

    auto out = env.tmp() / "out";
    fs::create_directories(out);
    // The same rule on the extraction side, where the name is given as a member to select.
    auto ex = packs::tar_extract(zip2, out, {"--version"});
    ASSERT_TRUE(ex.ok()) << ex.error();
    EXPECT_EQ(testkit::read_all(out / "--version"), "v");
}

TEST(SanitizePrefix, Table) {
    struct Case {
        // One underscore replaces one character, not one byte: the six Cyrillic letters take 12
        // bytes and give six underscores, and the last sample takes six bytes and gives two. ASCII
        // letters, digits, dots, hyphens and underscores stay.
        std::string in, out;
    } cases[] = {
        {"my pack_v1.2", "my_pack_v1.2"}, {"", ""},     {"a/b\\c:d", "a_b_c_d"},
        {"Сборка-1", "______-1"},         {"ä😀", "__"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(packs::sanitize_prefix(c.in), c.out) << c.in;
}

TEST(SanitizePrefix, KeepsTheFirst80Characters) {
    EXPECT_EQ(packs::sanitize_prefix(std::string(100, 'a')), std::string(80, 'a'));
    EXPECT_EQ(packs::sanitize_prefix(std::string(80, 'b')), std::string(80, 'b'));
    // Characters, not bytes: 79 ASCII then Cyrillic letters of two bytes each.
    std::string mixed = std::string(79, 'x');
    for (int i = 0; i < 10; ++i)
        mixed += "ж";
    // There are 89 characters in 99 bytes. The 80th character is the first Cyrillic letter, which
    // becomes "_"; a cut at 80 bytes would split that letter in half.
    EXPECT_EQ(packs::sanitize_prefix(mixed), std::string(79, 'x') + "_");
    std::string cyr;
    for (int i = 0; i < 100; ++i)
        cyr += "я";
    // 100 letters take 200 bytes. Counting bytes would leave 40 underscores instead of 80.
    EXPECT_EQ(packs::sanitize_prefix(cyr), std::string(80, '_'));
}

} // namespace
