// The DPAPI stand-in: AES-256-GCM under a random per-user key. The key lives in the Secret
// Service (libsecret) when one answers, else in a 0600 key file in the data folder.
//
// Sealed blob: version byte (1) | 12-byte nonce | ciphertext | 16-byte tag; the version byte
// and a fixed context text are the additional authenticated data.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/fs.h"
#include "platform/linux/unique_fd.h"
#include "platform/protect.h"
#include "util/hex.h"

namespace platform {

namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr unsigned char kVersion = 1;
constexpr std::string_view kContext = "su.zelto.Launcher/protect";
// Folder and file of the fallback key: the launcher's data folder (as store::data_dir).
constexpr const char *kDataFolderName = "Zelto Launcher";
constexpr const char *kKeyFileName = "user.key";
// How long one Secret Service call may take before it is cancelled, and the extra time
// granted for the cancellation itself before the call is abandoned.
constexpr guint kSecretTimeoutMs = 2000;
constexpr guint kSecretGraceMs = 1000;

using Key = std::array<unsigned char, kKeyLen>;

// ---- key file ----

using Fd = UniqueFd;

fs::path key_file_path() {
    return app_data_root() / kDataFolderName / kKeyFileName;
}

enum class FileRead { Ok, Missing, Bad };

FileRead read_key_file(const fs::path &path, Key &key) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.ok())
        return errno == ENOENT ? FileRead::Missing : FileRead::Bad;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(kKeyLen))
        return FileRead::Bad;
    size_t done = 0;
    while (done < kKeyLen) {
        ssize_t n = ::read(fd.get(), key.data() + done, kKeyLen - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FileRead::Bad;
        done += static_cast<size_t>(n);
    }
    return FileRead::Ok;
}

