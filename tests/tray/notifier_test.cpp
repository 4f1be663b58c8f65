// The pack-update notifier's rounds against a fake curated list, with recorded waits and toasts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "net/endpoints.h"
#include "net/http.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "tray/notifier.h"

namespace {

using testkit::Reply;
using util::Json;

std::string repeat(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A null changelog leaves the key out, which is a different case from an empty text: "nolog" has
// no key, "nameless" has "".
Json version(const std::string &label, Json changelog = nullptr) {
    Json v = {{"version", label}, {"files", Json::array()}};
    if (!changelog.is_null())
        v["changelog"] = changelog;
    return v;
}

class Notifier : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both hosts lead to the one fake server, the second below /gh/, so a test that wants the
        // fetch to fail must break both routes.
        testkit::write_endpoints(env.root(),
                                 {{"https://zelto.su/", site.url("/")},
                                  {"https://raw.githubusercontent.com/", site.url("/gh/")}});
        // The reset before each test ran before this fixture's environment existed, so the
        // endpoints are loaded again now that their file is written.
        net::reload_endpoints_for_tests();
        net::reset_mirrors_for_tests();
        store::reset_for_tests();
        sources::testing::reset_caches();
        auto g = store::lock();
        // Installed versions to compare with the list from serve(): "same" is equal to its entry,
        // and "never" is left out here on purpose. The "" key is there for GroupsAndKeys, where an
        // id is not a text.
        g.doc()["installed"] =
            Json{{"main", {{"version", "1.0"}}},   {"same", {{"version", "2.0"}}},
                 {"nameless", {{"version", "1"}}}, {"nolog", {{"version", "1"}}},
                 {"a1", {{"version", "0"}}},       {"a", {{"version", "0"}}},
                 {"numver", {{"version", "1"}}},   {"mine", {{"version", "1"}}},
                 {"", {{"version", "1"}}}};
        g.doc()["customPacks"] = Json::array({Json{{"id", "mine"}, {"name", "Своя"}}});
        store::save(g);
    }
    // The reset before each test does not cover the caches of `sources`, so they are emptied here
    // for whatever test comes next.
    void TearDown() override { sources::testing::reset_caches(); }

    // Replaces the served list; only the newest version of "main" varies, and it stands first in
    // its array. The name 7 and the version 2 are numbers on purpose, to show how values of the
    // wrong type are handled.
    void serve(const std::string &main_version) {
        Json packs = Json::array({
            Json{{"id", "main"},
                 {"name", "Основная"},
                 {"versions", Json::array({version(main_version, changelog), version("1.0")})}},
            Json{{"id", "same"}, {"name", "Та же"}, {"versions", Json::array({version("2.0")})}},
            Json{{"id", "nameless"}, {"name", 7}, {"versions", Json::array({version("0.9", "")})}},
            Json{{"id", "nolog"}, {"name", "Без лога"}, {"versions", Json::array({version("2")})}},
            Json{{"id", "never"}, {"name", "Никогда"}, {"versions", Json::array({version("5")})}},
            Json{{"id", "a1"}, {"name", "A1"}, {"versions", Json::array({version("1")})}},
            Json{{"id", "a"}, {"name", "A"}, {"versions", Json::array({version("11")})}},
            Json{
                {"id", "numver"}, {"name", "N"}, {"versions", Json::array({Json{{"version", 2}}})}},
        });
        site.route("/packs/modpacks.json",
                   Reply::ok(Json{{"version", 3}, {"packs", packs}}.dump(), "application/json"));
    }

    // Declared before the server, so it is destroyed after it: the folders and variables outlast
    // the server.
    testkit::TempEnv env;
    testkit::FakeServer site;
    std::string changelog = repeat("Новая версия! ", 30); // 420 characters
};

