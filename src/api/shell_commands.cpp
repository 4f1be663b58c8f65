// Shell actions and system information. Every pack id from the page must be a plain safe id
// before any folder is made or read, so nothing outside the game folder is touched.
#include "api/shell_commands.h"

#include <fmt/format.h>

#include "api/pack_files.h"
#include "api_base/events.h"
#include "api_base/text.h"
#include "crash/crash.h"
#include "platform/folder.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "util/utf8.h"
#include "util/version.h"

namespace api {

namespace {

using util::Json;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// Applied to code points, not bytes, so Cyrillic text gets the same room as Latin text.
constexpr size_t kMaxDescription = 4000; // characters
// Of a longer latest.log only the last part is read: the end is where the fault shows.
constexpr size_t kMaxLogBytes = 32u << 20;

// The empty id needs its own refusal: as a path it would add nothing, and "saves" would then land
// directly in the game folder.
bool usable_id(std::string_view id) {
    return !id.empty() && is_safe_id(id);
}

// The pack's folder, or a folder below it, made when missing; nothing for a bad id or when a
// file or a link stands on the way (the player's linked content folder is the one shown).
std::optional<std::filesystem::path> make_pack_folder(std::string_view id, const char *sub) {
    if (!usable_id(id) || !store::instance_dir(id))
        return std::nullopt;
    auto game = platform::Folder::open(store::game_dir(), true);
    if (!game)
        return std::nullopt;
    auto pack = game->pack(std::string(id), true);
    if (!pack)
        return std::nullopt;
    if (!*sub)
        return pack->path();
    auto made = pack->make_folder(sub);
    if (!made)
        return std::nullopt;
    return made->path();
}

// The page gets null whether or not a folder was opened; a refused id or a failed start is not
// reported.
CommandResult open_pack_subfolder(const Json &arg, const char *sub) {
    if (auto folder = make_pack_folder(string_or_empty(arg), sub))
        (void)platform::open_detached(folder->string());
    return Json(nullptr);
}

// Cuts between code points; cutting the UTF-8 bytes could split a character in the middle and
// leave invalid text.
std::string first_chars(std::string_view text, size_t count) {
    std::u32string chars = util::to_u32(text);
    if (chars.size() > count)
        chars.resize(count);
    return util::from_u32(chars);
}

std::string pack_name(std::string_view id) {
    if (auto pack = sources::find_pack(id))
        return util::str(*pack, "name");
    return std::string(id);
}

// The lock must last until the version has been copied into the result, because `installed` refers
// into the shared document.
std::string installed_version(std::string_view id) {
    auto g = store::lock();
    const Json &installed = util::member(*g, "installed");
    return util::str(util::member(installed, id), "version");
}

std::string latest_log(std::string_view id) {
    if (!usable_id(id))
        return {};
    auto pack = open_pack_folder(id);
    if (!pack)
        return {};
    auto text = pack->read_tail("logs/latest.log", kMaxLogBytes);
    return text ? std::move(*text) : std::string();
}

} // namespace

// An unknown thread count or a low value on either side is enough for "low": 32 GB with 4 threads
// is "low". "high" needs both values, so 16 GB with 12 threads is "high", and 16 GB with 8 threads
// is "medium".
std::string hardware_profile(double ram_gb, std::optional<unsigned> threads) {
    if (!threads || ram_gb < 12.0 || *threads < 5)
        return "low";
    if (ram_gb >= 15.0 && *threads >= 12)
        return "high";
    return "medium";
}

Json hardware_info() {
    const double ram =
        double(platform::query_memory().value_or(platform::MemoryStatus{}).total) / kGiB;
    const std::optional<unsigned> threads = platform::available_threads();
    Json info = Json::object();
    info["ramGb"] = ram;
    // The 4 is for display when the count is unknown; the profile below gets the unmodified
    // optional and treats unknown as "low".
    info["threads"] = threads.value_or(4);
    info["gpu"] = "неизвестна";
    info["profile"] = hardware_profile(ram, threads);
    return info;
}

std::string system_info() {
    const platform::MemoryStatus mem = platform::query_memory().value_or(platform::MemoryStatus{});
    return fmt::format("ОС: {}\nПроцессор: {} ({} потоков)\nОЗУ: {:.1f} ГБ, свободно {:.1f} ГБ",
                       platform::os_description(), platform::processor_name(),
                       platform::processor_count(), double(mem.total) / kGiB,
                       double(mem.available) / kGiB);
}

// The result serves as both the file name and the title inside the shortcut, so characters that
// could break either are dropped: "A/B: Test" becomes "AB Test". The pack id stands in when
// nothing usable is left.
std::string shortcut_name(std::string_view pack_id, const std::optional<Json> &pack) {
    const std::string name = pack ? util::str(*pack, "name") : std::string(pack_id);
    std::u32string kept;
    for (char32_t c : util::to_u32(name)) {
        // Control characters go, line breaks among them, since the shortcut is a text file read
        // line by line and a break in the name would start a new line there.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            continue;
        if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos)
            continue;
        kept += c;
    }
    // Trimmed after the filter, because dropping a character can expose a space: "? Pack" becomes
    // " Pack" and then "Pack".
    std::string cleaned = util::trim(util::from_u32(kept));
    // A name of dots alone would be a hidden file or no file name at all.
    if (cleaned.find_first_not_of('.') == std::string::npos)
        return std::string(pack_id);
    return cleaned;
}

