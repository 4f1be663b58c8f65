// The installed-mods commands: the list with owners, updates, switching on and off, removal.
#include <thread>

#include "catalog_fixture.h"

namespace {

using namespace cattest;

class Installed : public CatalogTest {
  protected:
    // The fields stand in the order a stored record has, source, id, name, fileName, dep, so that
    // a record built here can be compared with what a command stored.
    static Json record(const std::string &source, const Json &id, const std::string &name,
                       const std::string &file, bool dep = false) {
        return Json{
            {"source", source}, {"id", id}, {"name", name}, {"fileName", file}, {"dep", dep}};
    }
    // The key is derived from the record itself, so the two cannot disagree. The records go to the
    // pack `fab`.
    static void add(const Json &r) {
        catalog::store_user_mod("fab", catalog::mod_key(util::str(r, "source"), r["id"]), r);
    }
    // A Modrinth project whose release for the pack is the file `name` on the file host.
    void offers(const std::string &id, const std::string &name, const std::string &bytes = "new") {
        // The title is "Mod " plus the id. Calling this again for the same id offers another file
        // from then on, which the tests use to make an update appear.
        modrinth.route("/v2/project/" + id, json_reply(Json{{"title", "Mod " + id}}));
        modrinth.route("/v2/project/" + id + "/version",
                       json_reply(Json::array({Json{
                           {"version_type", "release"},
                           {"files", Json::array({Json{{"filename", name},
                                                       {"url", host_file(name, bytes)}}})}}})));
    }
    // Maps each path under the mods folder to its contents, with "/" standing for a folder.
    // Comparing the whole map also catches leftovers that a check of single files would miss.
    std::map<std::string, std::string> folder() const { return testkit::tree_snapshot(mods_dir()); }
    // `enabled` is a Json so that a test can send something other than a boolean, such as the text
    // "true".
    static Json toggle(const std::string &name, const Json &enabled) {
        return Json{{"packId", "fab"}, {"fileName", name}, {"enabled", enabled}};
    }
};

TEST_F(Installed, ListsModFilesWithTheirOwnersInNameOrder) {
    for (const char *name :
         {"Alpha.JAR.disabled", "readme.txt", "lib.jar", "Beta.jar", "gamma.jar", "x.jar.disabled"})
        put_mod_file(name);
    fs::create_directories(mods_dir() / "Dir.jar");
    // The player's own links: one to a jar is listed like the jar, one that leads nowhere not.
    fs::create_symlink(mods_dir() / "lib.jar", mods_dir() / "link.jar");
    fs::create_symlink(mods_dir() / "gone.jar", mods_dir() / "dangling.jar");
    // The pack's own file is noted as mods/X.JAR while the folder holds x.jar.disabled. The row
    // comes out as the pack's, so the match ignores letter case and the switched-off suffix.
    put_store("installed", Json{{"fab", Json{{"files", Json{{"mods/X.JAR", Json::object()}}}}}});
    // The record says GAMMA.jar and the folder gamma.jar. They belong together, and the row shows
    // the spelling on disk with the name from the record.
    add(record("zelto", "g", "alpha", "GAMMA.jar"));
    add(record("modrinth", "x", "Икс", "x.jar", true));

    // Rows are sorted by `name` without regard to case, not by file name: gamma.jar is called
    // "alpha" and so leads, and the Cyrillic name comes last. Without a record the name is the
    // file name less ".jar", but only in lower case, so Alpha.JAR keeps its ending. x.jar has both
    // owners: the pack is named as owner, while name, source and id still come from the record.
    // readme.txt and the dangling link are left out.
    const Json expected = Json::parse(R"([
      {"fileName":"gamma.jar","enabled":true,"owner":"user","name":"alpha","source":"zelto","id":"g","dep":false},
      {"fileName":"Alpha.JAR","enabled":false,"owner":"other","name":"Alpha.JAR","source":null,"id":null,"dep":null},
      {"fileName":"Beta.jar","enabled":true,"owner":"other","name":"Beta","source":null,"id":null,"dep":null},
      {"fileName":"Dir.jar","enabled":true,"owner":"other","name":"Dir","source":null,"id":null,"dep":null},
      {"fileName":"lib.jar","enabled":true,"owner":"other","name":"lib","source":null,"id":null,"dep":null},
      {"fileName":"link.jar","enabled":true,"owner":"other","name":"link","source":null,"id":null,"dep":null},
      {"fileName":"x.jar","enabled":false,"owner":"pack","name":"Икс","source":"modrinth","id":"x","dep":true}
    ])");
    EXPECT_EQ(run("mods:all", "fab").dump(), expected.dump());
    // This command returns the records as stored, in stored order and spelling, without looking at
    // what the folder calls the files.
    EXPECT_EQ(run("mods:installed", "fab"),
              Json::array({record("zelto", "g", "alpha", "GAMMA.jar"),
                           record("modrinth", "x", "Икс", "x.jar", true)}));
    // For the two reading commands a bad or unknown pack, even a number, gives an empty list and
    // no error.
    for (const Json &pack : {Json("../fab"), Json(""), Json(5), Json("absent")}) {
        EXPECT_EQ(run("mods:all", pack), Json::array()) << pack;
        EXPECT_EQ(run("mods:installed", pack), Json::array()) << pack;
    }
}