TEST_F(Notifier, RoundsAnnounceEachPackVersionOnce) {
    serve("1.1");
    std::vector<std::vector<std::string>> rounds; // the titles shown before each wait
    std::vector<tray::PackToast> toasts;
    std::vector<std::chrono::seconds> waits;
    std::vector<std::string> titles;
    // The first callback takes each toast, the second stands in for the sleep and ends the loop by
    // returning false.
    tray::run_notifier(
        [&](const tray::PackToast &t) {
            toasts.push_back(t);
            titles.push_back(t.title);
        },
        [&](std::chrono::seconds d) {
            waits.push_back(d);
            // Titles gathered since the previous wait form one round. The clear() is needed
            // because a moved-from vector has no promised content.
            rounds.push_back(std::move(titles));
            titles.clear();
            // Nothing may be fetched before the first wait is over.
            if (waits.size() == 1) {
                EXPECT_TRUE(site.requests("/packs/modpacks.json").empty());
            }
            // Changed during the third wait, so the third fetch is the first to see 1.2 and
            // rounds[3] shows it, while rounds[2] comes from an unchanged list.
            if (waits.size() == 3)
                serve("1.2");
            // False at the fourth wait leaves three fetches, one after each of the first three
            // waits.
            return waits.size() < 4;
        });
    using S = std::chrono::seconds;
    EXPECT_EQ(waits, (std::vector<S>{S(60), S(1800), S(1800), S(1800)}));
    ASSERT_EQ(rounds.size(), 4u);
    EXPECT_TRUE(rounds[0].empty());
    // Toasts keep the list's order. "nameless" goes from 1 to 0.9 and is still announced: a
    // different version is enough, it need not be higher. Its title falls back to the id. "numver"
    // is missing, as its version is no text.
    EXPECT_EQ(rounds[1],
              (std::vector<std::string>{"Вышла Основная 1.1", "Вышла nameless 0.9",
                                        "Вышла Без лога 2", "Вышла A1 1", "Вышла A 11"}));
    EXPECT_TRUE(rounds[2].empty());
    EXPECT_EQ(rounds[3], (std::vector<std::string>{"Вышла Основная 1.2"}));
    // Every round fetched the list again.
    EXPECT_EQ(site.requests("/packs/modpacks.json").size(), 3u);

    ASSERT_EQ(toasts.size(), 6u);
    EXPECT_EQ(toasts[0].pack_id, "main");
    // 12 × 14 characters make 168, and the last 12 reach 180 without the "!". The limit counts
    // characters, not bytes, as a Cyrillic letter takes two bytes in UTF-8.
    EXPECT_EQ(toasts[0].body, repeat("Новая версия! ", 12) + "Новая версия"); // 180 characters
    // An empty changelog stays an empty body; only a missing one, as in toasts[2], gets the
    // standard sentence.
    EXPECT_EQ(toasts[1].body, "");
    EXPECT_EQ(toasts[2].body, "Откройте лаунчер, чтобы обновить сборку");
}

TEST_F(Notifier, GroupsAndKeys) {
    // "main" is installed at 1.0 and listed at 9, so only its group, "imported" or none, keeps it
    // quiet. "nolog" has the right group but no version to announce.
    const Json list = Json::array({
        Json{{"id", "main"}, {"group", "imported"}, {"versions", {{{"version", "9"}}}}},
        Json{{"id", "mine"}, {"group", "custom"}, {"versions", {{{"version", "custom"}}}}},
        Json{{"id", "main"}, {"versions", {{{"version", "9"}}}}},
        Json{{"id", 5}, {"group", "zelto"}, {"versions", {{{"version", "9"}}}}},
        Json{{"id", "nolog"}, {"group", "zelto"}, {"versions", Json::array()}},
        Json{{"id", "a1"}, {"group", "zelto"}, {"versions", {{{"version", "1"}}}}},
    });
    tray::ShownKeys shown{{"a", "11"}};
    auto toasts = tray::pack_update_toasts(list, shown);
    // An id that is no text is read as "" (installed here at "1"), and "a"+"11" is not "a1"+"1".
    ASSERT_EQ(toasts.size(), 2u);
    // Two spaces, because the empty name stands between them.
    EXPECT_EQ(toasts[0].title, "Вышла  9");
    EXPECT_EQ(toasts[1].title, "Вышла a1 1");
    // The first call added its keys to `shown`, so the same list yields nothing the second time.
    EXPECT_TRUE(tray::pack_update_toasts(list, shown).empty());
    EXPECT_TRUE(tray::pack_update_toasts(Json("oops"), shown).empty());
}

TEST_F(Notifier, AListThatCannotBeFetchedAnnouncesNothing) {
    // Both the main address and the /gh/ one answer 500, so no copy of the list can be had.
    site.route("/packs/modpacks.json", Reply::with_status(500, "down"));
    site.route("/gh/packs/modpacks.json", Reply::with_status(500, "down"));
    int shown = 0, rounds = 0;
    // The first wait returns true and the second false, which leaves one round with a failed fetch
    // between them.
    tray::run_notifier([&](const tray::PackToast &) { ++shown; },
                       [&](std::chrono::seconds) { return ++rounds < 2; });
    EXPECT_EQ(shown, 0);
}

TEST(NotifierClick, ShowsTheWindowAndOpensThePack) {
    testkit::UiRecorder rec;
    tray::on_toast_activated("main");
    auto msgs = rec.messages();
    // Exactly two messages: the window is shown first, then the script that opens the pack.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::Show>(msgs[0]));
    EXPECT_EQ(rec.events("open-pack"), (std::vector<Json>{Json("main")}));
}

} // namespace
