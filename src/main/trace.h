#pragma once
// ZELTO_TRACE=1 prints what crosses the bridge on standard error, one line each, so the GUI tests
// can follow the real program.
#include <string>
#include <string_view>

namespace main {

bool trace_enabled();
// "<prefix><text>\n" with its secrets masked, flushed at once.
void trace(std::string_view prefix, std::string_view text);

// The text with the string value of every secret member ("curseforgeApiKey", "refresh" and any
// key naming a token) shown as "********"; every other byte stays as it is.
std::string mask_secrets(std::string_view text);

} // namespace main
