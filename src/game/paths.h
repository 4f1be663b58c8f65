#pragma once
// The shared game folder `.minecraft` and the one guard for paths and ids from downloaded JSON.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace game {

namespace fs = std::filesystem;

// `root` joined with a relative path from outside (library paths, asset object paths), or none
// when the path could leave `root`: empty, absolute (also "C:" or "\" forms), a ".." component,
// NUL or another control character. "/" and "\" both separate components; "." and empty
// components are dropped. The joined path is compared with `root` component by component.
std::optional<fs::path> path_inside(const fs::path &root, std::string_view relative);

// One plain folder or file name (a version id, an asset index id, a loader version): the safe-
// name check of api::join_safe_name (no "/", "\", ":", control characters, ".", "..", empty).
bool is_plain_name(std::string_view name);

// Exactly 40 hexadecimal digits, either case.
bool is_sha1_hex(std::string_view text);

// Two paths equal component by component.
bool same_path(const fs::path &a, const fs::path &b);

// The shared folder `.minecraft` below gameDir.
struct GameDirs {
    fs::path root;
    fs::path versions() const { return root / "versions"; }
    fs::path libraries() const { return root / "libraries"; }
    fs::path assets() const { return root / "assets"; }
    fs::path installers() const { return root / "installers"; }
    // versions/<id>/<id>.<extension>; `id` must have passed is_plain_name.
    fs::path version_file(const std::string &id, std::string_view extension) const;
    fs::path natives(const std::string &id) const { return versions() / id / "natives"; }
};

// Path text for the page and for arguments (invalid characters replaced).
std::string path_text(const fs::path &p);

} // namespace game
