/*
 * Decodes standard and URL-safe Base64 into bytes and answers nothing for malformed text; the
 * URL-safe reader only rewrites its input to the standard form and passes it to the other, which
 * checks it strictly and decodes it through OpenSSL.
 */
#include "auth/base64.h"

#include <openssl/evp.h>

namespace auth {

namespace {

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

} // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        ++pad;
    // Checked before decoding because EVP_DecodeBlock by itself ignores white space around the
    // text. A "=" ahead of the counted tail fails here too, as in "ab=c".
    for (size_t i = 0; i < text.size() - pad; ++i)
        if (!is_base64_char(text[i]))
            return std::nullopt;
    if (text.empty())
        return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the bytes that stand for the padding too.
    if (n < 0 || static_cast<size_t>(n) != out.size())
        return std::nullopt;
    // "TWE=" decodes to three bytes, one of them padding, which leaves "Ma".
    out.resize(out.size() - pad);
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    while (standard.size() % 4 != 0)
        standard.push_back('=');
    return base64_decode(standard);
}

} // namespace auth
