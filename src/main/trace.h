#pragma once
// ZELTO_TRACE=1 prints what crosses the bridge on standard error, one line each, so the GUI tests
// can follow the real program.
#include <string_view>

namespace main {

bool trace_enabled();
// "<prefix><text>\n", flushed at once.
void trace(std::string_view prefix, std::string_view text);

} // namespace main
