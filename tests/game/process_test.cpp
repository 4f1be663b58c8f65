/*
 * Covers what happens around a running game: splitting its output into lines, spotting start
 * markers, hiding the token, keeping the log, holding the child process and adding up play time.
 * GameProcess is used through static calls on one shared slot, so a test that holds a child has to
 * take it out again before another is held. Output tests work on in-memory pieces, process tests
 * start real shell children, and the stored play time lives in a temporary environment.
 */
#include <gtest/gtest.h>

#include <thread>

#include "game/output.h"
#include "game/playtime.h"
#include "game/process.h"
#include "store/store.h"
#include "support/temp_env.h"

namespace {

using util::Json;

// Hands out the bytes in the given pieces, as a pipe would.
class PieceStream : public platform::ByteStream {
  public:
    explicit PieceStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    // Serves bytes from one piece per call and never joins two, so the reader sees each boundary.
    // A return of 0 means the end, which is why pieces must not be empty.
    size_t read(char *buf, size_t n) override {
        if (next_ == pieces_.size())
            return 0;
        std::string &p = pieces_[next_];
        size_t k = std::min(n, p.size());
        std::copy_n(p.data(), k, buf);
        // Whatever did not fit in the buffer stays at the front of the piece for the next call.
        p.erase(0, k);
        if (p.empty())
            ++next_;
        return k;
    }

  private:
    std::vector<std::string> pieces_;
    size_t next_ = 0;
};

std::vector<std::string> read_lines(std::vector<std::string> pieces) {
    PieceStream s(std::move(pieces));
    game::LineReader r(s);
    std::vector<std::string> out;
    while (auto line = r.next())
        out.push_back(*line);
    return out;
}

// A CR at the end of one piece is dropped only because the next piece starts with LF, and
// "x\r\r\n" loses just one CR. Each invalid byte becomes its own U+FFFD, and a last line without a
// newline is still delivered.
TEST(LineReader, SplitsLinesAcrossPiecesAndKeepsGoingAfterBadBytes) {
    const std::string big(20000, 'x');
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } cases[] = {
        {{"a\nb\r\nc"}, {"a", "b", "c"}},
        {{"a\r", "\nb\n"}, {"a", "b"}},
        {{"\n\n"}, {"", ""}},
        {{"x\r\r\n"}, {"x\r"}},
        {{"bad \xff\xfe line\n", "Setting user: Steve\n"},
         {"bad \xEF\xBF\xBD\xEF\xBF\xBD line", "Setting user: Steve"}},
        {{big.substr(0, 9000), big.substr(9000) + "\nend"}, {big, "end"}},
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_lines(c.pieces), c.lines) << c.pieces.size();
}

TEST(GameOutput, StartMarkersAreExactSubstrings) {
    // Matching is case-sensitive and needs the whole marker: "LWJGL version 3" alone fails, while
    // the same words after "Backend library: " pass.
    struct Case {
        const char *line;
        bool marker;
    } cases[] = {{"[main/INFO]: Setting user: Steve", true},
                 {"[Render thread/INFO]: LWJGL Version: 3.3.1", true},
                 {"[Render thread/INFO]: Backend library: LWJGL version 3.3.3", true},
                 {"setting user: Steve", false},
                 {"LWJGL version 3", false},
                 {"Loading game", false}};
    for (const auto &c : cases)
        EXPECT_EQ(game::is_start_marker(c.line), c.marker) << c.line;
}

TEST(GameOutput, MaskHidesARealTokenButNotAnOfflineOne) {
    EXPECT_EQ(
        game::mask_secret("--accessToken eyJhbGciOi.abc --x eyJhbGciOi.abc", "eyJhbGciOi.abc"),
        "--accessToken ******** --x ********");
    // Masking "0" would also hit the width and turn 1280 into 128 plus asterisks.
    EXPECT_EQ(game::mask_secret("--accessToken 0 --width 1280", "0"),
              "--accessToken 0 --width 1280");
}

TEST(GameLog, KeepsAtMostThirtyThousandLinesDroppingTenThousandAtOnce) {
    game::GameLog log;
    for (int i = 0; i < 30000; ++i)
        log.push(std::to_string(i));
    EXPECT_EQ(log.size(), 30000u);
    log.push("30000");
    auto lines = log.lines();
    // 30001 lines minus the oldest 10000 leaves 20001, so the first one kept is "10000".
    ASSERT_EQ(lines.size(), 20001u);
    EXPECT_EQ(lines.front(), "10000");
    EXPECT_EQ(lines.back(), "30000");

    game::GameLog small;
    small.push("a");
    small.push("");
    small.push("b");
    EXPECT_EQ(small.joined(), "a\n\nb");
}