TEST_F(Installed, UpdatesListEveryRecordWhoseCatalogueFileNameChanged) {
    add(record("modrinth", "A", "Mod A", "a-1.jar"));
    add(record("modrinth", "B", "Mod B", "b.jar"));
    add(record("modrinth", "C", "Mod C", "c.jar"));
    add(record("modrinth", "D", "Mod D", "d-1.jar"));
    offers("A", "A-1.jar"); // letter case only
    offers("B", "b.jar");
    // The failing lookup drops only this mod from the answer. The command still succeeds, and D,
    // which comes after it, is still listed.
    modrinth.route("/v2/project/C", Reply::with_status(500));
    offers("D", "d-2.jar");
    EXPECT_EQ(run("mods:updates", "fab"), Json::parse(R"([
      {"source":"modrinth","id":"A","name":"Mod A","from":"a-1.jar","to":"A-1.jar"},
      {"source":"modrinth","id":"D","name":"Mod D","from":"d-1.jar","to":"d-2.jar"}])"));
    // Looking for updates is silent: no progress event is sent, unlike when a mod is updated.
    EXPECT_TRUE(recorder.events("mod-progress").empty());
    EXPECT_EQ(fails("mods:updates", "van"), "В эту сборку нельзя ставить моды");
}

TEST_F(Installed, UpdatingASwitchedOffModKeepsItOff) {
    add(record("modrinth", "A", "Мод А", "a.jar"));
    put_mod_file("a.jar.disabled", "old");
    offers("A", "b.jar");
    EXPECT_TRUE(
        run("mods:update", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}}).is_null());
    // The comparison covers the whole folder: the old file is gone, the new one is there, and it
    // took over the .disabled suffix of the one it replaces.
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"b.jar.disabled", "new"}}));
    // The record holds the plain name b.jar, without the suffix. Whether a mod is on or off is
    // told by the folder alone.
    EXPECT_EQ(user_mods()["modrinth:A"], record("modrinth", "A", "Мод А", "b.jar"));
    const auto events = recorder.events("mod-progress");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"text":"Обновляем Мод А…","progress":null,"id":"A"})");
}

// The player switches the mod while its update downloads: the switch stands.
TEST_F(Installed, AnUpdateKeepsTheSwitchMadeWhileItDownloads) {
    // Each case starts in one state, is switched to the other during the download, and must end
    // under the new file name in the state switched to. For the first: a.jar, switched off, ends
    // as b.jar.disabled.
    struct Case {
        std::string before;
        bool enable;
        std::string after;
    };
    for (const Case &c :
         {Case{"a.jar", false, "b.jar.disabled"}, Case{"a.jar.disabled", true, "b.jar"}}) {
        fs::remove_all(mods_dir());
        add(record("modrinth", "A", "Mod A", "a.jar"));
        put_mod_file(c.before, "old");
        offers("A", "b.jar");
        auto hold = std::make_shared<testkit::Hold>();
        // This has to come after offers(), which hosts b.jar with an ordinary reply. The held
        // reply keeps the download waiting until hold->open().
        files.route("/f/b.jar", Reply::ok("new").held(hold));
        // Starts out as an error, so the later check fails if the thread never stores an answer.
        api::CommandResult updated = util::err("");
        std::thread updating([&] {
            updated = api::dispatch("mods:update",
                                    Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}});
        });
        // The result is kept and asserted only after the join. An ASSERT here would leave the
        // function while the thread is still joinable, and destroying such a thread ends the whole
        // test program.
        const bool arrived = hold->wait_arrived();
        if (arrived) {
            EXPECT_TRUE(run("mods:toggle", toggle("a.jar", c.enable)).is_null());
        }
        // Opened in either case, or the join below could wait for a reply that never comes.
        hold->open();
        updating.join();
        ASSERT_TRUE(arrived) << "the update never downloaded";
        EXPECT_TRUE(updated.ok()) << updated.error();
        EXPECT_EQ(folder(), (std::map<std::string, std::string>{{c.after, "new"}})) << c.before;
        EXPECT_EQ(user_mods()["modrinth:A"]["fileName"], "b.jar");
    }
}

