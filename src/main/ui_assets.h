#pragma once
// The files under ui/, compiled into the program (generated at build time).
#include <string_view>
#include <vector>

namespace main {

struct UiAssetFile {
    std::string_view path; // relative to ui/, "/" separators
    std::string_view bytes;
};

const std::vector<UiAssetFile> &ui_asset_files();

} // namespace main
