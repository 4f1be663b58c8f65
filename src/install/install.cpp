#include "install/install.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "api_base/progress.h"
#include "game/paths.h"
#include "install/java.h"
#include "install/names.h"
#include "net/download.h"
#include "platform/archive.h"
#include "platform/folder.h"
#include "store/store.h"

namespace install {

namespace {

using sources::ContentManifest;
using sources::FileEntry;
using util::Json;

constexpr size_t kDownloadWorkers = 6;
constexpr size_t kHashWorkers = 8;
constexpr uint64_t kMinFileBytes = 4096;
constexpr size_t kKeptBackups = 3;

uint64_t estimated_bytes(const FileEntry &e) {
    return std::max(e.size, kMinFileBytes);
}

// The entry's place below the pack folder, as a relative path of plain components for the
// folder facility; none when the path guard refuses it.
std::optional<fs::path> relative_target(const fs::path &pack_dir, std::string_view path) {
    auto joined = game::path_inside(pack_dir, path);
    if (!joined)
        return std::nullopt;
    fs::path rel = joined->lexically_relative(pack_dir);
    if (rel.empty() || rel == ".")
        return std::nullopt;
    return rel;
}

fs::path disabled_twin(const fs::path &rel) {
    return fs::path(rel.string() + ".disabled");
}

// Something lies there; behind a link on the way nothing counts as there.
bool exists(const platform::Folder &pack, const fs::path &rel) {
    auto kind = pack.entry(rel).kind;
    return kind != platform::EntryKind::Missing && kind != platform::EntryKind::Unreachable;
}

} // namespace

Json stored_object(std::string_view key, std::string_view pack_id) {
    auto g = store::lock();
    auto it = g->find(key);
    if (it == g->end() || !it->is_object())
        return nullptr;
    auto entry = it->find(pack_id);
    if (entry == it->end() || !entry->is_object())
        return nullptr;
    return *entry;
}

namespace {

bool switched_off_by(const Json &choice, const FileEntry &e) {
    if (e.offByProfile)
        return true;
    if (!e.group || !choice.is_object())
        return false;
    auto it = choice.find(*e.group);
    return it != choice.end() && it->is_boolean() && !it->get<bool>();
}

// The steps below share one open pack folder and the manifest.
struct Install {
    std::string pack_id;
    const ContentManifest &manifest;
    api::ProgressSink &sink;
    platform::Folder pack;
};

void apply_optional_switches(const Install &in) {
    const Json choice = stored_object("optional", in.pack_id);
    for (const FileEntry &e : in.manifest.files) {
        if (!e.group && !e.inAnyProfile)
            continue;
        auto rel = relative_target(in.pack.path(), e.path);
        if (!rel)
            continue;
        const fs::path twin = disabled_twin(*rel);
        // Errors are ignored: a file left in place is put right by the next install.
        if (switched_off_by(choice, e)) {
            if (exists(in.pack, *rel)) {
                (void)in.pack.remove(twin);
                (void)in.pack.rename(*rel, twin);
            }
        } else if (exists(in.pack, twin) && !exists(in.pack, *rel)) {
            (void)in.pack.rename(twin, *rel);
        }
    }
}

// The SHA-1 of every present file that has an expected hash, computed side by side: hashing
// is most of a check's time, and one reader cannot keep a disk busy.
std::vector<std::optional<util::Result<std::string>>>
hash_present_files(const platform::Folder &pack, const std::vector<FileEntry> &files,
                   const std::vector<std::optional<fs::path>> &targets,
                   const std::vector<platform::EntryKind> &kinds) {
    std::vector<std::optional<util::Result<std::string>>> hashes(files.size());
    std::vector<size_t> todo;
    for (size_t i = 0; i < files.size(); ++i)
        if (targets[i] && kinds[i] == platform::EntryKind::File && !files[i].sha1.empty())
            todo.push_back(i);
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, kHashWorkers);
    // Each worker writes its own slots and never fails the pool: every file gets its answer, so
    // the comparison below meets the first failure in manifest order, as a single reader would.
    (void)net::run_pool<size_t>(todo, workers, [&](const size_t &i) -> util::Status {
        hashes[i].emplace(net::sha1_file(pack.path() / *targets[i]));
        return {};
    });
    return hashes;
}

// The `files` record's entries by the place each names below `dir`: one file spelled two ways
// ("./mods/a.jar", "mods//a.jar", "mods\\a.jar") is one key. Paths the guard refuses are left out.
std::map<fs::path, Json> by_target(const fs::path &dir, const Json &files) {
    std::map<fs::path, Json> out;
    if (files.is_object())
        for (const auto &[path, hash] : files.items())
            if (auto rel = relative_target(dir, path))
                out[*rel] = hash;
    return out;
}

// The player's own links among the top-level folders whose files the player keeps: behind them
// lie folders other packs share, so a file there is the player's until this pack records it.
constexpr const char *kSharedKept[] = {"saves", "config"};

bool in_shared_kept(const platform::Folder *pack, const fs::path &rel) {
    if (!pack || !rel.has_parent_path())
        return false;
    const std::string top = rel.begin()->string();
    return std::any_of(std::begin(kSharedKept), std::end(kSharedKept),
                       [&](const char *name) { return top == name; }) &&
           pack->follows_link(top);
}

// `pack` is null when the pack folder does not exist: then every file is missing.
util::Result<Diff> compare_files(const platform::Folder *pack, const fs::path &dir,
                                 std::string_view pack_id, const std::vector<FileEntry> &files,
                                 Check check) {
    Diff d{.files = Json::object(), .previous = stored_object("installed", pack_id)};
    const Json choice = stored_object("optional", pack_id);
    const std::map<fs::path, Json> recorded = by_target(dir, util::member(d.previous, "files"));
    std::vector<std::optional<fs::path>> targets(files.size());
    std::vector<platform::EntryKind> kinds(files.size(), platform::EntryKind::Missing);
    for (size_t i = 0; i < files.size(); ++i) {
        targets[i] = relative_target(dir, files[i].path);
        if (!targets[i] || switched_off_by(choice, files[i]) ||
            (pack && exists(*pack, disabled_twin(*targets[i]))))
            targets[i].reset(); // outside, switched off or set aside: nothing to hash
        else if (pack)
            kinds[i] = pack->entry(*targets[i]).kind;
    }
    const auto hashes = pack ? hash_present_files(*pack, files, targets, kinds)
                             : std::vector<std::optional<util::Result<std::string>>>(files.size());

    std::map<fs::path, size_t> fetch_index; // target → place in to_fetch: the last entry wins
    for (size_t i = 0; i < files.size(); ++i) {
        const FileEntry &e = files[i];
        auto rel = relative_target(dir, e.path);
        if (!rel)
            continue;
        d.files[e.path] = e.sha1;
        if (!targets[i])
            continue; // switched off, or its ".disabled" twin stands in for it
        bool fetch = kinds[i] != platform::EntryKind::File;
        // Without a hash a present file passes; a repair fetches it anew, as nothing else can
        // tell a damaged one.
        if (!fetch && e.sha1.empty() && check == Check::Repair)
            fetch = true;
        if (!fetch && hashes[i]) {
            const util::Result<std::string> &hash = *hashes[i];
            if (!hash)
                return util::propagate(hash);
            if (*hash != e.sha1) {
                fetch = true;
                // A config the player changed since it was installed stays theirs.
                if (e.fromOverrides && is_user_config_path(rel->generic_string())) {
                    auto was = recorded.find(*rel);
                    if (was != recorded.end() && was->second.is_string() &&
                        was->second.get<std::string>() != *hash)
                        fetch = false;
                }
            }
        }
        // Something this pack never recorded lies in the player's linked saves or config: it is
        // kept, and left out of the record, so no later version replaces or removes it either.
        if (kinds[i] != platform::EntryKind::Missing && !recorded.contains(*rel) &&
            in_shared_kept(pack, *rel)) {
            fetch = false;
            d.files.erase(e.path);
        }
        auto known = fetch_index.find(*rel);
        if (known != fetch_index.end()) {
            // Two entries for one path: only the later one is fetched, never by two workers.
            d.to_fetch.erase(d.to_fetch.begin() + static_cast<long>(known->second));
            for (auto &[p, i] : fetch_index)
                if (i > known->second)
                    --i;
            fetch_index.erase(known);
        }
        if (fetch) {
            fetch_index[*rel] = d.to_fetch.size();
            d.to_fetch.push_back(e);
        }
    }
    return d;
}

std::string recorded_version(const Json &previous) {
    if (!previous.is_object())
        return {};
    auto it = previous.find("version");
    return it != previous.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct WorldBackup {
    std::string name;
    int64_t mtime_ms = 0;
};

// The "saves-*.zip" files of the backups folder, newest first.
std::vector<WorldBackup> list_world_backups(const platform::Folder &backups) {
    std::vector<WorldBackup> out;
    for (const platform::Entry &e : backups.list()) {
        if (e.kind == platform::EntryKind::File && e.name.starts_with("saves-") &&
            e.name.ends_with(".zip"))
            out.push_back({.name = e.name, .mtime_ms = e.mtime_ms});
    }
    std::stable_sort(out.begin(), out.end(), [](const WorldBackup &a, const WorldBackup &b) {
        return a.mtime_ms > b.mtime_ms;
    });
    return out;
}

bool backups_wanted() {
    Json settings = store::settings();
    auto flag = settings.find("backupWorlds");
    return flag == settings.end() || !flag->is_boolean() || flag->get<bool>();
}

// A file to fetch into a world that already lies in the player's linked saves: that world is
// the player's (or another pack's), whatever the setting says.
bool writes_into_linked_world(const Install &in, const std::vector<FileEntry> &to_fetch) {
    for (const FileEntry &e : to_fetch) {
        auto rel = relative_target(in.pack.path(), e.path);
        if (!rel || !in_shared_kept(&in.pack, *rel) || *rel->begin() != "saves")
            continue;
        auto world = std::next(rel->begin());
        if (std::next(world) != rel->end() &&
            in.pack.entry(fs::path("saves") / *world).kind == platform::EntryKind::Folder)
            return true;
    }
    return false;
}

// Before the pack moves to another version (unless the player turned that off), and before it
// writes into a world of the player's linked saves.
util::Status back_up_worlds(const Install &in, const Diff &diff) {
    const std::string old_version = recorded_version(diff.previous);
    const bool new_version =
        !old_version.empty() && old_version != in.manifest.version && backups_wanted();
    if (!new_version && !writes_into_linked_world(in, diff.to_fetch))
        return {};
    in.sink.report("check", "Сохраняем копию миров…");
    if (in.pack.entry("saves").kind != platform::EntryKind::Folder || in.pack.list("saves").empty())
        return {};
    auto backups = in.pack.make_folder("backups");
    if (!backups)
        return util::propagate(backups);
    const std::string label = old_version.empty() ? in.manifest.version : old_version;
    const std::string name =
        fmt::format("saves-{}-{}.zip", sanitize_name(label), store::now_ms() / 1000);
    // -H: a saves folder that is the player's link is archived as the folder it leads to.
    platform::Command tar{.program = platform::archive_tool_path(),
                          .args = {"--format", "zip", "-cf", "-", "-H", "saves"}};
    auto run = in.pack.run_into_file(tar, *backups, name);
    if (!run)
        return util::err(fmt::format("Не удалось сохранить копию миров: {}", run.error()));
    if (run->exit_code != 0)
        return util::err(fmt::format("Не удалось сохранить копию миров: {}", run->err));
    auto all = list_world_backups(*backups);
    for (size_t i = kKeptBackups; i < all.size(); ++i)
        (void)backups->remove(all[i].name); // an old backup left over does no harm
    return {};
}

void remove_dropped_files(const Install &in, const Diff &diff) {
    const fs::path &dir = in.pack.path();
    const std::map<fs::path, Json> kept = by_target(dir, diff.files);
    for (const auto &[rel, hash] : by_target(dir, util::member(diff.previous, "files"))) {
        if (kept.contains(rel) || is_user_config_path(rel.generic_string()))
            continue;
        // Only files: a record that names a folder (saves, a world) never removes one.
        for (const fs::path &p : {rel, disabled_twin(rel)}) {
            auto kind = in.pack.entry(p).kind;
            if (kind == platform::EntryKind::File || kind == platform::EntryKind::Link)
                (void)in.pack.remove(p); // stale files do no harm
        }
    }
}

// Progress of the download step, shared by the pool's workers.
struct Counters {
    std::atomic<int64_t> done{0};
    std::atomic<uint64_t> count{0};
    uint64_t n = 0;
    uint64_t total = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex report_mu; // a report reads both counters: keep reports in order

    void report(api::ProgressSink &sink) {
        std::lock_guard lk(report_mu);
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        DownloadLine line = download_line(count.load(), n, done.load(), total, elapsed);
        sink.report("download", line.text, line.fraction);
    }
};

util::Status copy_override(const Install &in, const FileEntry &e, const fs::path &rel) {
    // Streamed, so a big member costs no memory; flushed before it is renamed into place: a
    // crash never leaves half a config that would later pass for the player's own edit.
    if (auto s = in.pack.copy_in(rel, *e.sourcePath, true); !s)
        return util::err(fmt::format("{}: {}", e.path, s.error()));
    return {};
}

util::Status fetch_missing_files(const Install &in, const std::vector<FileEntry> &to_fetch) {
    Counters c;
    c.n = to_fetch.size();
    for (const FileEntry &e : to_fetch)
        c.total += estimated_bytes(e);
    c.report(in.sink);

    std::vector<net::DownloadItem> downloads;
    std::vector<std::pair<const FileEntry *, fs::path>> copies;
    for (const FileEntry &e : to_fetch) {
        auto rel = relative_target(in.pack.path(), e.path);
        if (!rel)
            continue;
        if (!e.sourcePath && (!e.url || e.url->empty()))
            return util::err(fmt::format("Нет ссылки на {}", e.path));
        // The parent is made through the folder facility, so no link on the way leads out but
        // the player's own (a linked mods folder is filled like the game reads it).
        if (rel->has_parent_path())
            if (auto parent = in.pack.make_folder(rel->parent_path()); !parent)
                return util::propagate(parent);
        if (e.sourcePath) {
            copies.emplace_back(&e, *rel);
            continue;
        }
        // The download streams into "<name>.part" by its path: whatever lies there now (a link
        // out of the pack, a FIFO) goes first, as itself. A regular file is a killed install's
        // leftover, which the pool takes when its size and hash match.
        if (const fs::path part(rel->string() + ".part");
            exists(in.pack, part) && in.pack.entry(part).kind != platform::EntryKind::File)
            (void)in.pack.remove(part); // a leftover that stays makes the download fail
        downloads.push_back({.dest = in.pack.path() / *rel,
                             .relPath = e.path,
                             .url = *e.url,
                             .sha1 = e.sha1.empty() ? std::nullopt : std::optional(e.sha1),
                             .size = e.size});
    }
    util::Status fetched = net::download_files(
        downloads, kDownloadWorkers,
        [&](const net::Progress &p) { net::count_file_bytes(&c.done, p.delta); },
        [&](const net::DownloadItem &) {
            ++c.count;
            c.report(in.sink);
        });
    if (!fetched)
        return fetched;
    for (const auto &[e, rel] : copies) {
        if (auto s = copy_override(in, *e, rel); !s)
            return s;
        c.done += static_cast<int64_t>(kMinFileBytes);
        ++c.count;
        c.report(in.sink);
    }
    return {};
}

// Part files a killed run left in the folders the pack downloads into, whichever version it was
// fetching. One a download of this process still owns stays: another pack's mod may be arriving
// through a folder the player linked into both.
void remove_stray_parts(const Install &in, const Json &previous) {
    const fs::path &dir = in.pack.path();
    std::set<fs::path> folders;
    for (const FileEntry &e : in.manifest.files)
        if (auto rel = relative_target(dir, e.path); rel && !e.sourcePath)
            folders.insert(rel->parent_path());
    for (const auto &[rel, hash] : by_target(dir, util::member(previous, "files")))
        folders.insert(rel.parent_path());
    for (const fs::path &folder : folders)
        for (const platform::Entry &e : in.pack.list(folder))
            if (e.kind == platform::EntryKind::File && e.name.ends_with(".part") &&
                !net::part_in_use(dir / folder / e.name))
                (void)in.pack.remove(folder / e.name); // one left now goes at the next install
}

void record_installed(const Install &in, Json files) {
    auto g = store::lock();
    if (!g->contains("installed") || !(*g)["installed"].is_object())
        (*g)["installed"] = Json::object();
    (*g)["installed"][in.pack_id] = Json{{"version", in.manifest.version},
                                         {"installedAt", store::now_ms()},
                                         {"files", std::move(files)}};
    store::save(g);
}

util::Result<platform::Folder> open_pack_folder(std::string_view pack_id) {
    auto dir = store::instance_dir(pack_id);
    if (!dir)
        return util::err("Сборка не найдена");
    // Opened from the game folder, so a pack folder that is itself a link is refused.
    auto game = platform::Folder::open(dir->parent_path(), true);
    if (!game)
        return util::propagate(game);
    return game->pack(dir->filename(), true);
}

// The pack folder when it exists; none when it does not, and nothing is made.
util::Result<std::optional<platform::Folder>> existing_pack_folder(std::string_view pack_id) {
    auto dir = store::instance_dir(pack_id);
    if (!dir)
        return util::err("Сборка не найдена");
    std::error_code ec;
    if (!fs::exists(dir->parent_path(), ec) && !ec)
        return std::optional<platform::Folder>();
    auto game = platform::Folder::open(dir->parent_path());
    if (!game)
        return util::propagate(game);
    if (game->entry(dir->filename()).kind == platform::EntryKind::Missing)
        return std::optional<platform::Folder>();
    auto pack = game->pack(dir->filename());
    if (!pack)
        return util::propagate(pack);
    return std::optional(std::move(*pack));
}

} // namespace

bool is_user_config_path(std::string_view path) {
    if (path.size() >= 24 && path.starts_with("config/ftbquests/quests/"))
        return false;
    for (std::string_view prefix : {"config", "defaultconfigs", "options.txt", "servers.dat"})
        if (path.starts_with(prefix))
            return true;
    return false;
}

bool is_path_inside(const fs::path &base, std::string_view path) {
    return relative_target(base, path).has_value();
}

bool is_switched_off(std::string_view pack_id, const FileEntry &entry) {
    return switched_off_by(stored_object("optional", pack_id), entry);
}

util::Result<Diff> diff_files(std::string_view pack_id, const std::vector<FileEntry> &files,
                              Check check) {
    auto pack = existing_pack_folder(pack_id);
    if (!pack)
        return util::propagate(pack);
    if (*pack)
        return compare_files(&**pack, (*pack)->path(), pack_id, files, check);
    return compare_files(nullptr, *store::instance_dir(pack_id), pack_id, files, check);
}

util::Result<FileCheckSummary>
count_missing_files(std::string_view pack_id, const std::vector<FileEntry> &files, Check check) {
    auto diff = diff_files(pack_id, files, check);
    if (!diff)
        return util::propagate(diff);
    FileCheckSummary s;
    for (const FileEntry &e : diff->to_fetch) {
        ++s.count;
        s.bytes += estimated_bytes(e);
    }
    return s;
}

DownloadLine download_line(uint64_t count, uint64_t n, int64_t done, uint64_t total,
                           double elapsed_s) {
    const int64_t d = std::max<int64_t>(done, 0);
    std::string suffix;
    if (d > 0 && elapsed_s >= 2.0) {
        const double speed = static_cast<double>(d) / elapsed_s;
        const double left =
            std::max(static_cast<double>(total) - static_cast<double>(d), 0.0) / speed;
        const std::string time =
            left < 60 ? fmt::format("{} с", static_cast<long long>(std::ceil(left)))
                      : fmt::format("{} мин", static_cast<long long>(std::ceil(left / 60)));
        suffix = fmt::format(" · {:.1f} МБ/с · осталось {}", speed / 1048576.0, time);
    }
    const double fraction =
        static_cast<double>(d) / static_cast<double>(std::max<uint64_t>(total, 1));
    return {.text = fmt::format("Загрузка файлов сборки: {}/{}{}", count, n, suffix),
            .fraction = static_cast<float>(std::min(fraction, 1.0))};
}

util::Result<fs::path> install_pack(std::string_view pack_id, const ContentManifest &manifest,
                                    api::ProgressSink &sink, Check check) {
    auto pack = open_pack_folder(pack_id);
    if (!pack)
        return util::propagate(pack);
    const Install in{.pack_id = std::string(pack_id),
                     .manifest = manifest,
                     .sink = sink,
                     .pack = std::move(*pack)};
    sink.report("check", "Проверяем файлы…");
    apply_optional_switches(in);
    auto diff = compare_files(&in.pack, in.pack.path(), pack_id, manifest.files, check);
    if (!diff)
        return util::propagate(diff);
    if (auto s = back_up_worlds(in, *diff); !s)
        return util::propagate(s);
    remove_dropped_files(in, *diff);
    if (auto s = fetch_missing_files(in, diff->to_fetch); !s)
        return util::propagate(s);
    record_installed(in, std::move(diff->files));
    remove_stray_parts(in, diff->previous);
    return ensure_java(pack_id, manifest, sink);
}

} // namespace install
