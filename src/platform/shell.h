#pragma once
// Handing files to the desktop: the recycle bin, the default application, the desktop's opener
// and desktop shortcuts.
#include <filesystem>
#include <string>
#include <string_view>

#include <vector>

#include "util/result.h"

namespace platform {

// Moves the file or folder (a symbolic link itself, not its target) to the user's trash.
util::Status move_to_trash(const std::filesystem::path &path);
// Opens the file or folder with the desktop's default application; not waited for.
util::Status open_with_default_app(const std::filesystem::path &path);
// Hands the address to the desktop's default handler of its scheme; not waited for.
util::Status open_uri_with_default_app(const std::string &uri);

// Hands an address or a folder to the desktop's opener (xdg-open found on PATH) as its one
// argument; the opener runs on by itself and is reaped when it ends.
util::Status open_detached(std::string_view target);

// A Desktop Entry string value: control characters removed, "\\" and the line breaks escaped.
std::string desktop_string(std::string_view value);
// One argument of a Desktop Entry Exec line, before the string escaping: quoted when it holds a
// reserved character (with ", `, $ and \ escaped inside the quotes), every % doubled.
std::string desktop_exec_arg(std::string_view arg);
// The text of an application entry named `name` that starts `program` with `args`.
std::string desktop_entry(std::string_view name, std::string_view comment,
                          const std::filesystem::path &program,
                          const std::vector<std::string> &args);
// Writes `file_name` (one plain name ending in ".desktop") into the user's desktop folder,
// made executable so the desktop starts it; the file's path.
util::Result<std::filesystem::path> write_desktop_shortcut(std::string_view file_name,
                                                           std::string_view text);

} // namespace platform
