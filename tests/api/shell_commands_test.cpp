// Shell actions and system information through the dispatcher: the opener is a recording
// xdg-open placed first on PATH, the paste service a fake server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "api/dispatch.h"
#include "api/shell_commands.h"
#include "api_base/events.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/shell.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Reply;
using util::Json;

// Shared setup for the tests that dispatch commands. `run` sends a command through the dispatcher,
// and `wait_opened` reads back what the fake opener received. The members are built before SetUp
// runs, so the servers' addresses and `curated` are ready to use there. They are destroyed after
// TearDown, so PATH stops naming the temporary folder first.
class Shell : public ::testing::Test {
  protected:
    void SetUp() override {
        // A recording opener: each call appends its arguments as one line.
        const fs::path bin = env.root() / "bin";
        fs::create_directories(bin);
        // Appending matters: later calls add to the log, so a test can compare the whole sequence
        // of openings since its start.
        testkit::write_all(bin / "xdg-open",
                           "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened_log().string() + "'\n");
        // Without the execute bit the PATH lookup would pass over this script and go on to a real
        // opener.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The old PATH stays behind the new folder, so the script's own shell and
        // desktop-file-validate are still found.
        setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
        site.route("/packs/modpacks.json",
                   Reply::ok(Json{{"version", 3}, {"packs", curated}}.dump(), "application/json"));
        // Requests for the real hosts on the left go to the local servers. This must be written
        // before net_reset, which reloads the endpoints.
        testkit::write_endpoints(env.root(),
                                 {{"https://zelto.su/", site.url("/")},
                                  {"https://raw.githubusercontent.com/", site.url("/gh/")},
                                  {"https://api.mclo.gs", paste.url()}});
        net_reset();
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        sources::testing::reset_caches();
    }
    static void net_reset() {
        net::reload_endpoints_for_tests();
        net::reset_mirrors_for_tests();
        store::reset_for_tests();
        sources::testing::reset_caches();
    }

    fs::path opened_log() const { return env.root() / "opened.txt"; }
    // The lines the opener wrote once `count` have arrived (it runs detached).
    std::vector<std::string> wait_opened(size_t count) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            // Each pass reads the file from its start, so lines kept from the pass before would be
            // counted twice.
            lines.clear();
            if (fs::exists(opened_log())) {
                std::string text = testkit::read_all(opened_log());
                size_t at = 0;
                while (at < text.size()) {
                    size_t end = text.find('\n', at);
                    lines.push_back(text.substr(at, end - at));
                    at = end + 1;
                }
            }
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return lines;
    }
    // For commands expected to succeed. A failure is recorded but does not stop the test; the
    // "<error>" value then makes the caller's own comparison fail too. Tests that expect an error
    // call the dispatcher directly.
    Json run(const char *name, Json arg) {
        auto r = api::dispatch(name, std::move(arg));
        EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? *r : Json("<error>");
    }

    testkit::TempEnv env;
    testkit::FakeServer site, paste;
    // "named" has a name with characters that cannot stay in a file name, and "nameless" has none,
    // which forces the fallback to the id.
    Json curated =
        Json::array({Json{{"id", "named"}, {"name", "A/B: test?"}, {"group", "zelto"}},
                     Json{{"id", "nameless"}, {"group", "zelto"}},
                     Json{{"id", "hostile"}, {"name", "Злая\n$(rm -rf ~) `x` 100% ~;#"}}});
    std::string saved_path_;
};

