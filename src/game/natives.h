#pragma once
// Native libraries of versions before 1.19 (LWJGL 2 and 3.2, jinput, text2speech): the archive
// that a `libraries` entry names for this OS in `natives`, fetched like a library and unpacked
// into the version's natives folder, which the game gets as java.library.path. These archives
// never join the classpath.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/download.h"
#include "util/json.h"
#include "util/result.h"

namespace game {

namespace fs = std::filesystem;
using Json = util::Json;

// One archive of native libraries for this OS.
struct NativeArchive {
    net::DownloadItem file;                // below `libraries`, with its SHA-1 and size
    std::vector<std::string> exclude = {}; // member-name prefixes of `extract.exclude`
};

// The classifier that the entry's `natives` names for this OS, `${arch}` filled in; "" for none.
std::string natives_classifier(const Json &entry);

// The archives of the loader profile's entries, then of the vanilla ones: each entry whose rules
// allow and whose classifier is listed in `downloads.classifiers` (one that is not listed is
// passed over), one archive per library key (the first wins). An error when a path would leave
// `libraries_root`.
util::Result<std::vector<NativeArchive>> native_archives(const std::optional<Json> &profile,
                                                         const Json &vanilla,
                                                         const fs::path &libraries_root);

// Unpacks into `folder` (created) each archive of which a file is missing there, through a private
// folder beside it. An archive that is not on disk (it has no address) is passed over. A member
// the tool refuses, a name that would leave `folder`, or anything unpacked that is neither a
// plain file nor a folder ends with a message, and nothing of that archive is kept; the archive
// itself is removed then when it has an address, so that the next launch fetches it again.
util::Status extract_natives(const std::vector<NativeArchive> &archives, const fs::path &folder);

} // namespace game