bool write_all_fd(int fd, const unsigned char *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the key as a new 0600 file: a private temporary file (mkostemp: O_EXCL, 0600,
// O_CLOEXEC) filled and flushed, then linked in place so no reader ever sees half a key.
// When another process was quicker, its key is taken instead (answered through `key`).
bool create_key_file(const fs::path &path, Key &key) {
    if (!create_private_dir(path.parent_path()))
        return false;
    std::string tmpl = path.string() + ".XXXXXX";
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.ok())
        return false;
    struct Unlink {
        const std::string &p;
        ~Unlink() { ::unlink(p.c_str()); }
    } unlink_tmp{tmpl};
    if (::fchmod(fd.get(), 0600) != 0 || !write_all_fd(fd.get(), key.data(), key.size()) ||
        ::fsync(fd.get()) != 0 || fd.close_now() != 0)
        return false;
    bool placed = ::link(tmpl.c_str(), path.c_str()) == 0;
    if (!placed && errno == EEXIST) {
        Key theirs{};
        if (read_key_file(path, theirs) == FileRead::Ok) {
            key = theirs;
            OPENSSL_cleanse(theirs.data(), theirs.size());
            return true;
        }
        // A damaged key file cannot unprotect anything: replace it.
        placed = ::rename(tmpl.c_str(), path.c_str()) == 0;
    } else if (!placed) {
        // A file system without hard links: create the file itself exclusively.
        Fd direct(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        placed = direct.ok() && write_all_fd(direct.get(), key.data(), key.size()) &&
                 ::fsync(direct.get()) == 0 && direct.close_now() == 0;
    }
    if (placed)
        sync_dir(path.parent_path());
    return placed;
}

// ---- Secret Service ----

const SecretSchema *key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "su.zelto.Launcher";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}
constexpr const char *kKeyAttr = "key";
constexpr const char *kKeyAttrValue = "user-key";

// State of one asynchronous libsecret call. Each call kind runs at most once per process
// (see KeyCache), so its state is a static that outlives an abandoned call.
struct AsyncCall {
    bool done = false;
    bool abandoned = false;
    GAsyncResult *result = nullptr;
};

void on_async_done(GObject *, GAsyncResult *res, gpointer data) {
    auto *call = static_cast<AsyncCall *>(data);
    call->result = G_ASYNC_RESULT(g_object_ref(res));
    call->done = true;
}

gboolean on_cancel_timeout(gpointer data) {
    g_cancellable_cancel(G_CANCELLABLE(data));
    return G_SOURCE_REMOVE;
}

gboolean on_abandon_timeout(gpointer data) {
    static_cast<AsyncCall *>(data)->abandoned = true;
    return G_SOURCE_REMOVE;
}

// Runs one asynchronous call on a private main context so it never waits on (or disturbs)
// any other loop; the call is cancelled after kSecretTimeoutMs and abandoned a little later.
// Answers the finished result (owned by `call`), or nullptr.
template <typename Start> GAsyncResult *run_bounded(AsyncCall &call, Start start) {
    GMainContext *ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GCancellable *cancel = g_cancellable_new();
    start(cancel, &on_async_done, &call);
    GSource *cancel_src = g_timeout_source_new(kSecretTimeoutMs);
    g_source_set_callback(cancel_src, on_cancel_timeout, g_object_ref(cancel), g_object_unref);
    g_source_attach(cancel_src, ctx);
    GSource *abandon_src = g_timeout_source_new(kSecretTimeoutMs + kSecretGraceMs);
    g_source_set_callback(abandon_src, on_abandon_timeout, &call, nullptr);
    g_source_attach(abandon_src, ctx);
    while (!call.done && !call.abandoned)
        g_main_context_iteration(ctx, TRUE);
    g_source_destroy(cancel_src);
    g_source_unref(cancel_src);
    g_source_destroy(abandon_src);
    g_source_unref(abandon_src);
    g_main_context_pop_thread_default(ctx);
    g_object_unref(cancel);
    // An abandoned call may still hold sources on ctx; ctx is then kept alive by them.
    g_main_context_unref(ctx);
    return call.done ? call.result : nullptr;
}

// A session bus is named: without one, libsecret would try to autolaunch a bus (or wait).
bool session_bus_named() {
    auto addr = env_text("DBUS_SESSION_BUS_ADDRESS");
    return addr && !addr->empty();
}

std::string to_hex(const Key &key) {
    return util::to_hex(std::string_view(reinterpret_cast<const char *>(key.data()), key.size()));
}

bool from_hex(const char *text, Key &key) {
    for (size_t i = 0; i < kKeyLen; ++i) {
        int hi = util::hex_value(text[2 * i]);
        if (hi < 0)
            return false;
        int lo = util::hex_value(text[2 * i + 1]);
        if (lo < 0)
            return false;
        key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return text[2 * kKeyLen] == '\0';
}

enum class Lookup { Found, NotFound, Unavailable };

Lookup secret_lookup(Key &key) {
    static AsyncCall call;
    GAsyncResult *res = run_bounded(call, [](GCancellable *c, GAsyncReadyCallback cb, gpointer d) {
        secret_password_lookup(key_schema(), c, cb, d, kKeyAttr, kKeyAttrValue, nullptr);
    });
    if (!res)
        return Lookup::Unavailable;
    GError *error = nullptr;
    gchar *text = secret_password_lookup_finish(res, &error);
    if (error) {
        g_error_free(error);
        if (text)
            secret_password_free(text);
        return Lookup::Unavailable;
    }
    if (!text)
        return Lookup::NotFound;
    bool ok = from_hex(text, key);
    secret_password_free(text);
    return ok ? Lookup::Found : Lookup::NotFound;
}

bool secret_store(const Key &key) {
    static AsyncCall call;
    std::string hex = to_hex(key);
    GAsyncResult *res = run_bounded(call, [&](GCancellable *c, GAsyncReadyCallback cb, gpointer d) {
        secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, "Zelto Launcher user key",
                              hex.c_str(), c, cb, d, kKeyAttr, kKeyAttrValue, nullptr);
    });
    OPENSSL_cleanse(hex.data(), hex.size());
    if (!res)
        return false;
    GError *error = nullptr;
    gboolean ok = secret_password_store_finish(res, &error);
    if (error)
        g_error_free(error);
    return ok && !error;
}

// ---- the per-user key, loaded once per process ----

struct KeyCache {
    std::mutex mu;
    std::optional<Key> key;
    bool secret_tried = false; // the Secret Service is asked at most once per process
};

KeyCache &key_cache() {
    static KeyCache cache;
    return cache;
}

// The key file wins when present, so a key once written to it stays the key whether or not a
// Secret Service answers later; else the Secret Service's key; else a new key, kept in the
// Secret Service when it answered, otherwise in a new key file.
std::optional<Key> find_or_make_key() {
    KeyCache &c = key_cache();
    std::lock_guard lk(c.mu);
    if (c.key)
        return c.key;
    const fs::path file = key_file_path();
    Key key{};
    FileRead fr = read_key_file(file, key);
    if (fr == FileRead::Ok)
        return c.key = key;
    bool secret_answers = false;
    if (fr == FileRead::Missing && !c.secret_tried && session_bus_named()) {
        c.secret_tried = true;
        Lookup l = secret_lookup(key);
        if (l == Lookup::Found)
            return c.key = key;
        secret_answers = l == Lookup::NotFound;
    }
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return std::nullopt;
    if (secret_answers && secret_store(key))
        return c.key = key;
    if (create_key_file(file, key))
        return c.key = key;
    OPENSSL_cleanse(key.data(), key.size());
    return std::nullopt;
}

// ---- AES-256-GCM ----

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::string aad() {
    std::string a(1, static_cast<char>(kVersion));
    a += kContext;
    return a;
}

auto *uc(char *p) {
    return reinterpret_cast<unsigned char *>(p);
}
auto *uc(const char *p) {
    return reinterpret_cast<const unsigned char *>(p);
}

} // namespace

