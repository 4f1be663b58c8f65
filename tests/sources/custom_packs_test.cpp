// Custom and imported packs: ids, records, the two page commands, archive import and removal.
#include <unistd.h>

#include <set>
#include <thread>

#include "api/dispatch.h"
#include "sources/custom_packs.h"
#include "sources_fixture.h"

namespace {

using namespace srctest;

// Returns the list by value, so it stays usable after the guard is released. It takes the store
// lock itself, which is why the tests call it before they take a guard of their own.
Json stored(const std::string &key) {
    auto guard = store::lock();
    return util::list(guard.doc(), key);
}

// Gives the names in stored order, for checks on the order of keys in a record.
std::vector<std::string> keys(const Json &object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

using CustomPacks = SourcesTest;

TEST(PackIds, PureFunctionOfProcessAndTime) {
    // Process id 1 is rotated left by 13 bits and gives 0x00002000. Written from the lowest byte
    // up, that is 00 20 00 00.
    EXPECT_EQ(sources::pack_id_from("my", 1, 0), "my-00200000");
    // Only the low 32 bits of the time count; the bytes go least significant first.
    EXPECT_EQ(sources::pack_id_from("my", 1, 0x100000005ull), "my-05200000");
    // The top bits of the process id come round to the bottom.
    EXPECT_EQ(sources::pack_id_from("file", 0x80000000u, 0), "file-00100000");
    // A zero process id contributes nothing, so only the reversed bytes of the time are left.
    EXPECT_EQ(sources::pack_id_from("my", 0, 0xA1B2C3D4ull), "my-d4c3b2a1");
}

// Takes every id that this process could get during the next three seconds, so make_pack_id, which
// starts from the clock, begins on a taken one and has to move on.
TEST_F(CustomPacks, IdIsBumpedPastRecordsReservationsAndFolders) {
    const auto pid = static_cast<uint32_t>(::getpid());
    const uint64_t now = store::now_ms();
    Json doc = {{"customPacks", Json::array()}, {"importedPacks", Json::array()}};
    std::set<std::string> taken;
    const fs::path game = env.root() / "game";
    fs::create_directories(game);
    for (uint64_t ms = now; ms < now + 3000; ++ms) {
        std::string id = sources::pack_id_from("my", pid, ms);
        taken.insert(id);
        // The ids are spread over the three places that can hold one, so skipping the check of any
        // of them would let a taken id through.
        switch (ms % 3) {
        case 0:
            doc["customPacks"].push_back({{"id", id}});
            break;
        case 1:
            doc["importedPacks"].push_back({{"id", id}});
            break;
        default:
            fs::create_directory(game / id);
        }
    }
    std::string first = sources::make_pack_id(doc, game, "my", true);
    EXPECT_FALSE(taken.count(first)) << first;
    // A reserved id is not handed out again until it is released.
    std::string second = sources::make_pack_id(doc, game, "my", true);
    // Neither the document nor the game folder has changed since the first call, so it is the
    // reservation that keeps the second id apart.
    EXPECT_NE(first, second);
    EXPECT_FALSE(taken.count(second));
    // Reservations are kept outside the document passed in, so they would outlast this test if
    // they were not released.
    sources::release_pack_id(first);
    sources::release_pack_id(second);
}

// The name is trimmed before it is checked, so blanks alone are refused just like a missing name.
// For the Minecraft version, missing, null and empty all give the same message.
TEST_F(CustomPacks, CreateChecksTrimsAndStoresInKeyOrder) {
    for (const char *bad :
         {R"({"name": "   ", "minecraft": "1.20.1"})", R"({"minecraft": "1.20.1"})"}) {
        auto r = sources::create_custom_pack(Json::parse(bad));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Введите название сборки");
    }
    for (const char *bad : {R"({"name": "Моя"})", R"({"name": "Моя", "minecraft": null})",
                            R"({"name": "Моя", "minecraft": ""})"}) {
        auto r = sources::create_custom_pack(Json::parse(bad));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Выберите версию Minecraft");
    }
    // The refused calls above must not have left half-made records behind.
    EXPECT_TRUE(stored("customPacks").empty());

    // This one goes through the page command, the next calls the function directly. A null
    // "portedFrom" is treated as absent.
    auto plain = api::dispatch("packs:create", Json::parse(R"({"name": "  Моя сборка \t",
        "minecraft": "1.20.1", "portedFrom": null})"));
    ASSERT_TRUE(plain) << plain.error();
    // A name given as a number is accepted and stored as the text "42".
    auto ported = sources::create_custom_pack(Json::parse(R"({"name": 42, "minecraft": "1.12.2",
        "loader": {"type": "forge", "version": "14.23.5"}, "portedFrom": {"launcher": "prism"}})"));
    ASSERT_TRUE(ported);
    Json records = stored("customPacks");
    ASSERT_EQ(records.size(), 2u);
    const Json &a = records[0];
    EXPECT_EQ(a["id"], *plain);
    EXPECT_EQ(a["name"], "Моя сборка");
    // A missing loader is stored as an explicit null, so the key is there in both records, whereas
    // "portedFrom" appears only when it has a value.
    EXPECT_TRUE(a["loader"].is_null());
    EXPECT_EQ(keys(a),
              (std::vector<std::string>{"id", "name", "minecraft", "loader", "createdAt"}));
    EXPECT_TRUE(a["createdAt"].is_number_unsigned());
    const Json &b = records[1];
    EXPECT_EQ(b["name"], "42");
    EXPECT_EQ(keys(b), (std::vector<std::string>{"id", "name", "minecraft", "loader", "createdAt",
                                                 "portedFrom"}));
    EXPECT_EQ(b["loader"]["type"], "forge");
    EXPECT_EQ(b["portedFrom"]["launcher"], "prism");
    const std::string plain_id = plain->get<std::string>();
    EXPECT_EQ(plain_id.substr(0, 3), "my-");
    // Three characters of "my-" and eight hexadecimal digits make eleven.
    EXPECT_EQ(plain_id.size(), 11u);

    // The list sees the new pack at once.
    bool listed = false;
    for (const Json &entry : sources::load_pack_list(false))
        listed = listed || entry.value("id", "") == *plain;
    EXPECT_TRUE(listed);
}

TEST_F(CustomPacks, HundredCreatesFromEightThreadsGetDistinctIds) {
    std::mutex mu;
    std::vector<std::string> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The threads share out the numbers in steps of eight: threads 0 to 3 make 13 packs
            // each and threads 4 to 7 make 12, which is 100 in all.
            for (int i = t; i < 100; i += 8) {
                auto id = sources::create_custom_pack(
                    Json{{"name", "Сборка " + std::to_string(i)}, {"minecraft", "1.20.1"}});
                // The lock covers only the result vector. The pack is created before it is taken,
                // so the creates can really overlap.
                std::lock_guard lk(mu);
                // Failures are kept as text, so they show up in the comparison with the stored ids
                // and do not vanish.
                ids.push_back(id ? *id : "error: " + id.error());
            }
        });
    for (auto &t : threads)
        t.join();
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(distinct.size(), 100u);
    Json records = stored("customPacks");
    ASSERT_EQ(records.size(), 100u);
    std::set<std::string> recorded;
    for (const Json &r : records)
        recorded.insert(r["id"].get<std::string>());
    // Equal sets mean that no create overwrote another one's record and that each caller was told
    // the id that was stored.
    EXPECT_EQ(recorded, distinct);
}

