/*
 * Gets the manifest's loader ready for a launch and yields its version description, or no value
 * when there is no loader. loader_profile validates the manifest's strings, packs them into a
 * Context and picks one of two paths. Fabric and Quilt take one metadata request, whose answer is
 * cached as a version file. Forge and NeoForge go through a chain in which each step relies on the
 * ones before it: download the installer, extract version.json, read it, fetch its libraries, run
 * the installer. Files judged damaged are deleted, so that a later launch starts them afresh.
 */
#include "game/loaders.h"

#include <fmt/format.h>

#include <system_error>

#include "api_base/text.h"
#include "game/files.h"
#include "game/libraries.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "packs/tool.h"
#include "platform/os_values.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace game {

namespace {

// What differs between Forge and NeoForge.
struct Installer {
    std::string display; // "Forge" or "NeoForge"
    std::string url;     // the installer jar in the loader's Maven repository
    fs::path file;       // installers/<loader>-<mc>-<lv>-installer.jar
    fs::path extracted;  // installers/.<loader>-<mc>-<lv>
    fs::path client_jar; // what the installer leaves behind once it has run
};

// Inputs of one loader_profile call. `dirs` is a reference and `sink` a borrowed pointer, so a
// Context must not outlive that call.
struct Context {
    const GameDirs &dirs;
    std::string loader, mc, lv;
    fs::path java;
    api::ProgressSink *sink;
};

// For clean-up where an error is already being returned: a failed removal is ignored and can't
// replace that message.
void remove_quietly(const fs::path &p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// ---- Fabric and Quilt ----

util::Result<std::optional<Json>> meta_profile(const Context &c, const std::string &meta_base,
                                               const char *api) {
    // The id names the cache file and also replaces the `id` in the answer, so the two agree:
    // quilt with versions M and L gives quilt-M-L.
    const std::string id = fmt::format("{}-{}-{}", c.loader, c.mc, c.lv);
    const fs::path file = c.dirs.version_file(id, "json");
    if (auto cached = read_json(file))
        return std::optional<Json>(std::move(*cached));
    auto got = net::get_json(fmt::format("{}/{}/versions/loader/{}/{}/profile/json", meta_base, api,
                                         api::percent_encode(c.mc), api::percent_encode(c.lv)));
    if (!got)
        return util::propagate(got);
    // Only an object can take the `id` set below, and nothing else may reach the cache, since a
    // cached description is returned without this check.
    if (!got->is_object())
        return util::err(fmt::format("Сервис загрузчика {} ответил не описанием версии", c.loader));
    (*got)["id"] = id;
    if (auto w = write_json(file, *got); !w)
        return util::propagate(w);
    return std::optional<Json>(std::move(*got));
}

// ---- Forge and NeoForge: fetch, unpack, read and run the installer ----

Installer installer_of(const Context &c) {
    const auto &e = net::endpoints();
    // Local names use the raw versions, which loader_profile has passed through is_plain_name;
    // addresses use the percent-encoded ones. The stem holds the game version for both loaders,
    // though NeoForge's address has only the loader version.
    const std::string stem = fmt::format("{}-{}-{}", c.loader, c.mc, c.lv);
    const std::string mc = api::percent_encode(c.mc), lv = api::percent_encode(c.lv);
    const bool forge = c.loader == "forge";
    // `client_jar` dereferences an optional that is filled only for "forge" and "neoforge", so
    // other loaders must not get here.
    return Installer{
        .display = forge ? "Forge" : "NeoForge",
        .url = forge
                   ? fmt::format("{}/net/minecraftforge/forge/{}-{}/forge-{}-{}-installer.jar",
                                 e.forge_maven, mc, lv, mc, lv)
                   : fmt::format("{}/releases/net/neoforged/neoforge/{}/neoforge-{}-installer.jar",
                                 e.neoforge_maven, lv, lv),
        .file = c.dirs.installers() / (stem + "-installer.jar"),
        .extracted = c.dirs.installers() / ("." + stem),
        .client_jar = *expected_client_jar(c.dirs, c.loader, c.mc, c.lv)};
}

// The SHA-1 that the Maven repository publishes beside the installer (".sha1").
util::Result<std::string> published_sha1(const Installer &in) {
    auto text = net::get_text(in.url + ".sha1");
    if (!text)
        return util::propagate(text);
    std::string t = util::trim(*text);
    // Takes the first word, as a file name may follow the digest; without whitespace substr keeps
    // the whole text.
    std::string first = t.substr(0, t.find_first_of(" \t\r\n"));
    if (!is_sha1_hex(first))
        return util::err(fmt::format("Нет контрольной суммы установщика {}", in.display));
    // verify_installer compares digests as plain strings, so the case has to be settled here.
    return util::ascii_lower(first);
}

// A missing or empty installer is downloaded and checked against the published SHA-1
// while it streams, so a mismatching file never lands at its name.
util::Status download_installer(const Context &c, const Installer &in) {
    // A file already present isn't hashed here; verify_installer does that right before a run.
    if (file_ok(in.file, 0))
        return {};
    report(c.sink, fmt::format("Скачиваем {}…", in.display));
    auto sha1 = published_sha1(in);
    if (!sha1)
        return util::propagate(sha1);
    return net::download(in.url, in.file, *sha1, ignore_progress, nullptr);
}

// version.json out of the installer, once. A damaged installer is deleted.
util::Status extract_version_json(const Installer &in) {
    const fs::path json = in.extracted / "version.json";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(json, ec)))
        return {};
    fs::create_directories(in.extracted, ec);
    if (ec)
        return util::err(ec.message());
    // On failure the installer goes too, because download_installer would otherwise accept the
    // same file on the next launch.
    if (auto s = packs::tar_extract(in.file, in.extracted, {"version.json"}); !s) {
        remove_quietly(in.file);
        return util::err(fmt::format("Установщик Forge повреждён: {}", s.error()));
    }
    return {};
}

