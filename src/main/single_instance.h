#pragma once
// The command line's pack argument and the hand-off from a later start to the running one.
#include <optional>
#include <string>
#include <vector>

namespace main {

// The rest of the first argument that begins with "--pack=" (byte-exact, case-sensitive;
// the scan includes the program path), or nothing.
std::optional<std::string> find_pack_arg(const std::vector<std::string> &args);

// Thread body of the pack opener: after 2 s, "open-pack" with the id (also when empty).
void open_pack_later(std::string pack_id);

// A later start: hand the pack id (empty without one) to the running instance and wake it.
// Failures are ignored; the caller then ends with exit code 0.
void hand_off_to_running_instance(const std::vector<std::string> &args);

} // namespace main
