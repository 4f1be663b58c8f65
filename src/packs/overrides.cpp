#include "packs/overrides.h"

#include <optional>

#include <fmt/format.h>

#include "api_base/text.h"
#include "game/paths.h"
#include "net/download.h"
#include "packs/cache.h"
#include "packs/tool.h"
#include "platform/folder.h"
#include "platform/fs.h"

namespace packs {

namespace {

// A private extraction folder older than this was left by a process that was killed: no
// extraction of one pack's overrides takes that long.
constexpr int64_t kStaleExtractMs = 10 * 60 * 1000;
// The random part make_private_temp_dir appends.
constexpr size_t kTempSuffixLength = 6;

// Removes the pack's extraction folders that a killed process left behind.
void remove_stale_extractions(const platform::Folder &base, const std::string &pack_id) {
    const std::string prefix = ".extract-" + pack_id + "-";
    const int64_t now = platform::wall_clock_ms();
    for (const platform::Entry &e : base.list()) {
        // Exactly the prefix and the random part: "a-b"'s folders are not pack "a"'s.
        if (e.kind == platform::EntryKind::Folder && e.name.starts_with(prefix) &&
            e.name.size() == prefix.size() + kTempSuffixLength &&
            now - e.mtime_ms > kStaleExtractMs)
            (void)base.remove(e.name); // one left now is tried again next time
    }
}

// Extracts into a private folder beside `key`, sweeps it and renames it into place. A
// concurrent call that got there first wins: its folder is used and ours removed. A failure
// leaves nothing behind.
util::Status extract_once(const platform::Folder &base, const fs::path &archive,
                          const std::string &key, const std::string &pack_id, bool *unreadable) {
    remove_stale_extractions(base, pack_id);
    auto tmp = platform::make_private_temp_dir(".extract-" + pack_id + "-", base.path());
    if (!tmp)
        return util::propagate(tmp);
    const fs::path tmp_name = tmp->filename();
    if (auto x = tar_extract(archive, *tmp); !x) {
        (void)base.remove(tmp_name); // our own folder; nothing else to undo
        if (unreadable)
            *unreadable = true;
        return util::err(fmt::format("Не удалось распаковать конфиги: {}", x.error()));
    }
    if (auto swept = platform::sweep_extracted(*tmp); !swept) {
        (void)base.remove(tmp_name);
        return util::err(fmt::format("Не удалось распаковать конфиги: {}", swept.error()));
    }
    auto moved = base.rename(tmp_name, key);
    if (!moved) {
        (void)base.remove(tmp_name);
        if (base.entry(key).kind == platform::EntryKind::Folder)
            return {};
        return moved;
    }
    return {};
}

void scan_into(const platform::Folder &root_folder, const fs::path &root, const fs::path &rel,
               std::vector<OverrideFile> &out, util::Status &status) {
    for (const platform::Entry &e : root_folder.list(rel)) {
        if (!status)
            return;
        const fs::path child = rel / e.name;
        if (e.kind == platform::EntryKind::Folder) {
            // A folder that cannot be opened would silently leave its files out.
            if (auto opened = root_folder.folder(child); !opened) {
                status = util::propagate(opened);
                return;
            }
            scan_into(root_folder, root, child, out, status);
            continue;
        }
        if (e.kind != platform::EntryKind::File)
            continue;
        std::string path = child.generic_string();
        for (char &c : path)
            if (c == '\\')
                c = '/';
        // A name such as "..\x" or "C:\x" is a plain file here, but not once it is a path.
        if (!game::path_inside(root, path))
            continue;
        auto sha1 = net::sha1_file(root / child);
        if (!sha1) {
            status = util::propagate(sha1);
            return;
        }
        out.push_back(OverrideFile{.path = std::move(path), .sha1 = *sha1, .source = root / child});
    }
}

} // namespace

util::Status scan_override_files(const fs::path &root, const fs::path &folder,
                                 std::vector<OverrideFile> &out) {
    auto root_folder = platform::Folder::open(root);
    if (!root_folder)
        return util::propagate(root_folder);
    // Lexically: resolving the paths would follow links on the way.
    fs::path rel = folder.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return util::err(platform::error_text(EINVAL));
    if (rel == ".")
        rel.clear();
    if (auto opened = root_folder->folder(rel); !opened)
        return util::propagate(opened);
    util::Status status;
    scan_into(*root_folder, root, rel, out, status);
    return status;
}

util::Result<std::vector<OverrideFile>>
prepare_overrides(const std::string &source, const std::string &pack_id, const std::string &label,
                  const std::optional<std::string> &sub, const ProgressText &progress,
                  bool *unreadable) {
    if (pack_id.empty() || !api::is_safe_id(pack_id))
        return util::err("Неверный идентификатор сборки");
    const fs::path base_path = get_cache_dir() / "overrides";
    auto base = platform::Folder::open(base_path, true);
    if (!base)
        return util::propagate(base);
    const std::string key = pack_id + "-" + sanitize_prefix(label);
    if (base->entry(key).kind == platform::EntryKind::Missing) {
        fs::path archive = source;
        std::optional<std::string> cached_zip;
        if (source.rfind("http", 0) == 0) {
            cached_zip = key + ".zip";
            archive = base_path / *cached_zip;
            if (base->entry(*cached_zip).kind == platform::EntryKind::Missing) {
                if (progress)
                    progress("Скачиваем конфиги сборки…");
                auto got = net::download(source, archive, std::nullopt, nullptr, nullptr);
                if (!got)
                    return util::propagate(got);
            }
        }
        if (auto x = extract_once(*base, archive, key, pack_id, unreadable); !x) {
            // A downloaded zip that does not unpack would fail every later try: the next one
            // downloads it anew.
            if (cached_zip)
                (void)base->remove(*cached_zip); // the extraction failure is the message to show
            return util::propagate(x);
        }
    }
    std::vector<OverrideFile> files;
    if (base->entry(key).kind != platform::EntryKind::Folder)
        return files;
    fs::path root = base_path / key;
    // Again for a folder extracted before: it holds nothing special and every folder is readable.
    if (auto swept = platform::sweep_extracted(root); !swept)
        return util::propagate(swept);
    if (sub && !sub->empty()) {
        // The sub-folder name comes from the archive's own manifest: one path inside the folder.
        auto inside = game::path_inside(root, *sub);
        if (!inside)
            return files;
        const auto kind = base->entry(fs::path(key) / inside->lexically_relative(root)).kind;
        if (kind == platform::EntryKind::Missing || kind == platform::EntryKind::File)
            return files; // the archive has no such folder; one that cannot be opened fails below
        root = *inside;
    }
    if (auto s = scan_override_files(root, root, files); !s)
        return util::propagate(s);
    return files;
}

} // namespace packs
