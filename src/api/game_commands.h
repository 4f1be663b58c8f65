#pragma once
// Following a started game (its output, its exit, its play time) and the commands about it.
#include <memory>
#include <string>

#include "api_base/command.h"
#include "game/process.h"
#include "platform/child.h"
#include "util/json.h"

namespace api {

// Thread body, one per output stream: every line to the page and into the run's log; the
// first start marker on either stream counts the game as started.
void read_game_output(std::unique_ptr<platform::ByteStream> pipe,
                      std::shared_ptr<game::GameRun> run);
// Thread body, one per run: waits for the exit, frees the launcher, adds the play time,
// diagnoses a failed run and tells the page.
void watch_game(std::shared_ptr<game::GameRun> run);
// What Play does with the child game::launch started: puts it in the process slot and starts
// its two readers and its watcher. The caller hands its busy flag over to the watcher.
void follow_game(std::string packId, std::unique_ptr<platform::Child> child,
                 std::string access_token);

// "game:stop": true when a game was held and asked to end, false when none runs.
util::Json stop_game();
// "stats:get": a copy of the pack's play-time record, null when there is none.
util::Json game_stats(const util::Json &arg);
// "crash:upload": the address of the last crash log uploaded, or the upload's message.
CommandResult upload_crash();

CommandResult cmd_game_stop(const util::Json &arg);
CommandResult cmd_stats_get(const util::Json &arg);
CommandResult cmd_crash_upload(const util::Json &arg);

} // namespace api
