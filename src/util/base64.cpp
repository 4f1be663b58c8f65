// Standard padded Base64 (OpenSSL's block coder, strict on reading).
#include "util/base64.h"

#include <openssl/evp.h>

namespace util {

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

namespace {
bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

} // namespace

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

} // namespace util