// The extracted description, checked and stored under its own id. An unreadable one
// is deleted together with its installer, so the next launch downloads both again.
util::Result<Json> read_installer_profile(const Context &c, const Installer &in) {
    const fs::path json = in.extracted / "version.json";
    // Both files must go: with version.json left, extract_version_json would skip its work, and
    // with the installer left, the same content would be extracted again.
    auto discard = [&](std::string message) -> util::Result<Json> {
        remove_quietly(json);
        remove_quietly(in.file);
        return util::err(std::move(message));
    };
    std::error_code ec;
    // A link in the archive is never followed.
    if (!fs::is_regular_file(fs::symlink_status(json, ec)))
        return discard("Нет version.json в установщике Forge");
    auto profile = read_json(json);
    if (!profile)
        return discard("Нет version.json в установщике Forge");
    const Json &id = util::member(*profile, "id");
    if (!id.is_string())
        return discard("Нет id в установщике Forge");
    // The id comes from the archive and becomes a file name, so it has to pass this test before
    // version_file gets it.
    if (!is_plain_name(id.get<std::string>()))
        return discard(fmt::format("Недопустимый id версии: {}", id.get<std::string>()));
    // A failed write says nothing against the installer, so this returns without `discard` and
    // both files stay.
    if (auto w = write_json(c.dirs.version_file(id.get<std::string>(), "json"), *profile); !w)
        return util::propagate(w);
    return std::move(*profile);
}

// The libraries the installer's description names.
util::Status fetch_installer_libraries(const Context &c, const Json &profile) {
    auto items = library_files(collect_libraries(profile), c.dirs.libraries());
    if (!items)
        return util::propagate(items);
    return fetch_files(*items, "libraries", "Библиотеки Forge", c.sink);
}

// The installer wants a launcher_profiles.json in the game folder; an empty one is written
// when there is none.
util::Status ensure_launcher_profiles(const GameDirs &dirs) {
    const fs::path file = dirs.root / "launcher_profiles.json";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec)))
        return {};
    return write_json(file, Json{{"profiles", Json::object()}});
}

// The console Java beside the launch's Java, when there is one.
fs::path installer_java(const fs::path &java) {
    fs::path console = java.parent_path() / platform::console_java_name();
    std::error_code ec;
    return fs::exists(console, ec) ? console : java;
}

// The installer on disk must match the published checksum before it ever runs.
util::Status verify_installer(const Installer &in) {
    // The digest is fetched anew rather than stored, so a run needs the network even with the
    // installer on disk.
    auto expected = published_sha1(in);
    if (!expected)
        return util::propagate(expected);
    auto got = net::sha1_file(in.file);
    if (!got)
        return util::propagate(got);
    if (*got != *expected) {
        remove_quietly(in.file);
        return util::err(
            fmt::format("Установщик {} не совпал с контрольной суммой репозитория", in.display));
    }
    return {};
}

