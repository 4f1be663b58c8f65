#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Standard alphabet, padded with "=", no line breaks.
std::string base64_encode(std::string_view bytes);
// Standard padded Base64 only; nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace util