// The pack line and the description are always present; system details and the log are added only
// when the page sets their flags. The id goes in as the page sent it, and latest_log checks it
// before touching the disk.
std::string bug_report_text(const Json &arg) {
    const std::string id = util::str(arg, "id");
    std::vector<std::string> sections;
    sections.push_back(fmt::format("Сборка: {} {} · Zelto Launcher {}", pack_name(id),
                                   installed_version(id), util::kVersion));
    sections.push_back(
        fmt::format("Описание: {}", first_chars(util::str(arg, "text"), kMaxDescription)));
    if (util::flag(arg, "withPc"))
        sections.push_back(system_info());
    if (util::flag(arg, "withLog"))
        sections.push_back("--- latest.log ---\n" + latest_log(id));
    std::string text;
    // The blank line goes before each section except the first, so the text neither starts nor
    // ends with one.
    for (const auto &s : sections)
        text += (text.empty() ? "" : "\n\n") + s;
    return text;
}

CommandResult cmd_open_external(const Json &arg) {
    const std::string address = string_or_empty(arg);
    if (address.rfind("https://", 0) == 0)
        (void)platform::open_detached(address);
    return Json(nullptr);
}

CommandResult cmd_open_folder(const Json &arg) {
    return open_pack_subfolder(arg, "");
}
// The folder is made when missing, so the button works before the first world exists; the two
// commands below do the same for their folders.
CommandResult cmd_worlds_open(const Json &arg) {
    return open_pack_subfolder(arg, "saves");
}
CommandResult cmd_shots_folder(const Json &arg) {
    return open_pack_subfolder(arg, "screenshots");
}
CommandResult cmd_open_crash_reports(const Json &arg) {
    return open_pack_subfolder(arg, "crash-reports");
}

// Null tells the page that no folder was chosen; it is not an error.
CommandResult cmd_pick_folder(const Json &) {
    if (auto chosen = ask_file_dialog(FileDialogRequest{.folder = true}))
        return Json(*chosen);
    return Json(nullptr);
}

CommandResult cmd_pick_file(const Json &) {
    if (auto chosen = ask_file_dialog(FileDialogRequest{.executable = true}))
        return Json(*chosen);
    return Json(nullptr);
}

CommandResult cmd_packs_shortcut(const Json &arg) {
    const std::string id = string_or_empty(arg);
    // Checked first because the id becomes part of the shortcut's command line. It need not be in
    // the pack list: an unlisted id serves as the shortcut's name.
    if (!usable_id(id))
        return err_from_str("Неверное имя");
    const std::string name = shortcut_name(id, sources::find_pack(id));
    auto exe = platform::own_executable();
    if (!exe)
        return util::propagate(exe);
    const std::string text =
        platform::desktop_entry(name, "Zelto Launcher: " + name, *exe, {"--pack=" + id});
    auto path = platform::write_desktop_shortcut(name + ".desktop", text);
    if (!path)
        return err_from_str("Не удалось создать ярлык");
    return Json(path->string());
}

CommandResult cmd_sys_memory(const Json &) {
    const platform::MemoryStatus mem = platform::query_memory().value_or(platform::MemoryStatus{});
    // "free" carries the available amount, the same figure that system_info prints as free.
    return Json{{"total", mem.total}, {"free", mem.available}};
}

CommandResult cmd_sys_hardware(const Json &) {
    return hardware_info();
}
CommandResult cmd_sys_info(const Json &) {
    return Json(system_info());
}

// The report is uploaded as one text and the page gets back the address of the upload; a failed
// upload returns its error.
CommandResult cmd_bug_report(const Json &arg) {
    auto address = crash::upload_log(bug_report_text(arg));
    if (!address)
        return util::propagate(address);
    return Json(*address);
}

} // namespace api