// The check comes first because the file may date from an earlier launch, when download_installer
// had nothing to do. installer_error then cuts the run's error text down to one line.
util::Status run_installer(const Context &c, const Installer &in) {
    if (auto v = verify_installer(in); !v)
        return v;
    platform::Command cmd{
        .program = installer_java(c.java),
        .args = {"-jar", path_text(in.file), "--installClient", path_text(c.dirs.root)},
        .cwd = {},
        .hidden = true};
    return installer_error(packs::run_hidden(std::move(cmd)));
}

// The first four steps come on every call, as the description and its libraries are needed even
// when the client jar exists. The jar decides only whether the installer runs.
util::Result<std::optional<Json>> installer_profile(const Context &c) {
    const Installer in = installer_of(c);
    if (auto s = download_installer(c, in); !s)
        return util::propagate(s);
    if (auto s = extract_version_json(in); !s)
        return util::propagate(s);
    auto profile = read_installer_profile(c, in);
    if (!profile)
        return util::propagate(profile);
    if (auto s = fetch_installer_libraries(c, *profile); !s)
        return util::propagate(s);
    if (file_ok(in.client_jar, 0))
        return std::optional<Json>(std::move(*profile));

    report(c.sink, "Первый запуск: устанавливаем Forge, это займёт пару минут…");
    if (auto s = ensure_launcher_profiles(c.dirs); !s)
        return util::propagate(s);
    if (auto s = run_installer(c, in); !s)
        return util::propagate(s);
    // A successful exit isn't enough: without the jar the next launch would run the installer
    // again, so its absence is an error.
    if (!file_ok(in.client_jar, 0))
        return util::err("Установщик Forge закончил, но клиент Forge не появился");
    return std::optional<Json>(std::move(*profile));
}

} // namespace

// Trailing line breaks go first, or the last line would come out empty: "a\nb\r\n" is cut to
// "a\nb" and yields "b". Empty error text leaves nothing after the colon.
util::Status installer_error(const util::Status &run) {
    if (run)
        return {};
    std::string_view text = run.error();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    size_t nl = text.find_last_of('\n');
    std::string_view last = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (!last.empty() && last.back() == '\r')
        last.remove_suffix(1);
    return util::err(fmt::format("Установщик Forge не справился: {}", last));
}

// These paths must match where the installers write. installer_profile takes a missing jar as the
// reason to run the installer and, after the run, as a failure.
std::optional<fs::path> expected_client_jar(const GameDirs &dirs, const std::string &loader,
                                            const std::string &mc, const std::string &lv) {
    if (loader == "forge")
        return dirs.libraries() / "net" / "minecraftforge" / "forge" / (mc + "-" + lv) /
               ("forge-" + mc + "-" + lv + "-client.jar");
    if (loader == "neoforge")
        return dirs.libraries() / "net" / "neoforged" / "neoforge" / lv /
               ("neoforge-" + lv + "-client.jar");
    return std::nullopt;
}

util::Result<std::optional<Json>> loader_profile(const GameDirs &dirs,
                                                 const sources::ContentManifest &manifest,
                                                 const fs::path &java, api::ProgressSink *sink) {
    const std::string &loader = manifest.loaderType;
    // No loader is a success without a value, which a caller can tell from an error.
    if (loader.empty() || loader == "vanilla")
        return std::optional<Json>();
    // Unknown names must stop here, as the last return sends whatever isn't Fabric or Quilt to the
    // installer.
    const bool known =
        loader == "fabric" || loader == "quilt" || loader == "forge" || loader == "neoforge";
    if (!known)
        return util::err(fmt::format("Неизвестный загрузчик: {}", loader));
    // Both become parts of file names and of addresses.
    if (!is_plain_name(manifest.minecraft))
        return util::err(fmt::format("Нет такой версии Minecraft: {}", manifest.minecraft));
    if (!is_plain_name(manifest.loaderVersion))
        return util::err(fmt::format("Недопустимая версия загрузчика: {}", manifest.loaderVersion));

    const Context c{.dirs = dirs,
                    .loader = loader,
                    .mc = manifest.minecraft,
                    .lv = manifest.loaderVersion,
                    .java = java,
                    .sink = sink};
    if (loader == "fabric")
        return meta_profile(c, net::endpoints().fabric_meta, "v2");
    if (loader == "quilt")
        return meta_profile(c, net::endpoints().quilt_meta, "v3");
    return installer_profile(c);
}

} // namespace game
