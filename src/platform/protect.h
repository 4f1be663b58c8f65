#pragma once
// Data protection for the current user: AES-256-GCM under a random per-user key kept in the
// Secret Service when one answers, else in a 0600 key file in the data folder.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> protect(std::string_view plain);
std::optional<std::string> unprotect(std::string_view sealed);

// Tests only: forget the loaded key. The Secret Service is still asked at most once per
// process, so a test that offers one runs in a process of its own.
void reset_protect_for_tests();

} // namespace platform
