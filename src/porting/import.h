#pragma once
// Another launcher's instance, or any game folder the player picks, brought in as a new
// custom pack.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "util/json.h"
#include "util/result.h"

namespace porting {

// The picked folder described like a scanned instance; Err when it holds no game.
util::Result<util::Json> inspect_folder(const std::filesystem::path &folder);
// Creates the pack from {gameDir, name, minecraft, loader, include} and copies the game files
// into it -> the new pack's id.
util::Result<std::string> import_instance(const util::Json &request);
// The names among `entries` (a game folder's top level, in order) that an import copies.
std::vector<std::string> next_import_entry(const std::vector<std::string> &entries,
                                           const util::Json &include);
// Copies `source` (a file, or a folder with its tree) to `target`, making the missing folders.
// Links are followed only to what lies inside `source`, no folder is entered twice, and FIFOs,
// sockets and devices are passed over.
util::Status copy_tree(const std::filesystem::path &source, const std::filesystem::path &target);
// The same into `name` of an open folder, with links followed to what lies inside `inside`.
util::Status copy_tree_into(const std::filesystem::path &source,
                            const std::filesystem::path &inside, const platform::Folder &dest,
                            const std::string &name);

} // namespace porting
