#pragma once
// The running game: the one process slot, and the state one run's readers and watcher share.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "game/output.h"
#include "platform/child.h"

namespace game {

// One run of the game, shared by its two output readers and its exit watcher.
struct GameRun {
    std::string packId;
    uint64_t startMs = 0; // ms since 1970, taken right after the process started
    std::atomic<bool> started{false};
    GameLog log;
    std::string secret; // the session's access token: masked in every line kept or sent

    // The watcher waits briefly for both readers so the last lines are in its analysis.
    void reader_finished();
    bool wait_for_readers(std::chrono::milliseconds limit);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int finished_ = 0;
};

// The process-wide slot: empty when no game runs. Only the exit watcher takes the child out.
class GameProcess {
  public:
    // False (and the child is dropped) when a game is already held.
    static bool hold(std::unique_ptr<platform::Child> child);
    static bool running();
    // Blocks until the held process ends: its exit code (1 after stop()), or nothing when the
    // slot is empty or the code cannot be read. The slot stays filled.
    static std::optional<int> wait_exit();
    static std::unique_ptr<platform::Child> take();
    // Ends the held game; it then reports exit code 1. False when the slot is empty.
    static bool stop();
};

} // namespace game