// Every source other than "modrinth" gets the "cf-" prefix, even one that is not text and is
// stored as "". The id keeps the text it was given, but curseforgeId must be a number: "abc" and a
// value too large for 64 bits are both stored as 0. Importing a project again returns the same id
// and adds nothing.
TEST_F(CustomPacks, OnlineImportOneRecordPerProject) {
    struct Case {
        const char *args;
        const char *answer;
        const char *record; // "" when nothing is stored
    } cases[] = {
        {R"({"source": "modrinth", "id": "AANobbMI"})", "mr-AANobbMI",
         R"({"id":"mr-AANobbMI","source":"modrinth","modrinthId":"AANobbMI"})"},
        {R"({"source": "modrinth", "id": "AANobbMI"})", "mr-AANobbMI", ""},
        {R"({"source": "curseforge", "id": 123})", "cf-123",
         R"({"id":"cf-123","source":"curseforge","curseforgeId":123})"},
        {R"({"source": "curseforge", "id": "abc"})", "cf-abc",
         R"({"id":"cf-abc","source":"curseforge","curseforgeId":0})"},
        {R"({"source": "other", "id": "99999999999999999999"})", "cf-99999999999999999999",
         R"({"id":"cf-99999999999999999999","source":"other","curseforgeId":0})"},
        {R"({"source": 5, "id": "7"})", "cf-7", R"({"id":"cf-7","source":"","curseforgeId":7})"},
    };
    // Carries over from case to case, because the store is not cleared between them and a repeat
    // must leave the count unchanged.
    size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        auto r = api::dispatch("packs:import", Json::parse(c.args));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.answer);
        Json records = stored("importedPacks");
        if (*c.record)
            ++expected;
        ASSERT_EQ(records.size(), expected);
        if (*c.record) {
            // New records go to the end of the list, so the last one belongs to this case.
            EXPECT_EQ(records.back().dump(), c.record);
        }
    }
}

