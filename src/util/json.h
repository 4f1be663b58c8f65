#pragma once
// One JSON type everywhere, and lenient readers for outside JSON: a missing key or a value
// of another type reads as null, "", 0 or an empty list instead of throwing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace util {

using Json = nlohmann::ordered_json;

// The member `key` of `v`, or null when `v` is not an object or lacks the key.
const Json &member(const Json &v, std::string_view key);
std::string str(const Json &v);                        // a JSON string, else ""
std::string str(const Json &v, std::string_view key);  // member as text, else ""
int64_t num(const Json &v, std::string_view key);      // integer member, else 0
bool flag(const Json &v, std::string_view key);        // true only for the JSON value true
const Json &list(const Json &v, std::string_view key); // an array member, else an empty array
bool is_object_with(const Json &v, std::string_view key);

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string dump_compact(const Json &v);
// Pretty-printed with two spaces, as the store writes it.
std::string dump_pretty(const Json &v);
// Outside documents nested deeper than this are refused (serialising recurses per level).
inline constexpr size_t kMaxJsonDepth = 512;
// Parse without exceptions: null Json and false when the text is not JSON or nests too deep.
bool try_parse(std::string_view text, Json &out, std::string *error = nullptr);

} // namespace util