TEST_F(Installed, AFailedUpdateChangesNothing) {
    add(record("modrinth", "A", "Mod A", "a.jar"));
    put_mod_file("a.jar", "old");
    const Json args{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}};
    offers("A", "a-2.jar");
    // Routed after offers(), so the file that the catalogue names answers 404 and the update gets
    // as far as its download before it fails.
    files.route("/f/a-2.jar", Reply::with_status(404));
    // The wording of a download failure is left open; only that there is a message is checked. The
    // two refusals that follow have fixed texts.
    EXPECT_FALSE(fails("mods:update", args).empty());
    offers("A", "../a-2.jar");
    EXPECT_EQ(fails("mods:update", args), "Неверное имя файла");
    EXPECT_EQ(fails("mods:update", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "Z"}}),
              "Мод не найден");
    // Checked once after the three failures: one in the download, one on the name, one for want of
    // a record. None of them may have touched the file or its record.
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a.jar", "old"}}));
    EXPECT_EQ(user_mods()["modrinth:A"]["fileName"], "a.jar");
}

TEST_F(Installed, BusyRulesOfTheChangingCommands) {
    add(record("modrinth", "A", "Mod A", "a.jar"));
    put_mod_file("a.jar", "old");
    offers("A", "b.jar");
    const auto before = folder();
    // The guard is held until the test ends, so every command below meets a busy launcher.
    api::BusyGuard busy;
    ASSERT_TRUE(busy.ok());
    EXPECT_EQ(fails("mods:update", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}}),
              "Дождитесь окончания установки или закройте игру");
    EXPECT_EQ(fails("mods:toggle", toggle("a.jar", false)),
              "Закройте игру, чтобы включать и выключать моды");
    EXPECT_EQ(folder(), before);
    // The refused update asked Modrinth nothing, which means the busy check comes ahead of the
    // lookup.
    EXPECT_EQ(modrinth.requests().size(), 0u);
    // Reading and removing do not wait for the game.
    EXPECT_EQ(run("mods:all", "fab").size(), 1u);
    EXPECT_TRUE(
        run("mods:remove", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}}).is_null());
    EXPECT_TRUE(folder().empty());
}

