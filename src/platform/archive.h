#pragma once
#include <filesystem>

namespace platform {

// The system's archive tool: a bsdtar that reads and writes zip archives.
std::filesystem::path archive_tool_path();

} // namespace platform
