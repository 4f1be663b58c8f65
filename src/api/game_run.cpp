#include <chrono>
#include <thread>

#include "api/dispatch.h"
#include "api/game_commands.h"
#include "api_base/events.h"
#include "api_base/text.h"
#include "crash/crash.h"
#include "game/output.h"
#include "game/playtime.h"
#include "store/store.h"
#include "util/clock.h"

namespace api {

namespace {

constexpr size_t kTailLines = 30;
// Long enough for the readers to take in what the pipes still hold, short enough that a
// grandchild keeping a pipe open cannot hold up the report.
constexpr std::chrono::milliseconds kReaderGrace{2000};
constexpr std::chrono::milliseconds kBusyReleaseDelay{300};

void mark_started() {
    emit("progress", util::Json{{"stage", "done"}, {"text", "Игра запущена"}, {"progress", 1}});
    emit("game", util::Json{{"running", true}});
    const util::Json settings = store::settings();
    if (util::member(settings, "closeOnLaunch") != false)
        post_ui_message(UiMessage::Hide{});
}

// The last non-empty lines of the log, oldest first.
std::string tail_of(const std::vector<std::string> &lines) {
    std::vector<const std::string *> picked;
    for (auto it = lines.rbegin(); it != lines.rend() && picked.size() < kTailLines; ++it)
        if (!it->empty())
            picked.push_back(&*it);
    std::string out;
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        if (!out.empty())
            out += '\n';
        out += **it;
    }
    return out;
}

util::Json diagnose(const game::GameRun &run) {
    const std::vector<std::string> lines = run.log.lines();
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            joined += '\n';
        joined += lines[i];
    }
    crash::CrashReport report = crash::analyze(run.packId, joined, run.startMs);
    crash::LastCrashLog::set(game::mask_secret(std::move(report.text), run.secret));
    util::Json causes = util::Json::array();
    for (const auto &c : report.causes)
        causes.push_back(crash::to_json(c));
    return util::Json{
        {"causes", std::move(causes)}, {"tail", tail_of(lines)}, {"hasReport", report.hasReport}};
}

} // namespace

void read_game_output(std::unique_ptr<platform::ByteStream> pipe,
                      std::shared_ptr<game::GameRun> run) {
    try {
        game::LineReader reader(*pipe);
        while (auto raw = reader.next()) {
            std::string line = game::mask_secret(std::move(*raw), run->secret);
            // exchange: of two readers seeing a marker at once, exactly one reports it.
            if (game::is_start_marker(line) && !run->started.load() && !run->started.exchange(true))
                mark_started();
            emit("log", util::Json(line));
            run->log.push(std::move(line));
        }
    } catch (...) {
        // A reader ends quietly; the game keeps running and the watcher still reports its end.
    }
    run->reader_finished();
}

void watch_game(std::shared_ptr<game::GameRun> run) {
    std::optional<int> code;
    try {
        code = game::GameProcess::wait_exit();
    } catch (...) {
    }
    game::GameProcess::take();
    util::sleep_for(kBusyReleaseDelay);
    release_busy();

    // The last lines reach the page and the diagnosis before the end is reported.
    run->wait_for_readers(kReaderGrace);
    util::Json crash_data = nullptr;
    try {
        if (run->started.load())
            game::add_play_time(run->packId, run->startMs);
        if (code && *code != 0)
            crash_data = diagnose(*run);
    } catch (...) {
        // The page must still learn that the game has ended.
    }
    emit("game", util::Json{{"running", false},
                            {"code", code ? util::Json(static_cast<int32_t>(*code)) : util::Json()},
                            {"crash", std::move(crash_data)}});
    post_ui_message(UiMessage::Show{});
}

void follow_game(std::string packId, std::unique_ptr<platform::Child> child,
                 std::string access_token) {
    auto run = std::make_shared<game::GameRun>();
    run->packId = std::move(packId);
    run->startMs = store::now_ms();
    run->secret = std::move(access_token);
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    game::GameProcess::hold(std::move(child));
    std::thread(read_game_output, std::move(out), run).detach();
    std::thread(read_game_output, std::move(err), run).detach();
    std::thread(watch_game, run).detach();
}

util::Json stop_game() {
    return game::GameProcess::stop();
}

util::Json game_stats(const util::Json &arg) {
    return game::play_time(string_or_empty(arg));
}

CommandResult upload_crash() {
    util::Result<std::string> result = util::err("");
    crash::LastCrashLog::with([&](const std::string &text) { result = crash::upload_log(text); });
    if (!result)
        return util::propagate(result);
    return util::Json(*result);
}

CommandResult cmd_game_stop(const util::Json &) {
    return stop_game();
}
CommandResult cmd_stats_get(const util::Json &arg) {
    return game_stats(arg);
}
CommandResult cmd_crash_upload(const util::Json &) {
    return upload_crash();
}

} // namespace api
