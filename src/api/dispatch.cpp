#include "api/dispatch.h"

#include <atomic>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <unordered_map>

#include "api/game_commands.h"
#include "api/pack_files.h"
#include "auth/commands.h"
#include "auth/skins.h"
#include "api/text.h"
#include "sources/commands.h"
#include "store/commands.h"
#include "update/update.h"

namespace api {

namespace {

// false at program start; set while an install, a repair or a game run is in progress.
std::atomic<bool> g_busy{false};

constexpr const char *kBusyText = "Дождитесь окончания установки или закройте игру";
constexpr const char *kTakenText = "Уже идёт установка или запуск";

using Handler = CommandResult (*)(std::string_view name, const util::Json &arg);

// What a command does when the busy flag is set, before any work of its own.
enum class BusyRule {
    Ignore,     // runs regardless
    NotBusy,    // check_not_busy decides
    Refuse,     // Err with the row's text
    AnswerNull, // Ok(null) without doing anything
};

struct Command {
    Handler run;
    BusyRule rule = BusyRule::Ignore;
    const char *refusal = nullptr;
};

// A command whose module is not part of this build yet.
CommandResult coming_later(std::string_view name, const util::Json &) {
    return util::err(fmt::format("Функция «{}» появится в следующей версии лаунчера", name));
}

// Install-like commands own the flag for their whole run; until their work lands they only
// prove the flag is free and give it back.
CommandResult exclusive_coming_later(std::string_view name, const util::Json &arg) {
    BusyGuard busy;
    if (!busy.ok())
        return err_from_str(kTakenText);
    return coming_later(name, arg);
}

// A handler of the owning module, which reads its argument itself.
template <CommandResult (*Run)(const util::Json &)>
CommandResult handler(std::string_view, const util::Json &arg) {
    return Run(arg);
}

struct Row {
    const char *name;
    Command command;
};

constexpr Command later{coming_later};
constexpr Command refuse_while_busy(const char *text) {
    return Command{coming_later, BusyRule::Refuse, text};
}
constexpr Command wait_while_busy{coming_later, BusyRule::NotBusy};

// Grouped by the module that answers each command.
const Row kCommands[] = {
    {"settings:get", {handler<store::cmd_settings_get>}},
    {"settings:set", {handler<store::cmd_settings_set>}},
    {"packSettings:get", {handler<store::cmd_pack_settings_get>}},
    {"packSettings:set", {handler<store::cmd_pack_settings_set>}},

    {"open:external", later},
    {"open:folder", later},
    {"worlds:open", later},
    {"shots:folder", later},
    {"open:crashReports", later},
    {"pick:folder", later},
    {"pick:file", later},
    {"sys:memory", later},
    {"sys:hardware", later},
    {"sys:info", later},
    {"bug:report", later},
    {"packs:shortcut", later},

    {"update:state", {handler<update::cmd_update_state>}},
    {"update:check", {handler<update::cmd_update_check>}},
    {"update:download", {handler<update::cmd_update_download>}},
    {"update:install",
     {handler<update::cmd_update_install>, BusyRule::Refuse,
      "Закройте игру перед обновлением лаунчера"}},

    {"auth:list", {handler<auth::cmd_list>}},
    {"auth:offline", {handler<auth::cmd_offline>}},
    {"auth:select", {handler<auth::cmd_select>}},
    {"auth:remove", {handler<auth::cmd_remove>}},
    {"auth:microsoft", {handler<auth::cmd_microsoft>}},
    {"auth:skin", {handler<auth::cmd_skin>}},
    {"char:accountSkin", {handler<auth::cmd_char_account_skin>}},
    {"char:open", {handler<auth::cmd_char_open>}},
    {"char:save", {handler<auth::cmd_char_save>}},
    {"char:apply", {handler<auth::cmd_char_apply>}},
    {"char:get", later},
    {"char:set", later},

    {"game:stop", {handler<cmd_game_stop>}},
    {"stats:get", {handler<cmd_stats_get>}},
    {"crash:upload", {handler<cmd_crash_upload>}},
    {"server:ping", {handler<cmd_server_ping>}},
    {"worlds:list", {handler<cmd_worlds_list>}},
    {"worlds:backup", {handler<cmd_worlds_backup>}},
    {"worlds:trash",
     {handler<cmd_worlds_trash>, BusyRule::Refuse, "Закройте игру, чтобы удалять миры"}},
    {"shots:list", {handler<cmd_shots_list>}},
    {"shots:hero", {handler<cmd_shots_hero>}},
    {"shots:open", {handler<cmd_shots_open>}},
    {"assets:list", {handler<cmd_assets_list>}},
    {"assets:remove", {handler<cmd_assets_remove>}},
    {"options:sync", {handler<cmd_options_sync>}},

    {"packs:list", {handler<sources::cmd_packs_list>}},
    {"packs:search", {handler<sources::cmd_packs_search>}},
    {"packs:import", later},
    {"packs:create", later},
    {"meta:mcVersions", {handler<sources::cmd_mc_versions>}},
    {"meta:loaderVersion", {handler<sources::cmd_loader_version>}},
    {"packs:state", later},
    {"packs:optional", later},
    {"packs:setOptional", refuse_while_busy("Закройте игру, чтобы менять набор модов")},
    {"packs:check", {coming_later, BusyRule::AnswerNull}},
    {"packs:repair", {exclusive_coming_later}},
    {"packs:remove", wait_while_busy},
    {"packs:play", {exclusive_coming_later}},

    {"mods:search", later},
    {"mods:install", wait_while_busy},
    {"mods:all", later},
    {"mods:installed", later},
    {"mods:updates", later},
    {"mods:update", wait_while_busy},
    {"mods:remove", later},
    {"mods:toggle", refuse_while_busy("Закройте игру, чтобы включать и выключать моды")},
    {"assets:search", later},
    {"assets:install", later},

    {"port:scan", later},
    {"port:inspect", later},
    {"port:import", later},
    {"port:archive", later},
    {"packs:export", later},
};

const std::unordered_map<std::string_view, const Command *> &table() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const Command *> m;
        for (const Row &row : kCommands)
            m.emplace(row.name, &row.command);
        return m;
    }();
    return map;
}

