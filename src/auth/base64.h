#pragma once
// Base64 readers of the stored sign-in values; internal to auth.
#include <optional>
#include <string>
#include <string_view>

namespace auth {

// Standard alphabet, "=" padding required; nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet without padding (trailing "=" already stripped); nothing when invalid.
std::optional<std::string> base64url_decode(std::string_view text);

} // namespace auth
