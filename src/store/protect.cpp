// The protected token form: "dpapi:" + standard padded Base64 of the protected bytes.
#include <openssl/evp.h>

#include "platform/protect.h"
#include "store/store.h"

namespace store {

namespace {

constexpr std::string_view kPrefix = "dpapi:";

std::string base64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock writes one block without line breaks, padded with "=", plus a NUL.
    std::string buf(out.size() + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(buf.data()),
                            reinterpret_cast<const unsigned char *>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.assign(buf.data(), n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Standard padded Base64 only: length a multiple of 4, at most two "=" at the very end.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        ++pad;
    for (size_t i = 0; i < text.size() - pad; ++i)
        if (!is_base64_char(text[i]))
            return std::nullopt;
    if (text.empty())
        return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the zero bytes that stand for the padding too.
    if (n < 0 || static_cast<size_t>(n) != out.size())
        return std::nullopt;
    out.resize(out.size() - pad);
    return out;
}

} // namespace

std::optional<std::string> dpapi_transform(std::string_view bytes, Direction dir) {
    return dir == Direction::Protect ? platform::protect(bytes) : platform::unprotect(bytes);
}

std::optional<std::string> protect_text(std::string_view secret) {
    auto sealed = dpapi_transform(secret, Direction::Protect);
    if (!sealed)
        return std::nullopt;
    return std::string(kPrefix) + base64_encode(*sealed);
}

std::optional<std::string> unprotect_text(std::string_view stored) {
    if (stored.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    auto sealed = base64_decode(stored.substr(kPrefix.size()));
    if (!sealed)
        return std::nullopt;
    return dpapi_transform(*sealed, Direction::Unprotect);
}

} // namespace store
