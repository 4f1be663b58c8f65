/*
 * Joins the page's commands to the porting functions: each handler gathers its input, calls one of
 * them and passes on its result or its error. Where a file dialog is shown, it comes before the
 * work, and closing it without a choice answers null, which is a success and not an error.
 */
#include "porting/commands.h"

#include <fmt/format.h>

#include "api_base/events.h"
#include "api_base/text.h"
#include "porting/archive.h"
#include "porting/export.h"
#include "porting/import.h"
#include "porting/instances.h"

namespace porting {

using util::Json;

api::CommandResult cmd_port_scan(const Json &) {
    return scan_launchers();
}

api::CommandResult cmd_port_inspect(const Json &) {
    auto chosen = api::ask_file_dialog(
        api::FileDialogRequest{.folder = true, .title = "Папка сборки другого лаунчера"});
    if (!chosen)
        return Json();
    auto found = inspect_folder(*chosen);
    if (!found)
        return util::propagate(found);
    return std::move(*found);
}

api::CommandResult cmd_port_import(const Json &arg) {
    // The request goes through whole: import_instance itself reads the game folder, versions,
    // loader, name and optional folders from it.
    auto imported = import_instance(arg);
    if (!imported)
        return util::propagate(imported);
    // The page takes the answer as the new pack's id; what was left out went with the last
    // progress line.
    return Json(imported->id);
}

api::CommandResult cmd_port_archive(const Json &) {
    auto chosen = api::ask_file_dialog(api::FileDialogRequest{
        .title = "Файл сборки",
        .filter_name = "Сборка Modrinth или CurseForge",
        .filter_extension = "mrpack",
        .more_extensions = {"zip"},
    });
    if (!chosen)
        return Json();
    // The dialog's filter only narrows what is listed; the members inside the file decide how it
    // is imported.
    auto id = import_archive(*chosen);
    if (!id)
        return util::propagate(id);
    return Json(*id);
}

api::CommandResult cmd_packs_export(const Json &arg) {
    // Looked up before the dialog, so an unknown id fails without asking the user for a target
    // file.
    auto pack = find_pack_by_id(arg);
    if (!pack)
        return util::err("Сборка не найдена");
    auto chosen = api::ask_file_dialog(api::FileDialogRequest{
        .save = true,
        .title = "Экспорт сборки",
        .filter_name = "Сборка Modrinth",
        .filter_extension = "mrpack",
        .proposed_name =
            fmt::format("{}.mrpack", api::string_or_empty(util::member(*pack, "name"))),
    });
    if (!chosen)
        return Json();
    auto summary = export_mrpack(*pack, *chosen);
    if (!summary)
        return util::propagate(summary);
    return std::move(*summary);
}

} // namespace porting
