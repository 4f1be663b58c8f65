/*
 * Diagnoses a failed run by searching text for known error messages. analyze joins the newest
 * crash report of the run with the game's output, reads the pack's settings and hands both to a
 * fixed series of rules. Each rule returns a cause, with an action for the page where one applies,
 * or nothing when its messages are absent. The rules don't depend on each other, so one run can
 * yield several causes, and to_json shapes each for the page.
 */
#include "crash/crash.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>

#include "game/arguments.h"
#include "platform/fs.h"
#include "store/store.h"
#include "util/utf8.h"

namespace crash {

namespace {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// True when at least one of the texts occurs. The comparison is case-sensitive, so the rules must
// spell messages as the game prints them.
template <size_t N> bool contains_any(std::string_view text, const std::array<const char *, N> &n) {
    return std::any_of(n.begin(), n.end(), [&](const char *s) { return contains(text, s); });
}

// Lists the ASCII characters itself, so bytes of a UTF-8 letter never count as space and no
// negative char reaches a library function.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Gives INT64_MIN when the time cannot be read, which read_report takes as a reason to skip the
// file.
int64_t mtime_ms(const fs::path &p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec)
        return INT64_MIN;
    // The file clock may count from another epoch than the system clock, so without this
    // conversion the result could not be compared with start_ms.
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

// The newest "*.txt" in crash-reports written during this run, as text.
std::optional<std::string> read_report(std::string_view packId, uint64_t start_ms) {
    auto dir = store::instance_dir(packId);
    if (!dir)
        return std::nullopt;
    std::optional<fs::path> best;
    int64_t best_time = INT64_MIN;
    // Sorted by name, so on equal times the later name wins.
    for (const fs::path &entry : platform::list_dir(*dir / "crash-reports")) {
        if (entry.extension() != ".txt")
            continue;
        int64_t t = mtime_ms(entry);
        // start_ms is cast to signed because a mixed comparison would turn a time before 1970 into
        // a huge unsigned number and let an old file through.
        if (t == INT64_MIN || t < static_cast<int64_t>(start_ms))
            continue;
        if (!best || t >= best_time) {
            best = entry;
            best_time = t;
        }
    }
    if (!best)
        return std::nullopt;
    // A report that is unreadable or not valid UTF-8 counts as no report. An older one from the
    // same run is not tried in its place.
    auto bytes = platform::read_file(*best);
    if (!bytes || !util::is_valid_utf8(*bytes))
        return std::nullopt;
    return *bytes;
}

// Megabytes as gigabytes with one decimal: 6144 gives "6.0", 2500 gives "2.4".
std::string gib(uint64_t mb) {
    return fmt::format("{:.1f}", static_cast<double>(mb) / 1024.0);
}

std::optional<CrashCause> out_of_memory(std::string_view t, uint64_t memory_mb) {
    if (!contains_any(
            t, std::array{"OutOfMemoryError", "Could not reserve enough space", "Java heap space"}))
        return std::nullopt;
    CrashCause c{.title = "Не хватило памяти",
                 .text = fmt::format("Игре выделено {} ГБ, этого мало для сборки.", gib(memory_mb)),
                 .action = std::nullopt};
    // Offers 2048 MB more, up to 16384: 6144 leads to 8192 and 15360 to 16384. From 16384 upward
    // the target is no longer above the present value, so the cause is reported without a button.
    const uint64_t target = std::min<uint64_t>(memory_mb + 2048, 16384);
    if (memory_mb < target)
        c.action = CrashAction{.type = "memory",
                               .memoryMb = target,
                               .label = fmt::format("Выделить {} ГБ", gib(target))};
    return c;
}

// The button for automatic Java appears just when the settings name a Java path. With an empty
// path there is no such choice to undo, so the cause carries text alone.
std::optional<CrashCause> wrong_java(std::string_view t, const std::string &java_path) {
    if (!contains_any(t, std::array{"UnsupportedClassVersionError",
                                    "compiled by a more recent version of the Java Runtime"}))
        return std::nullopt;
    if (java_path.empty())
        return CrashCause{.title = "Не та версия Java",
                          .text =
                              "Один из модов требует более новую Java, чем эта версия Minecraft.",
                          .action = std::nullopt};
    return CrashCause{
        .title = "Не та версия Java",
        .text = fmt::format("В настройках указана своя Java ({}), сборке нужна другая.", java_path),
        .action = CrashAction{
            .type = "autoJava", .memoryMb = std::nullopt, .label = "Скачивать Java автоматически"}};
}

std::optional<CrashCause> missing_dependencies(std::string_view t) {
    if (!contains(t, "Missing or unsupported mandatory dependencies"))
        return std::nullopt;
    constexpr std::string_view kMarker = "Mod ID: '";
    constexpr size_t kMaxEntries = 6;
    std::vector<std::string> entries;
    size_t at = t.find(kMarker);
    // The limit counts entries that could be read, so a malformed one does not use up a place.
    // After the last marker next is npos, which ends the loop.
    while (at != std::string_view::npos && entries.size() < kMaxEntries) {
        size_t begin = at + kMarker.size();
        size_t next = t.find(kMarker, begin);
        // The part stops at the next marker, so missing_dependency cannot pair this mod with the
        // requester of a later entry.
        std::string_view part =
            t.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
        if (auto entry = missing_dependency(part))
            entries.push_back(std::move(*entry));
        at = next;
    }
    // This general sentence stays when the headline was found but no entry could be read, so the
    // cause is still shown.
    std::string text = "Какому-то моду не хватает другого мода.";
    if (!entries.empty()) {
        text.clear();
        for (size_t i = 0; i < entries.size(); ++i)
            text += (i ? ", " : "") + entries[i];
    }
    return CrashCause{
        .title = "Не хватает зависимостей",
        .text = std::move(text),
        .action = CrashAction{.type = "mods", .memoryMb = std::nullopt, .label = "Открыть моды"}};
}

std::optional<CrashCause> duplicate_mods(std::string_view t) {
    if (!contains_any(t, std::array{"DuplicateModsFoundException", "Found duplicate mods"}))
        return std::nullopt;
    return CrashCause{.title = "Мод установлен дважды",
                      .text = "В папке mods лежат две версии одного мода. Удалите лишнюю.",
                      .action = CrashAction{
                          .type = "folder", .memoryMb = std::nullopt, .label = "Открыть папку"}};
}

// Names the mod from the first marker in the text; later ones are not examined. "Mixin apply for
// mod abc failed" gives "abc", the first word after the marker.
std::optional<CrashCause> failed_mixin(std::string_view t) {
    constexpr std::string_view kMarker = "Mixin apply for mod ";
    size_t at = t.find(kMarker);
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t begin = at + kMarker.size();
    size_t next = t.find(kMarker, begin);
    std::string_view part =
        t.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
    size_t w = 0;
    while (w < part.size() && is_space(part[w]))
        ++w;
    size_t e = w;
    while (e < part.size() && !is_space(part[e]))
        ++e;
    // With nothing but white space after the marker there is no name to show, so no cause is
    // given.
    if (e == w)
        return std::nullopt;
    return CrashCause{
        .title = fmt::format("Сбой в моде {}", part.substr(w, e - w)),
        .text =
            "Мод несовместим с другим модом или с этой версией. Выключите его во вкладке «Моды».",
        .action = CrashAction{.type = "mods", .memoryMb = std::nullopt, .label = "Открыть моды"}};
}

// Needs both the access violation and a driver library's name. The violation can arise in other
// native code, and a library's name alone does not show that it crashed.
std::optional<CrashCause> video_driver(std::string_view t) {
    if (!contains(t, "EXCEPTION_ACCESS_VIOLATION") ||
        !contains_any(t, std::array{"nvoglv64", "atio6axx", "ig9icd64", "ig7icd64", "ig75icd64"}))
        return std::nullopt;
    return CrashCause{.title = "Сбой видеодрайвера",
                      .text = "Игра упала внутри драйвера видеокарты. Обновите драйвер с сайта "
                              "NVIDIA, AMD или Intel.",
                      .action = std::nullopt};
}

} // namespace

util::Json to_json(const CrashCause &cause) {
    util::Json action = nullptr;
    if (cause.action) {
        action = util::Json{{"type", cause.action->type}};
        // The key is left out, not set to null, for actions without a memory size.
        if (cause.action->memoryMb)
            action["memoryMb"] = *cause.action->memoryMb;
        action["label"] = cause.action->label;
    }
    return util::Json{{"title", cause.title}, {"text", cause.text}, {"action", std::move(action)}};
}

// The text must begin just after the opening quote of the id. "abc', Requested by: 'xyz', ..."
// gives the id "abc" up to the first quote, then "xyz" between the quotes after the second marker.
// If a quote or the marker is missing the result is empty.
std::optional<std::string> missing_dependency(std::string_view part) {
    size_t quote = part.find('\'');
    if (quote == std::string_view::npos)
        return std::nullopt;
    std::string_view id = part.substr(0, quote);
    std::string_view rest = part.substr(quote + 1);
    constexpr std::string_view kBy = "Requested by: '";
    size_t by = rest.find(kBy);
    if (by == std::string_view::npos)
        return std::nullopt;
    rest = rest.substr(by + kBy.size());
    size_t close = rest.find('\'');
    if (close == std::string_view::npos)
        return std::nullopt;
    return fmt::format("{} (нужен для {})", id, rest.substr(0, close));
}

CrashReport analyze(std::string_view packId, std::string_view output, uint64_t start_ms) {
    CrashReport report;
    auto file = read_report(packId, start_ms);
    report.hasReport = file.has_value();
    // The report comes first, so a rule that takes the first match prefers it to the output.
    // Without a report the text starts with the line break.
    report.text = file.value_or("") + "\n" + std::string(output);

    const util::Json settings = store::pack_settings(packId);
    // The heap the game was started with: 0 counts as absent there (no JVM starts with -Xmx0M).
    const uint64_t memory_mb = game::memory_mb(settings);
    const std::string java_path = util::str(settings, "javaPath");

    // A view into report.text, which must not be changed or moved until the rules have run.
    const std::string_view t = report.text;
    // All six rules run before the loop starts, and their order here is the order of the causes.
    // Elements of a braced list are const, so cause is a copy, and that copy can be moved into the
    // report.
    for (auto cause :
         {out_of_memory(t, memory_mb), wrong_java(t, java_path), missing_dependencies(t),
          duplicate_mods(t), failed_mixin(t), video_driver(t)})
        if (cause)
            report.causes.push_back(std::move(*cause));
    return report;
}

} // namespace crash
