#include "main/asset_server.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "api_base/text.h"
#include "main/ui_assets.h"
#include "platform/folder.h"
#include "store/store.h"

namespace main {

namespace {

namespace fs = std::filesystem;

// Largest screenshot answered: the picture is read whole on the UI thread.
constexpr size_t kMaxScreenshotBytes = 64u << 20;

// The only files of ui/ the page may load; anything else compiled in stays unreachable.
constexpr std::array<std::string_view, 33> kAssetPaths = {
    "index.html",
    "styles.css",
    "app.js",
    "extras.js",
    "character.js",
    "character_model.js",
    "preview.html",
    "preview.js",
    "vendor/cosmetics-model.js",
    "vendor/three.module.js",
    "vendor/three.core.js",
    "vendor/addons/EffectComposer.js",
    "vendor/addons/RenderPass.js",
    "vendor/addons/UnrealBloomPass.js",
    "vendor/addons/OutputPass.js",
    "vendor/addons/RoomEnvironment.js",
    "vendor/addons/Pass.js",
    "vendor/addons/ShaderPass.js",
    "vendor/addons/MaskPass.js",
    "vendor/addons/CopyShader.js",
    "vendor/addons/LuminosityHighPassShader.js",
    "vendor/addons/OutputShader.js",
    "fonts/inter.css",
    "fonts/inter-latin-400-normal.woff2",
    "fonts/inter-latin-500-normal.woff2",
    "fonts/inter-latin-600-normal.woff2",
    "fonts/inter-latin-700-normal.woff2",
    "fonts/inter-latin-800-normal.woff2",
    "fonts/inter-cyrillic-400-normal.woff2",
    "fonts/inter-cyrillic-500-normal.woff2",
    "fonts/inter-cyrillic-600-normal.woff2",
    "fonts/inter-cyrillic-700-normal.woff2",
    "fonts/inter-cyrillic-800-normal.woff2",
};

UiResponse not_found() {
    return UiResponse{404, "text/plain", {}};
}

std::string content_type_for(std::string_view path) {
    const auto dot = path.rfind('.');
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "js")
        return "text/javascript; charset=utf-8";
    if (ext == "css")
        return "text/css; charset=utf-8";
    if (ext == "html")
        return "text/html; charset=utf-8";
    if (ext == "png")
        return "image/png";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "woff2")
        return "font/woff2";
    return "application/octet-stream";
}

// "scheme://authority/path?query" gives "/path?query"; a bare path is returned as it is.
std::string_view path_component(std::string_view uri) {
    const auto colon = uri.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return uri;
    const std::string_view scheme = uri.substr(0, colon);
    const bool is_scheme =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!is_scheme)
        return uri;
    const std::string_view rest = uri.substr(colon + 3);
    const auto path_start = rest.find_first_of("/?#");
    return path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
}

std::string_view normalise(std::string_view uri) {
    std::string_view path = path_component(uri);
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() ? std::string_view("index.html") : path;
}

UiResponse serve_screenshot(std::string_view rest) {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return not_found();
    const std::string pack_id = api::percent_decode_path(rest.substr(0, slash)).string();
    const std::string name = api::percent_decode_path(rest.substr(slash + 1)).string();

    // The settings are read on every request, so a changed game folder applies at once.
    if (!api::join_safe_name(store::game_dir(), pack_id) || !store::instance_dir(pack_id))
        return not_found();
    const auto file = api::join_safe_name("screenshots", name);
    if (!file)
        return not_found();
    // Resolved below the game folder without following a link but the player's own (a linked
    // screenshots folder; never a linked pack folder or picture), a regular file only: a FIFO
    // would block the UI thread and a link to a device would read without end.
    auto game = platform::Folder::open(store::game_dir());
    auto pack = game ? game->pack(pack_id) : util::Result<platform::Folder>(util::propagate(game));
    if (!pack)
        return not_found();
    auto bytes = pack->read(*file, kMaxScreenshotBytes);
    if (!bytes)
        return not_found();
    return UiResponse{200, "image/png", std::move(*bytes)};
}

} // namespace

UiResponse serve_ui_request(std::string_view uri) {
    const std::string_view path = normalise(uri);
    if (path.size() >= 5 && path.substr(0, 5) == "shot/")
        return serve_screenshot(path.substr(5));

    if (std::find(kAssetPaths.begin(), kAssetPaths.end(), path) == kAssetPaths.end())
        return not_found();
    for (const UiAssetFile &asset : ui_asset_files())
        if (asset.path == path)
            return UiResponse{200, content_type_for(path), std::string(asset.bytes)};
    return not_found();
}

} // namespace main