TEST(HardwareProfile, Classes) {
    // The rows sit on both sides of each limit. With 12 threads, 15 GiB is high and 14.99 is
    // medium; at 12 GiB, 5 threads is medium and 4 is low. Neither value makes up for the other:
    // 11.9 GiB with 32 threads is still low.
    struct Case {
        double ram;
        // An empty value means the count is unknown, which gives low even with 64 GiB.
        std::optional<unsigned> threads;
        const char *profile;
    } cases[] = {
        {16, 12, "high"},   {16, 8, "medium"},         {11.9, 32, "low"},
        {14, 16, "medium"}, {15, 12, "high"},          {12, 5, "medium"},
        {12, 4, "low"},     {64, std::nullopt, "low"}, {14.99, 12, "medium"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(api::hardware_profile(c.ram, c.threads), c.profile)
            << c.ram << " GiB, " << c.threads.value_or(0);
}

TEST_F(Shell, MachineReports) {
    Json mem = run("sys:memory", nullptr);
    EXPECT_GT(mem["total"].get<uint64_t>(), 0u);
    EXPECT_LE(mem["free"].get<uint64_t>(), mem["total"].get<uint64_t>());

    Json hw = run("sys:hardware", nullptr);
    std::vector<std::string> keys;
    for (auto &[k, v] : hw.items())
        keys.push_back(k);
    // Comparing lists pins the order of the keys as well as their names; an object that sorted its
    // keys would put "gpu" first.
    EXPECT_EQ(keys, (std::vector<std::string>{"ramGb", "threads", "gpu", "profile"}));
    // Both commands must report the same total: 17179869184 bytes, for example, is 16.0 here. The
    // tolerance only allows for rounding.
    EXPECT_NEAR(hw["ramGb"].get<double>(), double(mem["total"].get<uint64_t>()) / (1 << 30), 1e-6);
    EXPECT_GE(hw["threads"].get<int>(), 1);
    EXPECT_EQ(hw["gpu"], "неизвестна");

    const std::string info = run("sys:info", nullptr).get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(info.rfind("ОС: ", 0), 0u) << info;
    EXPECT_NE(info.find(" потоков)\nОЗУ: "), std::string::npos) << info;
    EXPECT_NE(info.find(" ГБ, свободно "), std::string::npos) << info;
    EXPECT_TRUE(info.ends_with(" ГБ")) << info;
}

TEST_F(Shell, OpensOnlyHttpsAddresses) {
    // A refusal is a successful call with a null result, the same as an accepted address, so only
    // the log tells them apart. The scheme is matched exactly: capitals, a leading space or a
    // single slash are enough to refuse.
    for (const char *refused :
         {"http://example.org", "HTTPS://example.org", " https://x", "file:///etc", "https:/x", ""})
        EXPECT_EQ(run("open:external", refused), Json(nullptr));
    EXPECT_EQ(run("open:external", 5), Json(nullptr));
    // The space and the `$(id)` must reach the opener unchanged, which shows that no shell expands
    // the address on the way.
    EXPECT_EQ(run("open:external", "https://zelto.su/a b?x=$(id)"), Json(nullptr));
    // Starts happen in call order, so only the accepted address can be in the log.
    EXPECT_EQ(wait_opened(1), (std::vector<std::string>{"https://zelto.su/a b?x=$(id)"}));
}

TEST_F(Shell, FolderOpenersMakeTheirFolders) {
    const fs::path game = store::game_dir();
    struct Case {
        const char *command;
        const char *sub;
    } cases[] = {{"open:folder", ""},
                 {"worlds:open", "saves"},
                 {"shots:folder", "screenshots"},
                 {"open:crashReports", "crash-reports"}};
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.command, "my-pack"), Json(nullptr));
        // An empty `sub` means the pack's own folder. Joining an empty part would leave a trailing
        // slash on the path, and it would no longer equal the logged line.
        const fs::path folder = *c.sub ? game / "my-pack" / c.sub : game / "my-pack";
        EXPECT_TRUE(fs::is_directory(folder)) << c.command;
        expected.push_back(folder.string());
        // Wait for each so the log's order is the calls' order.
        EXPECT_EQ(wait_opened(expected.size()), expected);
    }
    // Bad ids: no folder made, nothing opened; a link on the way is not followed.
    const fs::path outside = env.root() / "outside";
    fs::create_directories(outside);
    // Two kinds of link: here the pack folder itself is one, which is refused; below, only the
    // saves folder inside a real pack is one, which is accepted.
    fs::create_symlink(outside, game / "linked");
    fs::create_directories(game / "p2");
    fs::create_symlink(outside, game / "p2" / "saves");
    for (auto [command, id] : {std::pair{"open:folder", ""},
                               {"open:folder", ".."},
                               {"worlds:open", "../x"},
                               {"worlds:open", "linked"},
                               {"open:folder", "a b"}})
        EXPECT_EQ(run(command, id), Json(nullptr)) << command << " " << id;
    // Following "linked" would have created a saves folder in here.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(game / "x"));
    EXPECT_FALSE(fs::exists(game / "a b"));
    // The opener runs detached and wait_opened(0) does not wait, so a wrongly started one gets
    // time to write its line first.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wait_opened(0), expected);
    // A saves folder that is the player's link is the one the game uses: it is shown.
    EXPECT_EQ(run("worlds:open", "p2"), Json(nullptr));
    // The logged path is that of the link, not of the folder it points to.
    expected.push_back((game / "p2" / "saves").string());
    EXPECT_EQ(wait_opened(expected.size()), expected);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Shell, PickersUseTheDialogRoundTrip) {
    std::vector<api::FileDialogRequest> asked;
    std::optional<std::string> answer = "/home/u/jdk/bin/java";
    // The proxy answers inside the call, so the picker finds its reply ready. It holds references
    // to `asked` and `answer`, so it must be replaced before this test returns; the empty proxy at
    // the end does that.
    api::install_ui_proxy([&](api::UiMessageV &&m) {
        if (auto *d = std::get_if<api::UiMessage::FileDialog>(&m)) {
            asked.push_back(d->request);
            d->reply->set_value(answer);
        }
        return true;
    });
    EXPECT_EQ(run("pick:file", nullptr), Json("/home/u/jdk/bin/java"));
    answer = "/games/mc";
    EXPECT_EQ(run("pick:folder", nullptr), Json("/games/mc"));
    // An empty answer stands for a cancelled dialog and comes back as null, not as an error.
    answer.reset();
    EXPECT_EQ(run("pick:folder", nullptr), Json(nullptr));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[0].executable);
    EXPECT_FALSE(asked[0].folder || asked[0].save);
    EXPECT_TRUE(asked[1].folder);
    EXPECT_EQ(asked[1].title, "");
    // No UI at all: a cancelled dialog.
    api::install_ui_proxy({});
    EXPECT_EQ(run("pick:file", nullptr), Json(nullptr));
}

