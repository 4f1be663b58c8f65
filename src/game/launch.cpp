/*
 * Prepares a pack's game files, builds the Java command line and starts the process. launch calls
 * prepare_launch, which runs prepare_files and then feeds its result to build_arguments and the
 * placeholder table. Each file step needs results of earlier ones: the vanilla description leads
 * to the jar, loader profile, libraries and assets, and the final version id then names the
 * version jar and the natives folder. The first step to fail ends the launch, and its message is
 * passed up unchanged.
 */
#include "game/launch.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "api_base/progress.h"
#include "game/arguments.h"
#include "game/assets.h"
#include "game/files.h"
#include "game/libraries.h"
#include "game/loaders.h"
#include "game/natives.h"
#include "game/paths.h"
#include "game/versions.h"
#include "store/store.h"

namespace game {

namespace {

// What the file steps leave for the arguments.
struct PreparedFiles {
    Json vanilla;
    // None when the loader step yields no profile; the library merge then uses the vanilla list
    // alone.
    std::optional<Json> profile;
    std::string versionId;
    fs::path natives;
    // Already joined into one text, libraries first and the version jar last.
    std::string classpath;
};

// A one-item list lets the jar go through the same search of other launchers' folders as the
// libraries do, under their "versions" folder.
util::Status fetch_client_jar(const GameDirs &dirs, const std::string &mc, const Json &vanilla,
                              api::ProgressSink *sink) {
    return fetch_files({client_jar_item(dirs, mc, vanilla)}, "versions", "Minecraft", sink);
}

// Kept apart because the two lists are used differently: one is joined into the class path, the
// other is unpacked into the natives folder.
struct LibraryFiles {
    std::vector<net::DownloadItem> classpath;
    std::vector<NativeArchive> natives;
};

// The libraries and the native archives, fetched together: one search and one pool.
util::Result<LibraryFiles> fetch_libraries(const GameDirs &dirs, const std::optional<Json> &profile,
                                           const Json &vanilla, api::ProgressSink *sink) {
    report(sink, "Проверяем библиотеки…");
    auto items = library_files(merge_libraries(profile, vanilla), dirs.libraries());
    if (!items)
        return util::propagate(items);
    auto natives = native_archives(profile, vanilla, dirs.libraries());
    if (!natives)
        return util::propagate(natives);
    // A copy, because native archives are appended to it for the fetch while items must keep just
    // the class path entries in their merged order.
    std::vector<net::DownloadItem> all = *items;
    // An archive may also be listed as an ordinary library. Skipping an equal dest keeps one file
    // from being queued twice in the pool; all grows as the loop runs, so repeated archives are
    // caught as well.
    for (const auto &n : *natives)
        if (std::none_of(all.begin(), all.end(), [&](const net::DownloadItem &i) {
                return same_path(i.dest, n.file.dest);
            }))
            all.push_back(n.file);
    // This must succeed before the lists are returned, since extraction and the class path expect
    // the files to be on disk.
    if (auto s = fetch_files(all, "libraries", "Библиотеки", sink); !s)
        return util::propagate(s);
    return LibraryFiles{.classpath = std::move(*items), .natives = std::move(*natives)};
}

// The file steps in their order, with the loader step between the client jar and the
// libraries.
util::Result<PreparedFiles> prepare_files(const GameDirs &dirs, const LaunchRequest &req) {
    const std::string &mc = req.manifest.minecraft;
    api::ProgressSink *sink = req.progress;
    auto vanilla = vanilla_description(dirs, mc, sink);
    if (!vanilla)
        return util::propagate(vanilla);
    // The jar comes before the loader step and before prepare_version_jar, which is given both the
    // final id and the plain Minecraft version.
    if (auto s = fetch_client_jar(dirs, mc, *vanilla, sink); !s)
        return util::propagate(s);
    auto profile = loader_profile(dirs, req.manifest, req.javaPath, sink);
    if (!profile)
        return util::propagate(profile);
    auto libraries = fetch_libraries(dirs, *profile, *vanilla, sink);
    if (!libraries)
        return util::propagate(libraries);
    if (auto s = fetch_assets(dirs, *vanilla, sink); !s)
        return util::propagate(s);
    // With a loader the final id can differ from mc, so the version jar, the natives folder and
    // the version name placeholder all take it from here.
    auto id = final_version_id(*profile, *vanilla, mc);
    if (!id)
        return util::propagate(id);
    auto jar = prepare_version_jar(dirs, *id, mc);
    if (!jar)
        return util::propagate(jar);
    // The folder is prepared first, then the archives are unpacked into that same path, which the
    // arguments later name.
    const fs::path natives = prepare_natives(dirs, *id);
    if (auto s = extract_natives(libraries->natives, natives); !s)
        return util::propagate(s);
    return PreparedFiles{.vanilla = std::move(*vanilla),
                         .profile = std::move(*profile),
                         .versionId = *id,
                         .natives = natives,
                         .classpath = classpath(libraries->classpath, *jar)};
}

// Gathers session texts, folder paths and prepared values under the placeholder fields. The game
// directory is the pack's own folder, while assets and libraries come from the common root.
LaunchPlaceholders placeholders_of(const LaunchRequest &req, const GameDirs &dirs,
                                   const PreparedFiles &files, const fs::path &instance) {
    const auth::Session &s = req.session;
    return make_placeholders(PlaceholderValues{
        .player_name = s.name,
        .version_name = files.versionId,
        .game_directory = path_text(instance),
        .assets_root = path_text(dirs.assets()),
        .assets_index_name = asset_index_id(files.vanilla),
        .uuid = s.uuid,
        .access_token = s.access_token,
        .xuid = s.xuid,
        .user_type = s.user_type,
        .natives_directory = path_text(files.natives),
        .classpath = files.classpath,
        .library_directory = path_text(dirs.libraries()),
    });
}

} // namespace

util::Result<LaunchPlan> prepare_launch(const LaunchRequest &req) {
    const Json settings = store::pack_settings(req.packId);
    // This root does not depend on the pack, so packs share versions, libraries and assets.
    const GameDirs dirs{.root = store::game_dir() / ".minecraft"};
    auto instance = store::instance_dir(req.packId);
    // Checked before prepare_files, so a pack id without an instance folder fails before any
    // download starts.
    if (!instance)
        return util::err("Неверное имя");

    auto files = prepare_files(dirs, req);
    if (!files)
        return util::propagate(files);

    std::error_code ec;
    fs::create_directories(*instance, ec); // the install made it; a missing one fails the start
    // ArgumentInputs holds references to files and settings, so both must live until the call
    // returns. An empty server text is turned into none, so later code has one case for "no
    // server".
    auto args = build_arguments(
        ArgumentInputs{.vanilla = files->vanilla,
                       .profile = files->profile,
                       .settings = settings,
                       .server = req.server && !req.server->empty() ? req.server : std::nullopt},
        placeholders_of(req, dirs, *files, *instance));
    if (!args)
        return util::propagate(args);
    return LaunchPlan{.java = req.javaPath,
                      .args = std::move(*args),
                      .workdir = *instance,
                      .versionId = files->versionId};
}

util::Result<std::unique_ptr<platform::Child>> launch(const LaunchRequest &req) {
    auto plan = prepare_launch(req);
    if (!plan)
        return util::propagate(plan);
    if (req.progress)
        req.progress->report("launch", "Запускаем игру…");
    // The program path is copied, not moved, because the failure message below still reads it. The
    // arguments are not needed again and are moved.
    auto child = platform::start_child(platform::Command{.program = plan->java,
                                                         .args = std::move(plan->args),
                                                         .cwd = plan->workdir,
                                                         .hidden = false});
    if (!child)
        return util::err(fmt::format("Не удалось запустить Java ({}): {}", path_text(plan->java),
                                     child.error()));
    // The caller becomes the owner of the process object.
    return std::move(*child);
}

} // namespace game
