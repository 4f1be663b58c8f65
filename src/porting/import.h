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
struct Imported {
    std::string id;                   // the new pack's
    std::vector<std::string> leftOut; // the links not copied, as paths with "/" in the source
};

// Creates the pack from {gameDir, name, minecraft, loader, include} and copies the game files
// into it, by the pack folders' link rule within the instance's LinkBound. Its last progress
// line names what it left out.
util::Result<Imported> import_instance(const util::Json &request);
// "Готово", followed by the first few names of `left_out` when there are any.
std::string done_text(const std::vector<std::string> &left_out);
// The names among `entries` (a game folder's top level, in order) that an import copies.
std::vector<std::string> next_import_entry(const std::vector<std::string> &entries,
                                           const util::Json &include);
// Copies the entry `rel` of `source` (a file, or a folder with its tree) into `name` of `dest`.
// Only the links that `source` follows (a pack's own, or an instance's within its LinkBound)
// are followed; no folder is entered twice, deep trees are refused, and FIFOs, sockets and
// devices are passed over. Every other link, and one that leads nowhere, is added to `left_out`
// as its path from `rel` on.
util::Status copy_tree_into(const platform::Folder &source, const std::filesystem::path &rel,
                            const platform::Folder &dest, const std::string &name,
                            std::vector<std::string> &left_out);

} // namespace porting
