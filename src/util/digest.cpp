/*
 * Feeds bytes to one OpenSSL context, where null means failed or finished: update() then does
 * nothing and finish() returns "".
 */
#include "util/digest.h"

#include <openssl/evp.h>

namespace util {

void Digest::Free::operator()(evp_md_ctx_st *c) const {
    EVP_MD_CTX_free(c);
}

Digest::Digest(Kind kind) : ctx_(EVP_MD_CTX_new()) {
    const EVP_MD *type = kind == Kind::Sha1     ? EVP_sha1()
                         : kind == Kind::Sha256 ? EVP_sha256()
                                                : EVP_sha512();
    // OpenSSL reports success as 1; dropping the context makes the failure last.
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), type, nullptr) != 1)
        ctx_.reset();
}

void Digest::update(std::string_view bytes) {
    if (ctx_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
        ctx_.reset();
}

std::string Digest::finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1)
        return {};
    // From here ok() is false, even though the digest succeeded.
    ctx_.reset();
    return std::string(reinterpret_cast<const char *>(md), len);
}

} // namespace util
