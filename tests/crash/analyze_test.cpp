/*
 * Runs the crash diagnosis on made-up game output and report files, then compares the causes and
 * text it returns. A table of outputs, some with pack settings, goes through crash::analyze, and
 * small builders produce the expected causes as JSON. The parser for one missing dependency is
 * called directly, and a last test gives report files set write times to see which one is picked
 * for a run. The temporary environment has to exist before the store is touched, since settings
 * and instance folders live there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "crash/crash.h"
#include "store/store.h"
#include "support/temp_env.h"

namespace {

using util::Json;
namespace fs = std::filesystem;

// Turning the list into text makes the order of causes and of their fields count, and a failed
// comparison prints readably.
std::string causes_of(const crash::CrashReport &r) {
    Json out = Json::array();
    for (auto &c : r.causes)
        out.push_back(crash::to_json(c));
    return util::dump_compact(out);
}

// The action is the button offered with a cause; null means there is nothing to press.
Json cause(const char *title, const std::string &text, Json action) {
    return Json{{"title", title}, {"text", text}, {"action", std::move(action)}};
}

// The amounts come in as ready text beside the target in megabytes, so the expected rounding is
// spelled out by the case: 8192 goes with "8.0".
Json memory_cause(const char *gib, uint64_t target, const char *target_gib) {
    return cause("Не хватило памяти",
                 std::string("Игре выделено ") + gib + " ГБ, этого мало для сборки.",
                 Json{{"type", "memory"},
                      {"memoryMb", target},
                      {"label", std::string("Выделить ") + target_gib + " ГБ"}});
}

// Shared by the missing dependency causes and the mixin cause, which send the player to the same
// place.
const Json kMods = Json{{"type", "mods"}, {"label", "Открыть моды"}};

// One entry of the loader's dependency list. Several can be joined after the heading to make a
// longer list.
std::string dep_section(const std::string &id, const std::string &by) {
    return "\t- Mod ID: '" + id + "', Requested by: '" + by + "', Expected range: '*'\n";
}

// Causes follow the order of the rules, not of the output: in "memory then driver" the driver line
// comes first in the text, yet the memory cause is expected first.
TEST(CrashRules, EachRuleInTableOrder) {
    const Json driver = cause("Сбой видеодрайвера",
                              "Игра упала внутри драйвера видеокарты. Обновите драйвер с сайта "
                              "NVIDIA, AMD или Intel.",
                              nullptr);
    // Seven entries go in and the expected text names the first six, which fixes the limit on how
    // many are listed.
    std::string seven;
    for (int i = 1; i <= 7; ++i)
        seven += dep_section("dep" + std::to_string(i), "mod" + std::to_string(i));
    // Memory is given in megabytes and shown divided by 1024. The default of 6.0 leads to an offer
    // of 8192. 15000 / 1024 is 14.6 and leads to 16384; at 16384 itself nothing more is offered
    // and the action is null. For mixins the word is sought before the next marker, so a repeated
    // marker with no word between gives no cause.
    struct Case {
        std::string name;
        Json pack; // packSettings overrides
        std::string output;
        Json causes;
    } cases[] = {
        {"clean", nullptr, "[main/INFO]: Stopping!", Json::array()},
        {"heap default", nullptr, "java.lang.OutOfMemoryError: Java heap space",
         Json::array({memory_cause("6.0", 8192, "8.0")})},
        {"heap at the top",
         {{"memoryMb", 16384}},
         "Java heap space",
         Json::array({cause("Не хватило памяти", "Игре выделено 16.0 ГБ, этого мало для сборки.",
                            nullptr)})},
        // 0 starts the game with the default heap, so the diagnosis speaks of that one.
        {"heap zero is the default",
         {{"memoryMb", 0}},
         "Java heap space",
         Json::array({memory_cause("6.0", 8192, "8.0")})},
        {"heap near the top",
         {{"memoryMb", 15000}},
         "Could not reserve enough space",
         Json::array({memory_cause("14.6", 16384, "16.0")})},
        {"java own",
         {{"javaPath", "/opt/jdk8/bin/java"}},
         "UnsupportedClassVersionError: has been compiled by a more recent version of the Java "
         "Runtime",
         Json::array(
             {cause("Не та версия Java",
                    "В настройках указана своя Java (/opt/jdk8/bin/java), сборке нужна "
                    "другая.",
                    Json{{"type", "autoJava"}, {"label", "Скачивать Java автоматически"}})})},
        {"java auto", nullptr, "compiled by a more recent version of the Java Runtime",
         Json::array({cause("Не та версия Java",
                            "Один из модов требует более новую Java, чем эта версия Minecraft.",
                            nullptr)})},
        {"deps", nullptr,
         "Missing or unsupported mandatory dependencies:\n" + dep_section("fabric-api", "mymod"),
         Json::array({cause("Не хватает зависимостей", "fabric-api (нужен для mymod)", kMods)})},
        {"deps six of seven", nullptr, "Missing or unsupported mandatory dependencies:\n" + seven,
         Json::array({cause("Не хватает зависимостей",
                            "dep1 (нужен для mod1), dep2 (нужен для mod2), dep3 (нужен для mod3), "
                            "dep4 (нужен для mod4), dep5 (нужен для mod5), dep6 (нужен для mod6)",
                            kMods)})},
        {"deps broken section skipped", nullptr,
         "Missing or unsupported mandatory dependencies Mod ID: 'x' no requester " +
             dep_section("b", "c"),
         Json::array({cause("Не хватает зависимостей", "b (нужен для c)", kMods)})},
        {"deps none named", nullptr, "Missing or unsupported mandatory dependencies",
         Json::array(
             {cause("Не хватает зависимостей", "Какому-то моду не хватает другого мода.", kMods)})},
        {"duplicates", nullptr, "net.fabricmc.loader.impl.DuplicateModsFoundException",
         Json::array({cause("Мод установлен дважды",
                            "В папке mods лежат две версии одного мода. Удалите лишнюю.",
                            Json{{"type", "folder"}, {"label", "Открыть папку"}})})},
        {"mixin", nullptr, "Mixin apply for mod \n  sodium failed sodium.mixins.json",
         Json::array({cause("Сбой в моде sodium",
                            "Мод несовместим с другим модом или с этой версией. Выключите его во "
                            "вкладке «Моды».",
                            kMods)})},
        {"mixin without a word", nullptr, "Mixin apply for mod    \n", Json::array()},
        {"mixin word before the next marker only", nullptr,
         "Mixin apply for mod  Mixin apply for mod b", Json::array()},
        {"driver", nullptr, "EXCEPTION_ACCESS_VIOLATION\n# C  [atio6axx.dll+0x1]",
         Json::array({driver})},
        {"violation elsewhere", nullptr, "EXCEPTION_ACCESS_VIOLATION in jvm.dll", Json::array()},
        {"memory then driver", nullptr,
         "# C  [nvoglv64.dll+0xdead]\nEXCEPTION_ACCESS_VIOLATION\nOutOfMemoryError",
         Json::array({memory_cause("6.0", 8192, "8.0"), driver})},
        {"case matters", nullptr, "outofmemoryerror java heap Space", Json::array()},
    };
    for (const auto &c : cases) {
        // A fresh environment for each case, followed by a store reset, keeps the settings of one
        // case, such as memoryMb 16384, from reaching the next.
        testkit::TempEnv env;
        store::reset_for_tests();
        // A null entry leaves the pack without saved settings, so the defaults apply.
        if (!c.pack.is_null())
            store::set_pack_settings("p", c.pack);
        auto r = crash::analyze("p", c.output, 0);
        EXPECT_EQ(causes_of(r), util::dump_compact(c.causes)) << c.name;
        EXPECT_FALSE(r.hasReport) << c.name;
        // The text is the report, a line break and then the output. With no report the line break
        // remains at the start.
        EXPECT_EQ(r.text, "\n" + c.output) << c.name;
    }
}

// The argument is what follows the opening quote of a mod id. The id must end at a quote and the
// requester must stand between two; the comma between them may be missing, but "Requested by" has
// to match in letter case. Anything else gives no entry.
TEST(CrashRules, MissingDependencyNeedsIdRequesterAndQuotes) {
    struct Case {
        const char *part;
        std::optional<std::string> entry;
    } cases[] = {
        {"fabric-api', Requested by: 'mymod', x", "fabric-api (нужен для mymod)"},
        {"a' Requested by: 'b'", "a (нужен для b)"},
        {"a, Requested by: 'b'", std::nullopt},
        {"a' requested by 'b'", std::nullopt},
        {"a' Requested by: 'b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(crash::missing_dependency(c.part), c.entry) << c.part;
}

// The time is set after writing, because writing would move it to now. last_write_time works on
// the file clock, hence the conversion from system time.
void write_at(const fs::path &p, const std::string &text, std::chrono::system_clock::time_point t) {
    testkit::write_all(p, text);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

TEST(CrashReportFile, NewestTxtWrittenDuringTheRun) {
    testkit::TempEnv env;
    auto inst = store::instance_dir("p");
    ASSERT_TRUE(inst);
    const fs::path dir = *inst / "crash-reports";
    fs::create_directories(dir);
    using namespace std::chrono;
    // The run starts ten minutes back so that files can be dated up to 20 seconds after it without
    // lying in the future.
    const auto start = system_clock::now() - minutes(10);
    // Cutting to milliseconds loses less than one, which cannot matter as the files are dated
    // whole seconds away from the start.
    const uint64_t start_ms = duration_cast<milliseconds>(start.time_since_epoch()).count();

    write_at(dir / "crash-old.txt", "old", start - seconds(5));
    auto only_old = crash::analyze("p", "out", start_ms);
    EXPECT_FALSE(only_old.hasReport) << "written before the run";
    EXPECT_EQ(only_old.text, "\nout");

    // b and c share the newest time among usable files, and the later name wins. The next two are
    // newer still but do not end in exactly .txt. The first file has text that would trigger the
    // memory rule, so an empty list of causes shows it was not read.
    write_at(dir / "crash-a.txt", "first OutOfMemoryError", start + seconds(1));
    write_at(dir / "crash-b.txt", "second", start + seconds(2));
    write_at(dir / "crash-c.txt", "same time, later name", start + seconds(2));
    write_at(dir / "crash-d.TXT", "upper case", start + seconds(9));
    write_at(dir / "crash-e.txt.gz", "compressed", start + seconds(9));
    fs::create_directories(dir / "folder");
    auto r = crash::analyze("p", "out", start_ms);
    EXPECT_TRUE(r.hasReport);
    EXPECT_EQ(r.text, "same time, later name\nout");
    EXPECT_TRUE(r.causes.empty()) << "rules see the chosen report only";

    // This is now the newest file, but its bytes are not valid UTF-8. The result has no report at
    // all; the search does not fall back to crash-c.txt.
    write_at(dir / "crash-f.txt", "bad \xff utf-8", start + seconds(20));
    auto bad = crash::analyze("p", "out", start_ms);
    EXPECT_FALSE(bad.hasReport);
    EXPECT_EQ(bad.text, "\nout");

    // A pack id that steps out of the folder still gets an answer, just without a report.
    EXPECT_FALSE(crash::analyze("../x", "out", 0).hasReport);
}

} // namespace
