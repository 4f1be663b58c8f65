#pragma once
// Handing files to the desktop: the recycle bin and the default application.
#include <filesystem>

#include "util/result.h"

namespace platform {

// Moves the file or folder (a symbolic link itself, not its target) to the user's trash.
util::Status move_to_trash(const std::filesystem::path &path);
// Opens the file or folder with the desktop's default application; not waited for.
util::Status open_with_default_app(const std::filesystem::path &path);

} // namespace platform
