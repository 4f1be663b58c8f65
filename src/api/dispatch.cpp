/*
 * Routes each named page request to its handler through one constant table, and keeps the
 * process-wide flag that marks a long job as running. dispatch looks the name up in an index built
 * over the table and, if it is not there, among the commands registered at run time; for a table
 * command, run applies the row's busy rule before the handler is called. The same rows supply the
 * function and parameter names for the bridge script, so a new command needs one row for both
 * sides. The flag is taken by an atomic exchange, directly or through BusyGuard, and its holder
 * must clear it or hand it over.
 */
#include "api/dispatch.h"

#include <atomic>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <unordered_map>

#include "api/auth_commands.h"
#include "api/character.h"
#include "api/game_commands.h"
#include "api/pack_files.h"
#include "api/pack_install.h"
#include "api/shell_commands.h"
#include "api/skins.h"
#include "api/store_commands.h"
#include "api/update_commands.h"
#include "api_base/text.h"
#include "catalog/commands.h"
#include "catalog/installed.h"
#include "porting/commands.h"
#include "sources/commands.h"

namespace api {

namespace {

// false at program start; set while an install, a repair or a game run is in progress.
std::atomic<bool> g_busy{false};

// Given when a command merely looks at the flag; kTakenText is for a caller that tried to take it
// and came second.
constexpr const char *kBusyText = "Дождитесь окончания установки или закройте игру";
constexpr const char *kTakenText = "Уже идёт установка или запуск";

using Handler = api::CommandResult (*)(std::string_view name, const util::Json &arg);

// What a command does when the busy flag is set, before any work of its own.
enum class BusyRule {
    Ignore,     // runs regardless
    NotBusy,    // check_not_busy decides
    Refuse,     // Err with the row's text
    AnswerNull, // Ok(null) without doing anything
};

// The defaults let a row name just its handler and run whatever the flag says. A row with
// BusyRule::Refuse must also give `refusal`, as run passes that pointer on without testing it for
// null.
struct Command {
    Handler run;
    BusyRule rule = BusyRule::Ignore;
    const char *refusal = nullptr;
};

// A handler of the owning module, which reads its argument itself.
template <api::CommandResult (*Run)(const util::Json &)>
api::CommandResult handler(std::string_view, const util::Json &arg) {
    // The template makes a separate function of the Handler shape for each `Run`, so the table can
    // hold plain function pointers. The command name is dropped here.
    return Run(arg);
}

// One row per command: its name, the page function of window.zelto that sends it and that
// function's parameter names (space-separated), and what the dispatcher does with it. The
// bridge script's members are written from these rows.
struct Row {
    // Must be unique and stay valid for the whole run: the index in table() keeps a view of this
    // text, not a copy.
    const char *name;
    const char *page_function;
    const char *params;
    Command command;
};

// Grouped by the module that answers each command.
const Row kCommands[] = {
    {"settings:get", "getSettings", "", {handler<cmd_settings_get>}},
    {"settings:set", "setSettings", "patch", {handler<cmd_settings_set>}},
    {"packSettings:get", "packSettings", "id", {handler<cmd_pack_settings_get>}},
    {"packSettings:set", "setPackSettings", "id patch", {handler<cmd_pack_settings_set>}},

    {"open:external", "openExternal", "url", {handler<cmd_open_external>}},
    {"open:folder", "openFolder", "packId", {handler<cmd_open_folder>}},
    {"worlds:open", "openWorlds", "id", {handler<cmd_worlds_open>}},
    {"shots:folder", "openScreenshots", "id", {handler<cmd_shots_folder>}},
    {"open:crashReports", "openCrashReports", "packId", {handler<cmd_open_crash_reports>}},
    {"pick:folder", "pickFolder", "", {handler<cmd_pick_folder>}},
    {"pick:file", "pickFile", "", {handler<cmd_pick_file>}},
    {"sys:memory", "sysMemory", "", {handler<cmd_sys_memory>}},
    {"sys:hardware", "sysHardware", "", {handler<cmd_sys_hardware>}},
    {"sys:info", "sysInfo", "", {handler<cmd_sys_info>}},
    {"bug:report", "reportBug", "args", {handler<cmd_bug_report>}},
    {"packs:shortcut", "createShortcut", "id", {handler<cmd_packs_shortcut>}},

    {"update:state", "updateState", "", {handler<cmd_update_state>}},
    {"update:check", "checkUpdate", "", {handler<cmd_update_check>}},
    {"update:download", "downloadUpdate", "", {handler<cmd_update_download>}},
    {"update:install",
     "installUpdate",
     "",
     {handler<cmd_update_install>, BusyRule::Refuse, "Закройте игру перед обновлением лаунчера"}},

    {"auth:list", "accounts", "", {handler<cmd_auth_list>}},
    {"auth:offline", "loginOffline", "name", {handler<cmd_auth_offline>}},
    {"auth:select", "selectAccount", "id", {handler<cmd_auth_select>}},
    {"auth:remove", "removeAccount", "id", {handler<cmd_auth_remove>}},
    {"auth:microsoft", "loginMicrosoft", "", {handler<cmd_auth_microsoft>}},
    {"auth:skin", "uploadSkin", "variant", {handler<cmd_auth_skin>}},
    {"char:accountSkin", "charAccountSkin", "", {handler<cmd_char_account_skin>}},
    {"char:open", "charOpen", "", {handler<cmd_char_open>}},
    {"char:save", "charSave", "dataUrl", {handler<cmd_char_save>}},
    {"char:apply", "charApply", "dataUrl variant", {handler<cmd_char_apply>}},
    {"char:get", "charGet", "", {handler<cmd_char_get>}},
    {"char:set", "charSet", "patch", {handler<cmd_char_set>}},

    {"game:stop", "stopGame", "", {handler<cmd_game_stop>}},
    {"stats:get", "stats", "id", {handler<cmd_stats_get>}},
    {"crash:upload", "uploadCrash", "", {handler<cmd_crash_upload>}},
    {"server:ping", "pingServer", "address", {handler<cmd_server_ping>}},
    {"worlds:list", "worlds", "id", {handler<cmd_worlds_list>}},
    {"worlds:backup", "backupWorld", "id name", {handler<cmd_worlds_backup>}},
    {"worlds:trash",
     "trashWorld",
     "id name",
     {handler<cmd_worlds_trash>, BusyRule::Refuse, "Закройте игру, чтобы удалять миры"}},
    {"shots:list", "screenshots", "id", {handler<cmd_shots_list>}},
    {"shots:hero", "heroScreenshot", "id", {handler<cmd_shots_hero>}},
    {"shots:open", "openScreenshot", "id name", {handler<cmd_shots_open>}},
    {"assets:list", "assets", "id kind", {handler<cmd_assets_list>}},
    {"assets:remove", "removeAsset", "id kind name", {handler<cmd_assets_remove>}},
    {"options:sync", "syncOptions", "id", {handler<cmd_options_sync>}},

    {"packs:list", "packs", "", {handler<sources::cmd_packs_list>}},
    {"packs:search", "searchPacks", "args", {handler<sources::cmd_packs_search>}},
    {"packs:import", "importPack", "source id", {handler<sources::cmd_packs_import>}},
    {"packs:create", "createPack", "def", {handler<sources::cmd_packs_create>}},
    {"meta:mcVersions", "mcVersions", "", {handler<sources::cmd_mc_versions>}},
    {"meta:loaderVersion", "loaderVersion", "loader mc", {handler<sources::cmd_loader_version>}},
    {"packs:state", "packState", "id", {handler<cmd_packs_state>}},
    {"packs:optional", "optional", "id", {handler<cmd_packs_optional>}},
    {"packs:setOptional",
     "setOptional",
     "packId choice",
     {handler<cmd_packs_set_optional>, BusyRule::Refuse,
      "Закройте игру, чтобы менять набор модов"}},
    {"packs:check",
     "checkFiles",
     "packId version",
     {handler<cmd_packs_check>, BusyRule::AnswerNull}},
    // Repair and Play take the busy flag themselves, for their whole run; removal takes it too.
    {"packs:repair", "repairPack", "packId version", {handler<cmd_packs_repair>}},
    {"packs:remove",
     "removePack",
     "id deleteFiles",
     {handler<cmd_packs_remove>, BusyRule::NotBusy}},
    {"packs:play", "play", "packId version server", {handler<cmd_packs_play>}},

    {"mods:search", "searchMods", "args", {handler<catalog::cmd_mods_search>}},
    {"mods:install", "installMod", "args", {handler<catalog::cmd_mods_install>, BusyRule::NotBusy}},
    {"mods:all", "allMods", "packId", {handler<catalog::cmd_mods_all>}},
    {"mods:installed", "installedMods", "packId", {handler<catalog::cmd_mods_installed>}},
    {"mods:updates", "modUpdates", "packId", {handler<catalog::cmd_mods_updates>}},
    {"mods:update", "updateMod", "args", {handler<catalog::cmd_mods_update>, BusyRule::NotBusy}},
    {"mods:remove", "removeMod", "args", {handler<catalog::cmd_mods_remove>}},
    {"mods:toggle",
     "toggleMod",
     "args",
     {handler<toggle_mod>, BusyRule::Refuse, "Закройте игру, чтобы включать и выключать моды"}},
    {"assets:search", "searchAssets", "args", {handler<catalog::cmd_assets_search>}},
    {"assets:install", "installAsset", "args", {handler<catalog::cmd_assets_install>}},

    {"port:scan", "scanLaunchers", "", {handler<porting::cmd_port_scan>}},
    {"port:inspect", "inspectFolder", "", {handler<porting::cmd_port_inspect>}},
    {"port:import", "portInstance", "args", {handler<porting::cmd_port_import>}},
    {"port:archive", "importArchive", "", {handler<porting::cmd_port_archive>}},
    {"packs:export", "exportPack", "id", {handler<porting::cmd_packs_export>}},
};

// Built on the first call; the language guarantees that threads arriving together wait for a
// single initialisation. After that the map is only read, so lookups need no lock.
const std::unordered_map<std::string_view, const Command *> &table() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const Command *> m;
        // `row` has to be a reference: the map stores the address of its command, and a loop copy
        // would be gone after each step. For a repeated name emplace keeps the first row, while
        // command_names and page_functions would list both.
        for (const Row &row : kCommands)
            m.emplace(row.name, &row.command);
        return m;
    }();
    return map;
}

