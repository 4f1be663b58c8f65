#pragma once
// Small text and name checks shared by many commands and lower modules.
#include <filesystem>
#include <string>
#include <string_view>

#include "api_base/command.h"
#include "util/json.h"
#include "util/result.h"

namespace api {

// Unreserved ASCII stays; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// The same for a form body (application/x-www-form-urlencoded): a space becomes "+".
std::string form_encode(std::string_view text);
// One URL path segment: %XX decoded, a stray "%" kept, then read as UTF-8 (lossy).
std::filesystem::path percent_decode_path(std::string_view segment);
// True when version a is older than b (pieces split at "." and "-", read as numbers).
bool version_less(std::string_view a, std::string_view b);

// Its text when the value is a JSON string, else "".
std::string string_or_empty(const util::Json &v);
// folder / name when name is one plain entry; Err "Неверное имя" otherwise.
util::Result<std::filesystem::path> join_safe_name(const std::filesystem::path &folder,
                                                   std::string_view name);
// ASCII letters, digits, "-" and "_" only; the empty id passes.
bool is_safe_id(std::string_view id);
CommandResult err_from_str(std::string_view message);

} // namespace api
