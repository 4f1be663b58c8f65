#pragma once
#include <string>
#include <string_view>

namespace net {

// Each byte as two lower-case hex digits.
std::string to_hex(std::string_view bytes);

} // namespace net
