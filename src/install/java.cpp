#include "install/java.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "api_base/progress.h"
#include "game/paths.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/archive.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/os_values.h"
#include "platform/process.h"
#include "store/store.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/json.h"

namespace install {

namespace {

using util::Json;

// Lies inside the runtime folder, so the unpacked tree reaches its final place by a rename instead
// of a copy.
constexpr const char *kExtractFolder = ".extract";
constexpr const char *kDamagedText = "Архив Java повреждён, попробуйте ещё раз";

// What Adoptium names for download.
struct JavaPackage {
    std::string name; // the archive's file name, one plain component
    std::string link;
    std::string checksum;
    uint64_t size = 1;
};

// The last component of a name from the service, "/" and "\" both separating: the archive
// always lands inside the runtime folder.
std::string last_component(const std::string &name) {
    const size_t cut = name.find_last_of("/\\");
    // "a/b\c.tar.gz" gives "c.tar.gz"; a name ending in a separator gives an empty string.
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Only an unusable file name fails here. The checksum is judged later by download_archive, so a
// matching archive or a bad checksum is dealt with after this step.
util::Result<JavaPackage> read_package(const Json &answer) {
    const Json &first =
        answer.is_array() && !answer.empty() ? answer.front() : util::member(answer, "");
    const Json &package = util::member(util::member(first, "binary"), "package");
    const Json &name = util::member(package, "name");
    const std::string leaf = name.is_string() ? last_component(name.get<std::string>()) : "";
    if (!game::is_plain_name(leaf))
        return util::err("Adoptium не ответил, какую Java качать");
    const Json &size = util::member(package, "size");
    return JavaPackage{.name = leaf,
                       .link = util::str(package, "link"),
                       .checksum = util::str(package, "checksum"),
                       .size = size.is_number_unsigned() ? size.get<uint64_t>() : 1};
}

// Upper-case digits are refused because the text is compared with the lower-case output of
// hash_file_sha256.
bool is_sha256_hex(const std::string &text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Leftovers of an interrupted attempt go, but for the archive's own part file: a killed
// download may have left it whole. A finished archive stays for reuse.
void clear_leftovers(const platform::Folder &dir, const std::string &own_part) {
    for (const platform::Entry &e : dir.list())
        if (e.kind == platform::EntryKind::Folder ||
            (e.name.ends_with(".part") && e.name != own_part))
            (void)dir.remove(e.name); // what cannot be removed now is tried again next time
}

// Where the archive's body is cut: the checksum decides after the download, so a size the
// service gave (1 stands for none) only bounds the body, as it does beside a digest.
uint64_t body_limit(const JavaPackage &package) {
    return package.size > 1 ? std::min(net::size_bound(package.size), net::kFileLimit)
                            : net::kFileLimit;
}

util::Status download_archive(const platform::Folder &dir, const fs::path &archive,
                              const JavaPackage &package, uint64_t major, api::ProgressSink &sink) {
    // A checksum that can never match is known before 40 MB are fetched and thrown away.
    if (!is_sha256_hex(package.checksum))
        return util::err(kDamagedText);
    const std::string text = fmt::format("Скачиваем Java {}…", major);
    (void)dir.remove(archive.filename().string() + ".part"); // a link is removed, never followed
    int64_t received = 0; // falls back by a failed attempt's bytes, so it restarts with the retry
    net::Download d{
        .url = package.link,
        .target = archive,
        .progress =
            [&](const net::Progress &p) {
                received += p.delta;
                const double bytes = static_cast<double>(std::max<int64_t>(received, 0));
                sink.report("java", text,
                            static_cast<float>(0.8 * bytes / static_cast<double>(package.size)));
            },
        // No check: a checksum mismatch is judged once, below.
        .limit = body_limit(package),
    };
    if (auto fetched = net::fetch_file(d); !fetched)
        return fetched;
    // Checked once the whole archive is here: a check inside the download would count a
    // mismatch as a failed attempt and fetch the archive again up to four more times.
    auto hash = hash_file_sha256(archive);
    if (!hash)
        return util::propagate(hash);
    if (*hash != package.checksum) {
        (void)dir.remove(archive.filename()); // the next attempt downloads it afresh
        return util::err(kDamagedText);
    }
    return {};
}

// Compares whole components, so "/a/bc" is not inside "/a/b", while the root counts as inside
// itself. Both paths must already be resolved, since ".." is not interpreted here.
bool is_inside(const fs::path &root, const fs::path &p) {
    auto r = root.begin();
    auto i = p.begin();
    for (; r != root.end(); ++r, ++i)
        if (i == p.end() || *i != *r)
            return false;
    return true;
}

// The runtime keeps the relative links it ships with (legal notices point at each other); a
// link that is absolute or resolves outside the extracted tree goes.
void drop_outside_links(const fs::path &root) {
    std::error_code ec;
    // Link targets are resolved below, so the root must be too; otherwise a symlink in the game
    // folder's own path would make every link look outside.
    const fs::path real_root = fs::canonical(root, ec);
    if (ec)
        return;
    // The iterator does not descend through directory symlinks by default, so the walk itself
    // stays in the tree.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        std::error_code le;
        const fs::path target = fs::read_symlink(it->path(), le);
        // From the link's own folder, so a dangling target is judged by where it would lead.
        const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, le);
        // A link that cannot be read or resolved goes as well. Removal takes the link, not its
        // target, and the separate error code keeps one bad link from ending the walk.
        if (le || target.is_absolute() || !is_inside(real_root, resolved))
            fs::remove(it->path(), le);
    }
}

util::Status extract_archive(const platform::Folder &dir, const std::string &archive) {
    (void)dir.remove(kExtractFolder); // a half-extracted tree of an earlier attempt
    auto temp = dir.make_folder(kExtractFolder);
    if (!temp)
        return util::propagate(temp);
    auto run = platform::run_process(platform::Command{
        .program = platform::archive_tool_path(),
        // Never the archive's owners or set-id bits (run as root, the tool would restore both).
        .args = {"-xf", "./" + archive, "--no-same-owner", "--no-same-permissions", "-C",
                 std::string("./") + kExtractFolder},
        .cwd = dir.path(),
        .hidden = true});
    if (!run)
        return util::propagate(run);
    if (run->exit_code != 0)
        return util::err(run->err.empty() ? "Не удалось распаковать Java" : run->err);
    // Devices, FIFOs and sockets go as in any extraction; links are judged below.
    if (auto swept = platform::sweep_extracted(temp->path(), platform::SweptLinks::Keep); !swept)
        return swept;
    drop_outside_links(temp->path());
    for (const platform::Entry &e : temp->list())
        if (auto moved = dir.rename(fs::path(kExtractFolder) / e.name, e.name); !moved)
            return moved;
    (void)dir.remove(kExtractFolder); // empty now; a leftover is cleared next time
    (void)dir.remove(archive);        // unpacked; only a reinstall would need it again
    return {};
}

} // namespace

uint64_t choose_java_major(const sources::ContentManifest &manifest) {
    if (manifest.java)
        return *manifest.java;
    // Parts the version does not have stay 0, so "1.20" is read as 1, 20, 0.
    std::array<uint64_t, 3> n{0, 0, 0};
    size_t count = 0;
    std::string_view rest = manifest.minecraft;
    while (count < n.size()) {
        const size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        if (piece.starts_with('+'))
            piece.remove_prefix(1);
        uint64_t value = 0;
        bool digits = !piece.empty();
        for (char c : piece) {
            // The limit is tested before multiplying, so the value stays near ten billion at most
            // and cannot overflow 64 bits. An empty or non-numeric piece counts as 0.
            if (c < '0' || c > '9' || value > 1'000'000'000) {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        n[count++] = digits ? value : 0;
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    const auto [first, minor, patch] = n;
    // A version such as "26.1" is decided by its first number alone; the rules below look only at
    // the second and third.
    if (first > 25)
        return 25;
    // "1.20.5" and "1.21" need 21, "1.20.4" falls through to 17, and "1.16.5" ends at 8.
    if (minor > 20 || (minor == 20 && patch >= 5))
        return 21;
    if (minor >= 17)
        return 17;
    return 8;
}

std::optional<fs::path> find_javaw(const fs::path &folder) {
    auto dir = platform::Folder::open(folder);
    if (!dir)
        return std::nullopt;
    const fs::path java = platform::java_in_runtime();
    for (const platform::Entry &e : dir->list())
        if (e.kind == platform::EntryKind::Folder &&
            dir->entry(fs::path(e.name) / java).kind == platform::EntryKind::File)
            return folder / e.name / java;
    return std::nullopt;
}

util::Result<std::string> hash_file_sha256(const fs::path &path) {
    auto file = platform::File::open_read(path);
    if (!file)
        return util::propagate(file);
    util::Digest digest(util::Digest::Kind::Sha256);
    std::array<char, 8192> buf;
    for (;;) {
        auto n = file->read(buf.data(), buf.size());
        if (!n)
            return util::propagate(n);
        // A read of zero bytes is the end of the file.
        if (*n == 0)
            break;
        digest.update(std::string_view(buf.data(), *n));
    }
    return util::to_hex(digest.finish());
}

util::Result<fs::path> ensure_java(std::string_view pack_id,
                                   const sources::ContentManifest &manifest,
                                   api::ProgressSink &sink) {
    const std::string own = util::str(store::pack_settings(pack_id), "javaPath");
    if (!own.empty())
        return fs::path(own); // the player's choice is theirs to get right
    const uint64_t major = choose_java_major(manifest);
    const fs::path folder = store::game_dir() / ".java" / std::to_string(major);
    if (auto ready = find_javaw(folder))
        return *ready;

    auto dir = platform::Folder::open(folder, true);
    if (!dir)
        return util::propagate(dir);
    sink.report("java", fmt::format("Скачиваем Java {}…", major), 0.0f);

    auto answer = net::get_json(net::endpoints().adoptium_api +
                                fmt::format("/v3/assets/latest/{}/hotspot?{}&image_type=jre"
                                            "&vendor=eclipse",
                                            major, platform::java_runtime_query()));
    if (!answer)
        return util::propagate(answer);
    auto package = read_package(*answer);
    if (!package)
        return util::propagate(package);

    clear_leftovers(*dir, package->name + ".part");
    const fs::path archive = folder / package->name;
    bool have_archive = false;
    if (dir->entry(package->name).kind == platform::EntryKind::File) {
        auto hash = hash_file_sha256(archive);
        if (!hash)
            return util::propagate(hash);
        have_archive = !package->checksum.empty() && *hash == package->checksum;
    }
    if (!have_archive && is_sha256_hex(package->checksum)) {
        have_archive = net::adopt_part(archive, {net::Check::sha256(package->checksum)});
    }
    if (!have_archive)
        if (auto fetched = download_archive(*dir, archive, *package, major, sink); !fetched)
            return util::propagate(fetched);

    sink.report("java", fmt::format("Распаковываем Java {}…", major), 0.85f);
    if (auto unpacked = extract_archive(*dir, package->name); !unpacked)
        return util::propagate(unpacked);
    auto java = find_javaw(folder);
    if (!java)
        return util::err("Не удалось установить Java");
    sink.report("java", fmt::format("Java {} готова", major), 1.0f);
    return *java;
}

} // namespace install
