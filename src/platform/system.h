#pragma once
// What the machine reports about itself: memory, processors, the system's name, and the
// folders and paths the desktop gives this program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace platform {

struct MemoryStatus {
    uint64_t total = 0;     // physical memory in bytes
    uint64_t available = 0; // memory available to new work in bytes
};
// Nothing when the system does not say.
std::optional<MemoryStatus> query_memory();
// Logical processors this process may run on; nothing when that cannot be found out.
std::optional<unsigned> available_threads();
// Processors the system has online (0 when unknown).
unsigned processor_count();
// The system's own name ("Debian GNU/Linux 12 (bookworm)") with the kernel release; empty when
// neither can be read.
std::string os_description();
// The processor's model name; empty when unknown.
std::string processor_name();

// The user's desktop folder: XDG_DESKTOP_DIR of the XDG user dirs, else ~/Desktop.
std::filesystem::path desktop_dir();
// This program's own executable.
util::Result<std::filesystem::path> own_executable();

} // namespace platform
