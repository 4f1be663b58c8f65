// Play: one pack version from the pack list to a running game. Nothing is fetched before the
// version and the account have been checked, and the busy flag stays set only when a game runs.
#include <fmt/format.h>

#include "api/character.h"
#include "api/dispatch.h"
#include "api/game_commands.h"
#include "api/pack_install.h"
#include "api_base/progress.h"
#include "api_base/text.h"
#include "auth/auth.h"
#include "game/launch.h"
#include "install/install.h"
#include "platform/folder.h"
#include "sources/pack_list.h"
#include "sources/resolve.h"
#include "store/store.h"

namespace api {

namespace {

using util::Json;

util::Result<Json> find_pack(const Json &arg) {
    auto pack = sources::find_pack(string_or_empty(util::member(arg, "packId")));
    if (!pack)
        return util::err("Сборка не найдена");
    return std::move(*pack);
}

// A server pack names the oldest version its server still accepts.
util::Status check_min_version(const Json &pack, const std::string &label) {
    const Json &min = util::member(pack, "minVersion");
    if (min.is_string() && version_less(label, min.get<std::string>()))
        return util::err(fmt::format("Версия {} устарела: для игры на сервере нужна {} или новее. "
                                     "Выберите новую версию и нажмите «Обновить».",
                                     label, min.get<std::string>()));
    return {};
}

util::Result<auth::Session> open_session() {
    auto session = auth::build_session();
    if (!session)
        return util::propagate(session);
    if (!*session)
        return util::err("Сначала войдите в аккаунт");
    return std::move(**session);
}

// The pack folder is made here when missing, so the first Play already has the file.
void write_accessory_file(const std::string &pack_id) {
    auto dir = store::instance_dir(pack_id);
    if (!dir)
        return;
    auto game = platform::Folder::open(dir->parent_path(), true);
    auto pack = game ? game->pack(dir->filename(), true)
                     : util::Result<platform::Folder>(util::propagate(game));
    if (pack)
        (void)write_cosmetics_config(*pack); // the game runs without accessories too
}

util::Result<sources::ContentManifest> resolve(const Json &pack, const std::string &label,
                                               ProgressSink &sink) {
    return sources::resolve_content(
        pack, label, [&](const std::string &text) { report_resolve_progress(sink, text); });
}

std::optional<std::string> server_of(const Json &arg) {
    const Json &server = util::member(arg, "server");
    if (server.is_string() && !server.get<std::string>().empty())
        return server.get<std::string>();
    return std::nullopt;
}

} // namespace

CommandResult play_pack(const Json &arg) {
    BusyGuard busy; // released on every way out below, unless a started game takes it over
    if (!busy.ok())
        return util::propagate(busy.status());
    auto pack = find_pack(arg);
    if (!pack)
        return util::propagate(pack);
    const std::string pack_id = sources::stringify_value(util::member(*pack, "id"));
    const std::string label = choose_version(*pack, util::member(arg, "version"));
    if (auto fresh = check_min_version(*pack, label); !fresh)
        return util::propagate(fresh);
    auto session = open_session();
    if (!session)
        return util::propagate(session);
    write_accessory_file(pack_id);

    ProgressSink sink;
    auto manifest = resolve(*pack, label, sink);
    if (!manifest)
        return util::propagate(manifest);
    auto java = install::install_pack(pack_id, *manifest, sink);
    if (!java)
        return util::propagate(java);
    auto child = game::launch(game::LaunchRequest{.packId = pack_id,
                                                  .manifest = std::move(*manifest),
                                                  .session = *session,
                                                  .javaPath = std::move(*java),
                                                  .server = server_of(arg),
                                                  .progress = &sink});
    if (!child)
        return util::propagate(child);

    busy.hand_over(); // the game's exit watcher clears the flag when the game has ended
    follow_game(pack_id, std::move(*child), session->access_token);
    return Json();
}

} // namespace api