std::optional<std::string> protect(std::string_view plain) {
    if (plain.size() > static_cast<size_t>(INT_MAX) - 64)
        return std::nullopt;
    auto key = find_or_make_key();
    if (!key)
        return std::nullopt;
    std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
    out[0] = static_cast<char>(kVersion);
    unsigned char *nonce = uc(out.data()) + 1;
    unsigned char *body = nonce + kNonceLen;
    unsigned char *tag = body + plain.size();
    if (RAND_bytes(nonce, static_cast<int>(kNonceLen)) != 1)
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    const std::string a = aad();
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, uc(a.data()), static_cast<int>(a.size()));
    if (ok && !plain.empty())
        ok = EVP_EncryptUpdate(ctx.get(), body, &len, uc(plain.data()),
                               static_cast<int>(plain.size())) &&
             len == static_cast<int>(plain.size());
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &len) && len == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag);
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<std::string> unprotect(std::string_view sealed) {
    if (sealed.size() < 1 + kNonceLen + kTagLen || sealed.size() > static_cast<size_t>(INT_MAX))
        return std::nullopt;
    if (static_cast<unsigned char>(sealed[0]) != kVersion)
        return std::nullopt;
    auto key = find_or_make_key();
    if (!key)
        return std::nullopt;
    const unsigned char *nonce = uc(sealed.data()) + 1;
    const unsigned char *body = nonce + kNonceLen;
    const size_t body_len = sealed.size() - 1 - kNonceLen - kTagLen;
    std::array<unsigned char, kTagLen> tag{};
    std::copy_n(body + body_len, kTagLen, tag.begin());
    std::string plain(body_len, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    const std::string a = aad();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, uc(a.data()), static_cast<int>(a.size()));
    if (ok && body_len > 0)
        ok = EVP_DecryptUpdate(ctx.get(), uc(plain.data()), &len, body,
                               static_cast<int>(body_len)) &&
             len == static_cast<int>(body_len);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data());
    // Final checks the tag: a changed blob, nonce or key fails here.
    unsigned char tail[16];
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), tail, &len) > 0;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

void reset_protect_for_tests() {
    KeyCache &c = key_cache();
    std::lock_guard lk(c.mu);
    if (c.key)
        OPENSSL_cleanse(c.key->data(), c.key->size());
    c.key.reset();
}

} // namespace platform