TEST_F(CustomPacks, OnlineImportRefusesIdsThatCannotNameAFolder) {
    for (const char *args :
         {R"({"source": "modrinth", "id": ""})", R"({"source": "modrinth"})",
          R"({"source": "modrinth", "id": "../../x"})", R"({"source": "curseforge", "id": "1/2"})",
          R"({"source": "modrinth", "id": "a\u0000b"})", R"({"source": "modrinth", "id": "x y"})",
          R"({"source": "curseforge", "id": "+77"})"}) {
        SCOPED_TRACE(args);
        auto r = api::dispatch("packs:import", Json::parse(args));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Неверный идентификатор сборки");
    }
    EXPECT_TRUE(stored("importedPacks").empty());
}

// Eighty calls race for one project. Looking for the record and adding it must happen under one
// hold of the lock; otherwise two threads could both find nothing and both add it.
TEST_F(CustomPacks, ConcurrentImportsOfOneProjectAddOneRecord) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10; ++i)
                (void)sources::import_online_pack("modrinth", Json("same")); // always succeeds
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(stored("importedPacks").size(), 1u);
}

TEST_F(CustomPacks, ArchiveImportCopiesAndRemovalDeletesTheCopyOnly) {
    const fs::path game = env.root() / "game";
    store::set_settings(Json{{"gameDir", game.string()}});
    const fs::path source = env.root() / "picked" / "pack.mrpack";
    testkit::write_all(source, "archive bytes");

    auto id = sources::import_pack_archive(source, "Импорт", "1.0", "mrpack");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->substr(0, 5), "file-");
    // The copy is named after the new pack id and lies under the game folder that is set at the
    // time of the import.
    const fs::path copy = game / ".cache" / "files" / (*id + ".mrpack");
    EXPECT_EQ(testkit::read_all(copy), "archive bytes");
    EXPECT_EQ(testkit::read_all(source), "archive bytes"); // copied, not moved
    // Nothing but the copy is left in the cache folder (no temporary folder).
    EXPECT_EQ(testkit::tree_snapshot(game / ".cache" / "files").size(), 1u);
    Json records = stored("importedPacks");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(keys(records[0]),
              (std::vector<std::string>{"id", "source", "format", "file", "name", "version"}));
    EXPECT_EQ(records[0]["file"], copy.string());

    // The extension follows the format and not the picked file: the same pack.mrpack imported as
    // curseforge is stored as .zip.
    auto zip = sources::import_pack_archive(source, "Другой", "2", "curseforge");
    ASSERT_TRUE(zip);
    EXPECT_TRUE(fs::exists(game / ".cache" / "files" / (*zip + ".zip")));

    // A missing or non-regular source stores nothing and leaves nothing.
    for (const fs::path &bad : {env.root() / "nope.zip", env.root() / "picked"}) {
        auto r = sources::import_pack_archive(bad, "x", "1", "mrpack");
        EXPECT_FALSE(r);
    }
    EXPECT_EQ(stored("importedPacks").size(), 2u);
    EXPECT_EQ(testkit::tree_snapshot(game / ".cache" / "files").size(), 2u);

    // Gives the pack an entry in three other parts of the store. Removal has to clear it from
    // "installed" and "userMods" but keep its playtime, and must leave the unrelated "other"
    // alone.
    put_store("installed", Json{{*id, {{"version", "1.0"}}}, {"other", 1}});
    put_store("userMods", Json{{*id, Json::array()}});
    put_store("playtime", Json{{*id, 1000}});
    sources::remove_pack(*id);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(stored("importedPacks").size(), 1u);
    auto guard = store::lock();
    EXPECT_EQ(guard.doc()["installed"].dump(), R"({"other":1})");
    EXPECT_EQ(guard.doc()["userMods"].dump(), "{}");
    EXPECT_EQ(guard.doc()["playtime"][*id], 1000);
}