// Forbidden characters and control characters are dropped, not replaced, so a line break joins its
// neighbours. When nothing usable is left, as with "..", or the name is not a string, the id is
// used.
TEST(ShortcutText, NamesAndEscaping) {
    EXPECT_EQ(api::shortcut_name("p", Json{{"name", "A/B: test?"}}), "AB test");
    EXPECT_EQ(api::shortcut_name("p", std::nullopt), "p");
    EXPECT_EQ(api::shortcut_name("p", Json{{"name", 5}}), "p");
    EXPECT_EQ(api::shortcut_name("p", Json{{"name", "\\/:*?\"<>|"}}), "p");
    EXPECT_EQ(api::shortcut_name("p", Json{{"name", ".."}}), "p");
    EXPECT_EQ(api::shortcut_name("p", Json{{"name", "Сборка\nдва\t"}}), "Сборкадва");

    // Two layers of escaping apply in turn. For `a\b`, the argument layer adds quotes and doubles
    // the backslash, then the string layer doubles each again, giving four in the file. A percent
    // sign is doubled because a single one starts a field code in Exec.
    struct Case {
        const char *arg;
        const char *exec; // as it stands in the file
    } cases[] = {
        {"--pack=abc", "--pack=abc"},
        {"/opt/My Launcher/zelto", "\"/opt/My Launcher/zelto\""},
        {"$(rm -rf ~)", "\"\\\\$(rm -rf ~)\""},
        {"a\\b", "\"a\\\\\\\\b\""},
        {"100%", "100%%"},
        {"say \"hi\" `x`", "\"say \\\\\"hi\\\\\" \\\\`x\\\\`\""},
        {"line\nbreak", "linebreak"},
        {"", "\"\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::desktop_string(platform::desktop_exec_arg(c.arg)), c.exec) << c.arg;

    // A whole entry: the name's line break cannot start a key of its own.
    const std::string text = platform::desktop_entry(
        "Мой\nExec=evil $(id) a\\b", "c", "/opt/Zelto Launcher/zelto", {"--pack=my-pack"});
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nVersion=1.0\n"
                    "Name=МойExec=evil $(id) a\\\\b\nComment=c\n"
                    "Exec=\"/opt/Zelto Launcher/zelto\" --pack=my-pack\nTerminal=false\n");
}

TEST_F(Shell, ShortcutIsAValidDesktopEntry) {
    // A folder name other than the usual one shows that the location is read from user-dirs.dirs,
    // with `$HOME` expanded. The test does not create the folder itself.
    const fs::path desktop = env.home() / "Bureau";
    testkit::write_all(env.root() / "config" / "user-dirs.dirs",
                       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    Json path = run("packs:shortcut", "named");
    ASSERT_TRUE(path.is_string()) << path;
    EXPECT_EQ(path, (desktop / "AB test.desktop").string());
    struct stat st {};
    ASSERT_EQ(::stat(path.get<std::string>().c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    const std::string text = testkit::read_all(path.get<std::string>());
    EXPECT_NE(text.find("\nName=AB test\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment=Zelto Launcher: AB test\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" --pack=named\n"), std::string::npos) << text;

    EXPECT_EQ(run("packs:shortcut", "nameless"), Json((desktop / "nameless.desktop").string()));
    EXPECT_EQ(run("packs:shortcut", "unknown-id"), Json((desktop / "unknown-id.desktop").string()));
    // Unlike the folder openers, a bad id is an error here, not a quiet null.
    EXPECT_FALSE(api::dispatch("packs:shortcut", Json("../x")).ok());

    // The file name contains a space, hence the quotes. A missing validator also gives a nonzero
    // status, so the tool must be installed for this test to pass.
    auto validated =
        std::system(("desktop-file-validate '" + path.get<std::string>() + "'").c_str());
    EXPECT_EQ(validated, 0);
}

TEST_F(Shell, BugReportSections) {
    paste.route("/1/log",
                Reply::ok(R"({"success":true,"url":"https://mclo.gs/x"})", "application/json"));
    {
        auto g = store::lock();
        g.doc()["installed"] = Json{{"named", {{"version", "1.2"}}}};
    }
    std::string text;
    // Each letter takes two bytes in UTF-8, so keeping 4000 of the 5000 shows that the limit
    // counts characters, not bytes.
    for (int i = 0; i < 5000; ++i)
        text += "ж";
    // The flags are the string "true" and the number 1. Only a real boolean true turns a section
    // on, so neither section is expected.
    EXPECT_EQ(run("bug:report",
                  Json{{"id", "named"}, {"text", text}, {"withPc", "true"}, {"withLog", 1}}),
              Json("https://mclo.gs/x"));
    auto reqs = paste.requests("/1/log");
    ASSERT_EQ(reqs.size(), 1u);
    std::string sent = testkit::form_content(reqs[0].body);
    std::string expected = "Сборка: A/B: test? 1.2 · Zelto Launcher 0.5.0\n\nОписание: ";
    for (int i = 0; i < 4000; ++i)
        expected += "ж";
    EXPECT_EQ(sent, expected);

    // Both flags: the system description and the log; a log that is a link reads as empty.
    const fs::path logs = store::game_dir() / "named" / "logs";
    fs::create_directories(logs);
    testkit::write_all(env.root() / "secret.txt", "SECRET");
    fs::create_symlink(env.root() / "secret.txt", logs / "latest.log");
    run("bug:report", Json{{"id", "named"}, {"text", "x"}, {"withPc", true}, {"withLog", true}});
    sent = testkit::form_content(paste.requests("/1/log").back().body);
    EXPECT_EQ(sent.find("SECRET"), std::string::npos);
    EXPECT_NE(sent.find("\n\nОС: "), std::string::npos) << sent;
    EXPECT_TRUE(sent.ends_with("\n\n--- latest.log ---\n")) << sent;

    // The link has to go first, or the write could land in the file it points to.
    fs::remove(logs / "latest.log");
    testkit::write_all(logs / "latest.log", "[main] started");
    run("bug:report", Json{{"id", "named"}, {"text", "x"}, {"withLog", true}});
    EXPECT_EQ(testkit::form_content(paste.requests("/1/log").back().body),
              "Сборка: A/B: test? 1.2 · Zelto Launcher 0.5.0\n\nОписание: x\n\n--- latest.log "
              "---\n[main] started");
    // A log over 32 MiB: its last part is read.
    {
        // Each line is 100 bytes (13 + 86 + 1), so the loop stops at 346031 lines, or 34603100
        // bytes, above the 33554432 of 32 MiB.
        const std::string line = "[main/INFO]: " + std::string(86, 'x') + "\n";
        std::string big;
        big.reserve((33u << 20) + 64);
        while (big.size() < (33u << 20))
            big += line;
        testkit::write_all(logs / "latest.log", big + "[main] the end");
    }
    run("bug:report", Json{{"id", "named"}, {"text", "x"}, {"withLog", true}});
    sent = testkit::form_content(paste.requests("/1/log").back().body);
    // The "x" and line break before the last line belong to the filler, so the kept part runs
    // unbroken to the end. Only the size is printed on failure, as the body is large.
    EXPECT_TRUE(sent.ends_with("x\n[main] the end")) << sent.size();
    // An id that is no safe name: no folder is read.
    run("bug:report", Json{{"id", "../named"}, {"withLog", true}});
    EXPECT_TRUE(testkit::form_content(paste.requests("/1/log").back().body)
                    .ends_with("Описание: \n\n--- latest.log ---\n"));

    // The HTTP reply itself succeeds here; the `success` field decides, and the service's own
    // error text is passed on to the caller.
    paste.route("/1/log", Reply::ok(R"({"success":false,"error":"Content too large"})"));
    auto failed = api::dispatch("bug:report", Json{{"id", "named"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Content too large");
}

} // namespace
