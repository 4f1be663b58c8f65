#include "main/trace.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/fs.h"

namespace main {

bool trace_enabled() {
    static const bool on = platform::env_text("ZELTO_TRACE").value_or("") == "1";
    return on;
}

void trace(std::string_view prefix, std::string_view text) {
    if (!trace_enabled()) return;
    static std::mutex mu;
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::lock_guard lk(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace main
