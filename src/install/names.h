#pragma once
#include <string>

namespace install {

// Each character outside [A-Za-z0-9.-] becomes one "_"; the length in characters stays.
std::string sanitize_name(const std::string &text);

} // namespace install
