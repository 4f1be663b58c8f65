#pragma once

namespace api {

// The origin under which the web view serves the custom scheme `zelto` (no trailing slash):
// the page lives there, and screenshot addresses are built on it.
inline constexpr const char *kLocalOrigin = "zelto://app";

} // namespace api