platform::Command sh(const std::string &script) {
    return platform::Command{
        .program = "/bin/sh", .args = {"-c", script}, .cwd = {}, .hidden = true};
}

TEST(GameProcess, StopEndsTheHeldGameWithCodeOne) {
    EXPECT_FALSE(game::GameProcess::stop()) << "no game held";
    EXPECT_FALSE(game::GameProcess::wait_exit().has_value());

    // exec replaces the shell with sleep, so the held process is the sleeper itself and no
    // grandchild outlives the stop.
    auto c = platform::start_child(sh("exec sleep 30"));
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(game::GameProcess::hold(std::move(*c)));
    EXPECT_TRUE(game::GameProcess::running());
    std::optional<int> code;
    std::thread watcher([&] { code = game::GameProcess::wait_exit(); });
    // Gives the watcher time to be blocked in wait_exit, so that stop is tried against a waiting
    // thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(game::GameProcess::stop());
    // The join must come before code is read, because the watcher thread writes it.
    watcher.join();
    EXPECT_EQ(code, 1) << "reported as a failure, not as SIGKILL's 137";
    EXPECT_NE(game::GameProcess::take(), nullptr);
    EXPECT_FALSE(game::GameProcess::running());
    EXPECT_FALSE(game::GameProcess::stop());
}

TEST(GameProcess, ReportsTheGamesOwnExitCode) {
    struct Case {
        const char *script;
        // A child killed by a signal reports 128 plus its number: SIGSEGV is 11, hence 139.
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -SEGV $$", 139}};
    for (const auto &c : cases) {
        auto child = platform::start_child(sh(c.script));
        ASSERT_TRUE(child.ok());
        ASSERT_TRUE(game::GameProcess::hold(std::move(*child)));
        EXPECT_EQ(game::GameProcess::wait_exit(), c.code) << c.script;
        // Stopping a game that has already ended changes nothing.
        EXPECT_TRUE(game::GameProcess::stop());
        EXPECT_EQ(game::GameProcess::wait_exit(), c.code) << c.script;
        // Empties the slot for the next case.
        game::GameProcess::take();
    }
}

TEST(PlayTime, RecordAddsTheRunUnlessTheClockWentBack) {
    // An old total that is negative, a string or a fraction counts as 0. With 5000 stored, a run
    // from 1000 to 91000 gives 95000; a run from 5000 to 4000 adds nothing and leaves 7000.
    struct Case {
        Json old;
        uint64_t start, now;
        uint64_t ms;
    } cases[] = {
        {nullptr, 1000, 91000, 90000},     {{{"ms", 5000}, {"last", 1}}, 1000, 91000, 95000},
        {{{"ms", -5}}, 1000, 2000, 1000},  {{{"ms", "12"}}, 1000, 2000, 1000},
        {{{"ms", 1.5}}, 1000, 2000, 1000}, {{{"ms", 7000}}, 5000, 4000, 7000},
        {"not an object", 0, 10, 10},
    };
    for (const auto &c : cases) {
        Json r = game::playtime_record(c.old, c.start, c.now, c.now + 1);
        EXPECT_EQ(util::dump_compact(r),
                  util::dump_compact(Json{{"ms", c.ms}, {"last", c.now + 1}}))
            << c.old.dump();
    }
}

TEST(PlayTime, StoredPerPackAndReadBack) {
    testkit::TempEnv env;
    EXPECT_TRUE(game::play_time("never-played").is_null());
    // A start 90 seconds in the past stands for a 90-second run without waiting for one.
    const uint64_t start = store::now_ms() - 90000;
    game::add_play_time("p1", start);
    const uint64_t after = store::now_ms();
    Json rec = game::play_time("p1");
    ASSERT_TRUE(rec.is_object());
    // A lower bound only, since the clock moves on between computing start and recording.
    EXPECT_GE(rec["ms"].get<uint64_t>(), 90000u);
    EXPECT_LE(rec["last"].get<uint64_t>(), after);
    EXPECT_GE(rec["last"].get<uint64_t>(), start + 90000);
    game::add_play_time("p1", store::now_ms() + 600000); // clock went back during the run
    EXPECT_EQ(game::play_time("p1")["ms"], rec["ms"]);

    // Written to launcher.json, so it survives a restart.
    store::reset_for_tests();
    EXPECT_EQ(game::play_time("p1")["ms"], rec["ms"]);
}

} // namespace