std::mutex g_extra_mu;
std::map<std::string, std::function<CommandResult(const util::Json &)>, std::less<>> g_extra;

CommandResult run(std::string_view name, const Command &cmd, const util::Json &arg) {
    if (cmd.rule == BusyRule::NotBusy) {
        if (auto free = check_not_busy(); !free)
            return err_from_str(free.error());
    } else if (cmd.rule != BusyRule::Ignore && is_busy()) {
        if (cmd.rule == BusyRule::AnswerNull)
            return util::Json();
        return err_from_str(cmd.refusal);
    }
    return cmd.run(name, arg);
}

} // namespace

CommandResult dispatch(std::string_view name, util::Json arg) {
    const auto &commands = table();
    if (auto it = commands.find(name); it != commands.end())
        return run(name, *it->second, arg);

    std::function<CommandResult(const util::Json &)> extra;
    {
        std::lock_guard lk(g_extra_mu);
        if (auto it = g_extra.find(name); it != g_extra.end())
            extra = it->second;
    }
    if (extra)
        return extra(arg);
    return util::err(fmt::format("Неизвестный вызов: {}", name));
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const Row &row : kCommands)
        names.emplace_back(row.name);
    return names;
}

util::Status check_not_busy() {
    if (g_busy.load())
        return util::err(kBusyText);
    return {};
}

util::Status acquire_busy() {
    if (g_busy.exchange(true))
        return util::err(kTakenText);
    return {};
}

void release_busy() {
    g_busy.store(false);
}

bool is_busy() {
    return g_busy.load();
}

BusyGuard::BusyGuard() : owned_(acquire_busy().ok()) {}

BusyGuard::~BusyGuard() {
    if (owned_)
        release_busy();
}

namespace testing {
void register_command(std::string name, std::function<CommandResult(const util::Json &)> handler) {
    std::lock_guard lk(g_extra_mu);
    g_extra[std::move(name)] = std::move(handler);
}
} // namespace testing

} // namespace api
