// The protected token form: "dpapi:" + standard padded Base64 of the protected bytes.
#include "platform/protect.h"
#include "store/store.h"
#include "util/base64.h"

namespace store {

namespace {

constexpr std::string_view kPrefix = "dpapi:";

} // namespace

std::optional<std::string> dpapi_transform(std::string_view bytes, Direction dir) {
    return dir == Direction::Protect ? platform::protect(bytes) : platform::unprotect(bytes);
}

std::optional<std::string> protect_text(std::string_view secret) {
    auto sealed = dpapi_transform(secret, Direction::Protect);
    if (!sealed)
        return std::nullopt;
    // The sealed bytes are binary and the store is JSON text, hence the Base64. The prefix is what
    // later tells a protected value from a plain one.
    return std::string(kPrefix) + util::base64_encode(*sealed);
}

std::optional<std::string> unprotect_text(std::string_view stored) {
    // Taking a prefix from position 0 is valid even for text shorter than the prefix, so short or
    // empty input just compares unequal. Past this check the text has at least six characters,
    // which the substr below relies on.
    if (stored.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    auto sealed = util::base64_decode(stored.substr(kPrefix.size()));
    if (!sealed)
        return std::nullopt;
    return dpapi_transform(*sealed, Direction::Unprotect);
}

} // namespace store