TEST_F(CustomPacks, RemovalNeverDeletesOutsideTheCacheCopies) {
    const fs::path game = env.root() / "game";
    store::set_settings(Json{{"gameDir", game.string()}});
    const fs::path precious = env.root() / "precious.zip";
    testkit::write_all(precious, "keep me");
    // The record points at a file outside any cache folder. Removing the pack must drop the record
    // and still leave that file alone.
    put_store("importedPacks",
              Json::array({{{"id", "file-1"}, {"source", "file"}, {"file", precious.string()}}}));
    put_store("customPacks", Json::array({{{"id", "my-1"}}, {{"id", "my-2"}}}));
    put_store("installed", Json{{"ghost", 1}});
    // A value of the wrong type must not stop the removal, and it is left as it was.
    put_store("userMods", "not an object");
    sources::remove_pack("file-1");
    EXPECT_EQ(testkit::read_all(precious), "keep me");
    sources::remove_pack("my-1");
    sources::remove_pack("ghost"); // no record: still drops its installed entry
    auto guard = store::lock();
    EXPECT_EQ(util::list(guard.doc(), "importedPacks").size(), 0u);
    EXPECT_EQ(guard.doc()["customPacks"].dump(), R"([{"id":"my-2"}])");
    EXPECT_EQ(guard.doc()["installed"].dump(), "{}");
    EXPECT_EQ(guard.doc()["userMods"], "not an object");
}

// The copy stays where it was made when the game folder setting changes later: removal deletes
// a record's `{id}.mrpack` or `{id}.zip` directly in any `.cache/files` folder, nothing else.
TEST_F(CustomPacks, RemovalDeletesTheCopyInTheCacheItWasMadeIn) {
    // The setting names a different folder from the one that holds the copies, so the place has to
    // be judged from the record's own path.
    store::set_settings(Json{{"gameDir", (env.root() / "new-game").string()}});
    const fs::path old = env.root() / "old-game";
    const fs::path precious = env.root() / "precious.zip";
    struct Case {
        fs::path file;
        bool link = false; // a link to `precious` stands there
        bool removed;
    } cases[] = {
        {old / ".cache/files/file-1.zip", false, true},
        {old / ".cache/files/file-1.mrpack", false, true},
        {old / ".cache/files/file-1.zip", true, true}, // the link itself goes
        {old / ".cache/files/other.zip", false, false},
        {old / ".cache/files/file-1.zip.bak", false, false},
        {old / ".cache/files/sub/file-1.zip", false, false},
        {old / "cache/files/file-1.zip", false, false},
        {old / ".cache/file-1.zip", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.string() + (c.link ? " (link)" : ""));
        // Written anew in each round, so damage done in one case does not carry over into the
        // next.
        testkit::write_all(precious, "keep me");
        fs::create_directories(c.file.parent_path());
        if (c.link)
            fs::create_symlink(precious, c.file);
        else
            testkit::write_all(c.file, "copy");
        put_store("importedPacks",
                  Json::array({{{"id", "file-1"}, {"source", "file"}, {"file", c.file.string()}}}));
        sources::remove_pack("file-1");
        // symlink_status looks at the link itself and does not follow it, so a link left behind
        // would be noticed even if its target were gone.
        EXPECT_EQ(fs::exists(fs::symlink_status(c.file)), !c.removed);
        EXPECT_EQ(testkit::read_all(precious), "keep me");
        // The record goes in every case, whether or not its file was one that may be deleted.
        EXPECT_TRUE(stored("importedPacks").empty());
        // Clears what a case was meant to leave behind; it does nothing if the file is already
        // gone. Several cases use the same path, and create_symlink fails when something already
        // stands there.
        fs::remove(c.file);
    }
}

} // namespace