std::mutex g_extra_mu;
// Guarded by g_extra_mu. The transparent std::less<> lets dispatch search by string_view without
// building a std::string.
std::map<std::string, std::function<api::CommandResult(const util::Json &)>, std::less<>> g_extra;

// The flag is only looked at here, not taken, so it can still be set by another thread once the
// handler is running. A handler that needs the flag for its whole run has to acquire it itself.
api::CommandResult run(std::string_view name, const Command &cmd, const util::Json &arg) {
    if (cmd.rule == BusyRule::NotBusy) {
        if (auto free = check_not_busy(); !free)
            return err_from_str(free.error());
    } else if (cmd.rule != BusyRule::Ignore && is_busy()) {
        // This counts as success for the page: during a game `packs:check` answers null, whereas
        // `worlds:trash` gets an Err with its row's text.
        if (cmd.rule == BusyRule::AnswerNull)
            return util::Json();
        return err_from_str(cmd.refusal);
    }
    return cmd.run(name, arg);
}

} // namespace

api::CommandResult dispatch(std::string_view name, util::Json arg) {
    const auto &commands = table();
    if (auto it = commands.find(name); it != commands.end())
        return run(name, *it->second, arg);

    // The function is copied under the lock and called after it is released. Called inside, a
    // handler that registers or dispatches another command would block on the same mutex.
    std::function<api::CommandResult(const util::Json &)> extra;
    {
        std::lock_guard lk(g_extra_mu);
        if (auto it = g_extra.find(name); it != g_extra.end())
            extra = it->second;
    }
    // An empty function stands for "not found", so a name registered with an empty one also ends
    // in the unknown-call error.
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

std::vector<PageFunction> page_functions() {
    std::vector<PageFunction> functions;
    for (const Row &row : kCommands) {
        PageFunction f{.command = row.name, .name = row.page_function, .params = {}};
        std::string_view params = row.params;
        // "id kind name" gives "id", "kind" and "name"; an empty text gives no parameters. For the
        // last word find returns npos, so substr takes all that remains and the loop ends. Names
        // must be parted by exactly one space, since a second one would add an empty parameter.
        while (!params.empty()) {
            const size_t space = params.find(' ');
            f.params.emplace_back(params.substr(0, space));
            params =
                space == std::string_view::npos ? std::string_view() : params.substr(space + 1);
        }
        functions.push_back(std::move(f));
    }
    return functions;
}

CommandResult toggle_mod(const util::Json &arg) {
    return catalog::set_mod_enabled(arg);
}

// Ok describes only the moment of the call and reserves nothing; work that must keep others out
// uses acquire_busy.
util::Status check_not_busy() {
    if (g_busy.load())
        return util::err(kBusyText);
    return {};
}

util::Status acquire_busy() {
    // exchange returns the former value, so of two callers arriving together exactly one sees
    // false and wins. The loser leaves the flag set for its holder and must not call release_busy.
    if (g_busy.exchange(true))
        return util::err(kTakenText);
    return {};
}

// Clears without asking who holds the flag, so a stray call would end another holder's claim.
void release_busy() {
    g_busy.store(false);
}

bool is_busy() {
    return g_busy.load();
}

// Only the outcome is kept; status() builds the error text again when asked.
BusyGuard::BusyGuard() : owned_(acquire_busy().ok()) {}

// After hand_over this reports Err and ok() is false, although the flag is still set, so ask
// before handing over.
util::Status BusyGuard::status() const {
    if (!owned_)
        return util::err(kTakenText);
    return {};
}

BusyGuard::~BusyGuard() {
    // A guard that failed to take the flag must not clear it for the real holder, and one that
    // handed it over leaves the clearing to the new owner.
    if (owned_)
        release_busy();
}

namespace testing {
void register_command(std::string name,
                      std::function<api::CommandResult(const util::Json &)> handler) {
    std::lock_guard lk(g_extra_mu);
    // A later registration under the same name replaces the earlier one.
    g_extra[std::move(name)] = std::move(handler);
}
} // namespace testing

} // namespace api
