// The earlier version kept the refresh token AES-256-GCM sealed under a key that its web host
// wrote, itself protected for the current user, to "Local State" in the data folder.
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "auth/auth.h"
#include "store/store.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace auth {

namespace {

constexpr const char *kMigrationFailed =
    "Не удалось перенести вход Microsoft из старой версии — войдите заново";
// A sealed value is laid out as mark, nonce, ciphertext, tag. The three fixed parts take 3 + 12 +
// 16 = 31 bytes, so a value of exactly 31 bytes has an empty ciphertext.
constexpr size_t kMarkLen = 3; // "v10"
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kKeyLen = 32;

std::optional<std::string> read_text(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    // An empty file still gives an empty string here, not nullopt; only a file that can't be
    // opened does that.
    ss << in.rdbuf();
    return ss.str();
}

// Undoes the wrapping in order: JSON member, Base64, "DPAPI" mark, then the per-user protection.
// Each step needs the one before it, and a failure in any of them gives nullopt.
std::optional<std::string> local_state_key() {
    auto text = read_text(store::data_dir() / "Local State");
    if (!text)
        return std::nullopt;
    Json doc;
    if (!util::try_parse(*text, doc))
        return std::nullopt;
    auto blob = util::base64_decode(util::str(util::member(doc, "os_crypt"), "encrypted_key"));
    if (!blob)
        return std::nullopt;
    auto sealed = strip_dpapi_prefix(*blob);
    if (!sealed)
        return std::nullopt;
    auto key = store::dpapi_transform(*sealed, store::Direction::Unprotect);
    // open_gcm passes the key as a bare pointer and AES-256 reads 32 bytes from it, so a shorter
    // key would be read past its end.
    if (!key || key->size() != kKeyLen)
        return std::nullopt;
    return key;
}

struct CipherCtx {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// Gives the plaintext only when the tag matches; the key must already be 32 bytes, as no length is
// checked here.
std::optional<std::string> open_gcm(const std::string &key, std::string_view nonce,
                                    std::string_view ciphertext, std::string_view tag) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtx> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    auto u8 = [](std::string_view s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded,
    // because OpenSSL needs the length before it reads the nonce.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
        return std::nullopt;
    std::string plain(ciphertext.size() + 16, '\0');
    int len = 0;
    // With no ciphertext len stays 0, and the final call below still checks the tag.
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
                          u8(ciphertext), static_cast<int>(ciphertext.size())) != 1)
        return std::nullopt;
    std::string tag_copy(tag);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_copy.size()),
                            tag_copy.data()) != 1)
        return std::nullopt;
    int tail = 0;
    // This call compares the tag. Until it returns 1 the bytes in plain are unauthenticated and
    // must not leave the function.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + len,
                            &tail) != 1)
        return std::nullopt;
    plain.resize(static_cast<size_t>(len + tail));
    return plain;
}

} // namespace

std::optional<std::string> strip_dpapi_prefix(std::string_view blob) {
    constexpr std::string_view mark = "DPAPI";
    if (blob.substr(0, mark.size()) != mark)
        return std::nullopt;
    // A blob that is just the mark gives an empty string, not nullopt.
    return std::string(blob.substr(mark.size()));
}

util::Result<std::string> migrate_old_token(std::string_view decoded) {
    // A value too short for its nonce and tag is no sealed token at all.
    if (decoded.size() < kMarkLen + kNonceLen + kTagLen)
        return util::err(kMigrationFailed);
    auto key = local_state_key();
    if (!key)
        return util::err(kMigrationFailed);
    // For a 100-byte value the nonce is bytes 3 to 14 and sealed holds the other 85: 69 of
    // ciphertext, then 16 of tag.
    const std::string_view nonce = decoded.substr(kMarkLen, kNonceLen);
    const std::string_view sealed = decoded.substr(kMarkLen + kNonceLen);
    auto plain = open_gcm(*key, nonce, sealed.substr(0, sealed.size() - kTagLen),
                          sealed.substr(sealed.size() - kTagLen));
    // Wiped before the result is looked at, so the key is cleared whether or not decryption
    // worked.
    OPENSSL_cleanse(key->data(), key->size());
    if (!plain || !util::is_valid_utf8(*plain))
        return util::err(kMigrationFailed);
    return *plain;
}

} // namespace auth
