#pragma once
// A digest fed while data streams, so nothing is read twice.
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace util {

class Digest {
  public:
    enum class Kind { Sha1, Sha256, Sha512 };
    explicit Digest(Kind kind);

    bool ok() const { return ctx_ != nullptr; }
    void update(std::string_view bytes);
    // The raw digest bytes, or "" when the digest failed. Ends the digest.
    std::string finish();

  private:
    struct Free {
        void operator()(evp_md_ctx_st *c) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

} // namespace util
