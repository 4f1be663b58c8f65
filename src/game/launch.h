#pragma once
// game::launch: makes the pack's Minecraft version, loader, libraries and assets present, builds
// the arguments and starts Java in the pack's folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "platform/child.h"
#include "sources/manifest.h"
#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace game {

struct LaunchRequest {
    std::string packId;                    // effective settings and instance folder
    sources::ContentManifest manifest;     // minecraft, loaderType, loaderVersion are used
    auth::Session session;                 // name, uuid, access_token, xuid, user_type
    std::filesystem::path javaPath;        // bin/java of the runtime the install chose
    std::optional<std::string> server;     // "host" or "host:port"; none when absent or empty
    api::ProgressSink *progress = nullptr; // the play request's sink; may be null (no reports)
};

// Everything the launch starts Java with, prepared before the process starts.
struct LaunchPlan {
    std::filesystem::path java;
    std::vector<std::string> args; // JVM part, main class, game part, window, server; expanded
    std::filesystem::path workdir; // the pack's instance folder
    std::string versionId;         // the final version id
};

// Version, loader, libraries and assets made present and the arguments built; no Java started.
util::Result<LaunchPlan> prepare_launch(const LaunchRequest &req);

// The started Java process (working folder = the pack's instance folder, standard input
// closed, output as pipes), or the Russian message for the page.
util::Result<std::unique_ptr<platform::Child>> launch(const LaunchRequest &req);

} // namespace game
