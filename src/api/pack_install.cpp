#include "api/pack_install.h"

#include <array>

#include "api/dispatch.h"
#include "api_base/events.h"
#include "api_base/progress.h"
#include "api_base/text.h"
#include "install/install.h"
#include "platform/folder.h"
#include "sources/custom_packs.h"
#include "sources/pack_list.h"
#include "sources/resolve.h"
#include "store/store.h"

namespace api {

namespace {

using util::Json;

constexpr const char *kUnknownPack = "Сборка не найдена";

Json summary_json(const install::FileCheckSummary &s) {
    return Json{{"count", s.count}, {"bytes", s.bytes}};
}

// Only packs the player added have a list record to remove; curated ones come back with the list.
bool is_removable_id(const std::string &id) {
    // "mr-abc" passes the prefix test and "abc" does not. The id must also pass is_safe_id,
    // because the removal below turns it into a folder path.
    constexpr std::array<std::string_view, 4> kPrefixes = {"my-", "mr-", "cf-", "file-"};
    bool prefixed = false;
    for (std::string_view p : kPrefixes)
        prefixed = prefixed || id.starts_with(p);
    return prefixed && is_safe_id(id);
}

} // namespace

// A version that is missing, empty or not a string counts as no choice. With versions "1.2" and
// "1.1" in that order and no argument, the result is "1.2"; the list order decides and the labels
// are not compared.
std::string choose_version(const Json &pack, const Json &version) {
    if (version.is_string() && !version.get<std::string>().empty())
        return version.get<std::string>();
    const Json &versions = util::list(pack, "versions");
    if (!versions.empty())
        if (const Json &first = util::member(versions.front(), "version"); first.is_string())
            return first.get<std::string>();
    return {};
}

CommandResult cmd_packs_check(const Json &arg) {
    const std::string id = string_or_empty(util::member(arg, "packId"));
    auto pack = sources::find_pack(id);
    // An unknown pack gives null here and an error message in the repair below.
    if (!pack)
        return Json();
    const std::string label = choose_version(*pack, util::member(arg, "version"));
    auto manifest = sources::resolve_content(*pack, label, [](const std::string &) {});
    if (!manifest)
        return util::propagate(manifest);
    auto count = install::count_missing_files(id, manifest->files);
    if (!count)
        return util::propagate(count);
    return summary_json(*count);
}

CommandResult cmd_packs_repair(const Json &arg) {
    BusyGuard busy;
    if (!busy.ok())
        return util::propagate(busy.status());
    auto pack = sources::find_pack(string_or_empty(util::member(arg, "packId")));
    if (!pack)
        return err_from_str(kUnknownPack);
    const std::string id = sources::stringify_value(util::member(*pack, "id"));
    const std::string label = choose_version(*pack, util::member(arg, "version"));
    ProgressSink sink;
    auto manifest = sources::resolve_content(
        *pack, label, [&](const std::string &text) { report_resolve_progress(sink, text); });
    if (!manifest)
        return util::propagate(manifest);
    auto before = install::count_missing_files(id, manifest->files, install::Check::Repair);
    if (!before)
        return util::propagate(before);
    if (auto java = install::install_pack(id, *manifest, sink, install::Check::Repair); !java)
        return util::propagate(java);
    emit("progress", Json{{"stage", "done"}, {"text", "Проверка закончена"}, {"progress", 1}});
    return summary_json(*before);
}

CommandResult cmd_packs_state(const Json &arg) {
    const Json record = install::stored_object("installed", string_or_empty(arg));
    if (!record.is_object())
        return Json();
    return Json{{"version", util::member(record, "version")},
                {"installedAt", util::member(record, "installedAt")}};
}

CommandResult cmd_packs_optional(const Json &arg) {
    const Json choice = install::stored_object("optional", string_or_empty(arg));
    // The page gets an empty object when no choice is stored, so it need not handle null.
    return choice.is_object() ? choice : Json::object();
}

CommandResult cmd_packs_set_optional(const Json &arg) {
    const std::string id = string_or_empty(util::member(arg, "packId"));
    // The lock is held from the first look at the document to the save, so another holder cannot
    // change it between the two.
    auto g = store::lock();
    Json &doc = g.doc();
    if (!doc.contains("optional") || !doc["optional"].is_object())
        doc["optional"] = Json::object(); // another kind of value cannot hold choices
    // Replaces this pack's whole choice; the choices of other packs stay as they are.
    doc["optional"][id] = util::member(arg, "choice");
    store::save(g);
    return Json();
}

CommandResult cmd_packs_remove(const Json &arg) {
    const std::string id = string_or_empty(util::member(arg, "id"));
    if (!is_removable_id(id))
        return err_from_str("Эту сборку нельзя удалить");
    {
        // The dispatcher has tested the flag; taken here as well, since a repair or Play may
        // have started since: one that runs refuses this removal, and one that starts while the
        // records go is refused; one that starts after finds no pack. The folder's deletion
        // (seconds for a big pack) runs without it, so other packs can be played meanwhile.
        BusyGuard busy;
        if (!busy.ok())
            return util::propagate(busy.status());
        sources::remove_pack(id);
    }
    if (util::member(arg, "deleteFiles") == true)
        if (auto dir = store::instance_dir(id))
            if (auto game = platform::Folder::open(dir->parent_path()))
                (void)game->remove(dir->filename()); // a folder partly left is only disk space
    return Json();
}

CommandResult cmd_packs_play(const Json &arg) {
    return play_pack(arg);
}

} // namespace api