TEST_F(Installed, TogglingRenamesBetweenTheNameAndItsDisabledTwin) {
    put_mod_file("m.jar", "m");
    using Files = std::map<std::string, std::string>;
    struct Case {
        Json args;
        std::string error; // "" for an answer of null
        Files after;
    };
    // The rows run in order on the same file, each starting from what the one before left. Only
    // the boolean true switches on: the text "true" leaves the mod off. "M.JAR" finds nothing,
    // since the name is matched with its case, and that is answered with null and no error. A name
    // that does not end like a mod file gets one message, a name with a path in it the shorter
    // one.
    const std::vector<Case> cases = {
        {toggle("m.jar", true), "", {{"m.jar", "m"}}},
        {toggle("m.jar", false), "", {{"m.jar.disabled", "m"}}},
        {toggle("m.jar", false), "", {{"m.jar.disabled", "m"}}},
        {toggle("m.jar", "true"), "", {{"m.jar.disabled", "m"}}},
        {toggle("m.jar", true), "", {{"m.jar", "m"}}},
        {toggle("M.JAR", false), "", {{"m.jar", "m"}}},
        {toggle("m.json", false), "Неверное имя файла", {{"m.jar", "m"}}},
        {toggle("", false), "Неверное имя файла", {{"m.jar", "m"}}},
        {Json{{"packId", "fab"}, {"fileName", 5}}, "Неверное имя файла", {{"m.jar", "m"}}},
        {toggle("a\\m.jar", false), "Неверное имя", {{"m.jar", "m"}}},
        {toggle("../m.jar", false), "Неверное имя", {{"m.jar", "m"}}},
        {toggle("c:m.jar", false), "Неверное имя", {{"m.jar", "m"}}},
        {Json{{"packId", "../fab"}, {"fileName", "m.jar"}},
         "Сначала выберите сборку",
         {{"m.jar", "m"}}},
    };
    for (const Case &c : cases) {
        // dispatch() is called directly because the rows mix successes and failures, and both are
        // judged from the same result.
        auto r = api::dispatch("mods:toggle", c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok() && r->is_null()) << c.args << " " << (r.ok() ? "" : r.error());
        } else {
            EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.args;
        }
        EXPECT_EQ(folder(), c.after) << c.args;
    }
    // Switching off over a twin that is already there replaces it.
    put_mod_file("m.jar.disabled", "older");
    // Both m.jar and m.jar.disabled exist at this point. Afterwards only the twin is left, with
    // the contents "m" of the file that was switched off and not "older".
    EXPECT_TRUE(run("mods:toggle", toggle("m.jar", false)).is_null());
    EXPECT_EQ(folder(), (Files{{"m.jar.disabled", "m"}}));
}

TEST_F(Installed, RemovalMovesTheLastRecordIntoTheFreedPlace) {
    add(record("modrinth", "one", "1", "1.jar"));
    add(record("curseforge", 2, "2", "2.jar", true));
    add(record("zelto", "three", "3", "3.jar"));
    add(record("modrinth", "four", "4", "4.jar"));
    for (const char *name : {"1.jar", "2.jar.disabled", "3.jar", "4.jar", "hand.jar"})
        put_mod_file(name);
    // A folder that is not empty lies where the switched-off twin of 4.jar would be. Removing the
    // mod must delete 4.jar and leave this alone.
    fs::create_directories(mods_dir() / "4.jar.disabled" / "inside");
    const auto keys = [] {
        std::vector<std::string> out;
        // Held in a local because begin() and end() have to come from the same object; two calls
        // of user_mods() would give two.
        const Json mods = user_mods();
        for (auto it = mods.begin(); it != mods.end(); ++it)
            out.push_back(it.key());
        return out;
    };
    const auto remove = [](const std::string &source, const Json &id) {
        return run("mods:remove", Json{{"packId", "fab"}, {"source", source}, {"id", id}});
    };
    // The id is compared by its text, so "2" finds the record of the number 2.
    EXPECT_TRUE(remove("curseforge", "2").is_null());
    // The records were one, 2, three, four. Removing the second puts the last one, four, into its
    // place: one, four, three. Removing one then moves three to the front, which gives three, four
    // below.
    EXPECT_EQ(keys(), (std::vector<std::string>{"modrinth:one", "modrinth:four", "zelto:three"}));
    EXPECT_TRUE(remove("modrinth", "one").is_null());
    EXPECT_EQ(keys(), (std::vector<std::string>{"zelto:three", "modrinth:four"}));
    // The last record goes without moving anything; a folder under the switched-off name stays.
    EXPECT_TRUE(remove("modrinth", "four").is_null());
    EXPECT_EQ(keys(), (std::vector<std::string>{"zelto:three"}));
    // Without a record nothing is deleted, whatever lies in the folder.
    for (const Json &args :
         {Json{{"packId", "fab"}, {"source", "other"}, {"id", "hand"}},
          Json{{"packId", "../fab"}, {"source", "zelto"}, {"id", "three"}}, Json("fab")})
        EXPECT_TRUE(run("mods:remove", args).is_null()) << args;
    // 2.jar.disabled is gone although its record said 2.jar, so removal covers the switched-off
    // name as well. hand.jar never had a record and stays.
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"3.jar", "x"},
                                                            {"4.jar.disabled", "/"},
                                                            {"4.jar.disabled/inside", "/"},
                                                            {"hand.jar", "x"}}));
    EXPECT_EQ(keys(), (std::vector<std::string>{"zelto:three"}));
}

} // namespace
