#include "platform/archive.h"

namespace platform {

// libarchive-tools' bsdtar: the same program Windows ships as its tar.
std::filesystem::path archive_tool_path() {
    return "/usr/bin/bsdtar";
}

} // namespace platform
