#pragma once
// Turns one page request into one CommandResult, and the process-wide busy flag that keeps an
// install, a repair and a running game from overlapping with work that would disturb them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api_base/command.h"
#include "util/json.h"

namespace api {

// Finds the command by its exact name and runs it; Err "Неизвестный вызов: {}" otherwise.
CommandResult dispatch(std::string_view name, util::Json arg);

// The 73 command names, in table order.
std::vector<std::string> command_names();

// The page side of a command: the function of window.zelto that sends it, with its parameters.
struct PageFunction {
    std::string command;
    std::string name;
    std::vector<std::string> params;
};
// One per command, in table order: the bridge script's members.
std::vector<PageFunction> page_functions();

// "mods:toggle" {packId, fileName, enabled}: a mod file between its name and "<name>.disabled".
// The table refuses it while the busy flag is set.
CommandResult toggle_mod(const util::Json &arg);

// Ok while no install, repair or game runs; else Err "Дождитесь окончания установки или
// закройте игру".
util::Status check_not_busy();
// Takes the flag in one atomic exchange; Err "Уже идёт установка или запуск" when it was taken.
util::Status acquire_busy();
// Clears the flag: only for the holder that took it (or the game's exit watcher).
void release_busy();
bool is_busy();

// Holds the flag from a successful acquire until destroyed, unless released to another owner.
class BusyGuard {
  public:
    // Takes the flag; `ok()` tells whether it was free.
    BusyGuard();
    ~BusyGuard();
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    bool ok() const { return owned_; }
    // Ok when taken, else Err "Уже идёт установка или запуск".
    util::Status status() const;
    // Keeps the flag set after the guard ends (the game's exit watcher clears it later).
    void hand_over() { owned_ = false; }

  private:
    bool owned_ = false;
};

namespace testing {
// Tests only: adds a command to the table (or replaces one), for example one that throws.
void register_command(std::string name, std::function<CommandResult(const util::Json &)> handler);
} // namespace testing

} // namespace api
