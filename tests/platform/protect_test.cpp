// linux/protect.cpp: AES-256-GCM under the per-user key, the key file and the Secret Service.
#include "platform/protect.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <map>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/fresh_process.h"
#include "support/temp_env.h"

namespace {

using testkit::read_all;
using testkit::TempEnv;
using testkit::write_all;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Goes into the authenticated data of seal_with. It has to equal what the launcher uses, or blobs
// sealed here would not open there.
const std::string kContext = "su.zelto.Launcher/protect";

fs::path key_file(const TempEnv &env) {
    return env.data_dir() / "user.key";
}

// A failed stat is recorded and then gives mode 0, because the struct starts zeroed.
unsigned mode_of(const fs::path &p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Seals like the launcher does, under a key the test chooses.
std::string seal_with(const std::string &key, const std::string &nonce, const std::string &plain) {
    // A blob is one version byte, a 12-byte nonce, the ciphertext, which is as long as the plain
    // text, and a 16-byte tag. Sealing "x" therefore gives 1 + 12 + 1 + 16 = 30 bytes.
    std::string out(1, '\x01');
    out += nonce;
    std::string body(plain.size(), '\0');
    unsigned char tag[16];
    // The version byte is authenticated along with the context, although neither is encrypted.
    std::string aad = std::string(1, '\x01') + kContext;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    auto u = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    // The cipher is chosen first, key and nonce follow in a second call. The nonce length is not
    // set because 12 bytes is the default for GCM. OpenSSL reads through bare pointers here, so
    // key must hold 32 bytes and nonce 12.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, u(key), u(nonce));
    // A null output buffer marks these bytes as authenticated data. They have to go in before the
    // plain text.
    EVP_EncryptUpdate(ctx, nullptr, &len, u(aad), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(body.data()), &len, u(plain),
                      static_cast<int>(plain.size()));
    // For GCM this call puts no bytes into tag; it completes the tag, which can be fetched only
    // afterwards.
    EVP_EncryptFinal_ex(ctx, tag, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    return out + body + std::string(reinterpret_cast<char *>(tag), 16);
}

// Takes away the session bus address so that the key is expected to come from the key file. There
// is no destructor to bring the address back. The tests declare it ahead of TempEnv, before
// anything asks for the key.
struct NoBus {
    NoBus() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
};

TEST(PlatformProtect, RoundTrip) {
    NoBus nb;
    TempEnv env;
    // Empty text is valid and gives a blob of 29 bytes, all of them framing. The four-byte text
    // holds a zero byte and a byte that is not valid UTF-8; its length is passed so that it does
    // not end at the zero.
    const std::string plains[] = {"", "x", "refresh token ключ", std::string("\0\1\2\xff", 4),
                                  std::string(100000, 'q')};
    for (const std::string &plain : plains) {
        SCOPED_TRACE(plain.size());
        auto sealed = platform::protect(plain);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(sealed->size(), 1 + 12 + plain.size() + 16);
        EXPECT_EQ((*sealed)[0], '\x01');
        // Very short texts are left out: an empty one is found in any string, and a single byte
        // can turn up in the ciphertext by chance.
        if (plain.size() > 3) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        auto back = platform::unprotect(*sealed);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
    }
}

TEST(PlatformProtect, EachSealHasAFreshNonce) {
    NoBus nb;
    TempEnv env;
    auto a = platform::protect("same");
    auto b = platform::protect("same");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // The nonce is the 12 bytes after the version. Repeating one under the same key breaks GCM, so
    // it must differ even when the text is the same.
    EXPECT_NE(a->substr(1, 12), b->substr(1, 12));
}

TEST(PlatformProtect, TamperedBlobIsRefused) {
    NoBus nb;
    TempEnv env;
    auto sealed = platform::protect("secret text");
    ASSERT_TRUE(sealed.has_value());
    // Every single changed byte: version, nonce, ciphertext and tag alike.
    for (size_t i = 0; i < sealed->size(); ++i) {
        std::string t = *sealed;
        // Flipping one bit always gives a different byte, so no round tests the untouched blob.
        // The version byte, for example, turns from 0x01 into 0x00.
        t[i] = static_cast<char>(t[i] ^ 0x01);
        EXPECT_FALSE(platform::unprotect(t).has_value()) << "byte " << i;
    }
    // Cuts the blob at each length from 0 to one byte short, which includes those below 29 that
    // cannot hold a nonce and a tag.
    for (size_t n = 0; n < sealed->size(); ++n)
        EXPECT_FALSE(platform::unprotect(sealed->substr(0, n)).has_value()) << "length " << n;
    EXPECT_FALSE(platform::unprotect(*sealed + "x").has_value());
    EXPECT_FALSE(platform::unprotect("").has_value());
    EXPECT_FALSE(platform::unprotect("secret text").has_value());
}

TEST(PlatformProtect, KeyFileIsMadePrivateInTheDataFolder) {
    NoBus nb;
    TempEnv env;
    // The data folder starts without a key, so the file found below was made by protect.
    ASSERT_FALSE(fs::exists(key_file(env)));
    ASSERT_TRUE(platform::protect("x").has_value());
    ASSERT_TRUE(fs::is_regular_file(key_file(env)));
    // AES-256 takes a key of 32 bytes, and the file holds it with nothing around it.
    EXPECT_EQ(fs::file_size(key_file(env)), 32u);
    EXPECT_EQ(mode_of(key_file(env)), 0600u);
    EXPECT_EQ(mode_of(env.data_dir()), 0700u);
    // No temporary key file is left beside it.
    size_t entries = 0;
    for (auto &e : fs::directory_iterator(env.data_dir())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    // A random key, not a built-in one.
    EXPECT_NE(read_all(key_file(env)), std::string(32, '\0'));
}

TEST(PlatformProtect, ExistingKeyFileIsTheKey) {
    NoBus nb;
    TempEnv env;
    std::string key(32, '\0');
    // The bytes run 3, 10, 17 and on up to 220, so no two are alike and a mix-up in their order
    // would show.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(i * 7 + 3);
    write_all(key_file(env), key);
    fs::permissions(key_file(env), fs::perms::owner_read | fs::perms::owner_write);
    // Exactly 12 characters, the nonce length that seal_with relies on.
    const std::string nonce = "nonce-12byte";

    // A blob sealed outside under that key opens, and the launcher's blobs use that key.
    const std::string outside = seal_with(key, nonce, "made outside");
    EXPECT_EQ(platform::unprotect(outside), "made outside");
    auto inside = platform::protect("made inside");
    ASSERT_TRUE(inside.has_value());
    // The result of GCM is fixed by key, nonce, authenticated data and text. Sealing again with
    // the nonce cut out of the blob must therefore give the same bytes, which checks the key, the
    // context and the layout in one comparison.
    EXPECT_EQ(seal_with(key, inside->substr(1, 12), "made inside"), *inside);

    // Under another key nothing opens.
    std::string other = key;
    // One changed bit is enough. The blob made with it is well formed, so the key is the only
    // reason it does not open.
    other[0] ^= 1;
    EXPECT_FALSE(platform::unprotect(seal_with(other, nonce, "other key")).has_value());
    // A blob that fails to open must not lead to a new key, since that would make all earlier
    // blobs unreadable.
    EXPECT_EQ(read_all(key_file(env)), key);
}

TEST(PlatformProtect, DamagedKeyFileIsReplaced) {
    NoBus nb;
    TempEnv env;
    // Five bytes cannot be a 32-byte key, so a new key takes their place and protection still
    // works.
    write_all(key_file(env), "short");
    auto sealed = platform::protect("x");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(fs::file_size(key_file(env)), 32u);
    EXPECT_EQ(mode_of(key_file(env)), 0600u);
    EXPECT_EQ(platform::unprotect(*sealed), "x");
}

TEST(PlatformProtect, NoPlaceForTheKeyMeansNoProtection) {
    NoBus nb;
    TempEnv env;
    write_all(env.root() / "file", "x");
    // The data root is now a regular file, so no folder for the key can be made below it.
    setenv("XDG_DATA_HOME", (env.root() / "file").c_str(), 1);
    EXPECT_FALSE(platform::protect("secret").has_value());
    // The blob has 40 bytes, more than the 29 of an empty text, and starts with the right version,
    // so length and version give no reason to refuse it.
    EXPECT_FALSE(platform::unprotect(std::string(40, '\x01')).has_value());
}

TEST(PlatformProtect, KeyIsLoadedOnceAndSharedByThreads) {
    NoBus nb;
    TempEnv env;
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes only its own element, so the vector never
    // moves and needs no lock.
    std::vector<std::string> sealed(16);
    for (size_t t = 0; t < sealed.size(); ++t)
        threads.emplace_back(
            [&, t] { sealed[t] = platform::protect("t" + std::to_string(t)).value_or(""); });
    for (auto &th : threads)
        th.join();
    const std::string key = read_all(key_file(env));
    for (size_t t = 0; t < sealed.size(); ++t) {
        // If two threads had each made a key, blobs sealed under the one that did not end up in
        // the file would fail the second comparison.
        EXPECT_EQ(platform::unprotect(sealed[t]), "t" + std::to_string(t));
        EXPECT_EQ(seal_with(key, sealed[t].substr(1, 12), "t" + std::to_string(t)), sealed[t]);
    }
    // Once loaded, the key stays even when its file goes away.
    fs::remove(key_file(env));
    // The key comes from memory here, and using it must not write the file again.
    EXPECT_EQ(platform::unprotect(sealed[0]), "t0");
    EXPECT_FALSE(fs::exists(key_file(env)));
}

// The tests that name a session bus run in a fresh process each: the Secret Service is asked
// at most once per process, and GLib keeps its bus connection.
void unreachable_session_bus_falls_back_to_the_key_file() {
    TempEnv env;
    // No socket exists at this path, so connecting fails.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (env.root() / "no-bus").string()).c_str(),
           1);
    auto t0 = Clock::now();
    auto sealed = platform::protect("x");
    // The limit covers the attempt to reach the bus as well as the fallback.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(fs::is_regular_file(key_file(env)));
    EXPECT_EQ(platform::unprotect(*sealed), "x");
}

TEST(PlatformProtect, UnreachableSessionBusFallsBackToTheKeyFile) {
    testkit::in_fresh_process(unreachable_session_bus_falls_back_to_the_key_file);
}

void silent_session_bus_cannot_hang() {
    TempEnv env;
    // A socket that takes connections into its backlog and never answers a byte.
    const fs::path sock = env.root() / "silent-bus";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux. The whole path has to fit, because the address set below
    // names the same socket.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock.string()).c_str(), 1);

    auto t0 = Clock::now();
    auto sealed = platform::protect("x");
    auto took = Clock::now() - t0;
    // The bus stays silent and its socket stays open until the end of the test, so only a time
    // limit on the launcher's side can end the wait.
    EXPECT_LT(took, std::chrono::seconds(6));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(fs::is_regular_file(key_file(env)));
    EXPECT_EQ(platform::unprotect(*sealed), "x");
    ::close(fd);
}

TEST(PlatformProtect, SilentSessionBusCannotHang) {
    testkit::in_fresh_process(silent_session_bus_cannot_hang);
}

// A private session bus (dbus-daemon with no service folders), ended with the object.
class PrivateBus {
  public:
    // Writes the configuration, starts the daemon as a child process and waits for its socket to
    // appear. The address is chosen here and not by the daemon, so it is known before the daemon
    // runs. A caller has to check ok() before using it.
    explicit PrivateBus(const TempEnv &env) {
        const fs::path sock = env.root() / "bus";
        address_ = "unix:path=" + sock.string();
        const fs::path conf = env.root() / "bus.conf";
        // The policy lets any client own any name, which the fake service needs in order to take
        // org.freedesktop.secrets.
        write_all(conf, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                        "<busconfig><type>session</type><listen>" +
                            address_ +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        pid_ = fork();
        if (pid_ == 0) {
            // Drops what the daemon writes to standard error, so it does not mix with the test
            // output.
            int null_fd = ::open("/dev/null", O_WRONLY);
            if (null_fd >= 0)
                ::dup2(null_fd, 2);
            // With --nofork the daemon keeps the pid that fork returned, so the destructor can end
            // it and collect it.
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
                  ("--config-file=" + conf.string()).c_str(), static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit runs none of the exit handlers that this copy
            // of the test process has inherited.
            _exit(127);
        }
        // Waits at most 300 times 10 ms, or 3 seconds. If the daemon did not start, the socket
        // never appears and ok_ stays false.
        for (int i = 0; i < 300 && !fs::exists(sock); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ok_ = pid_ > 0 && fs::exists(sock);
    }
    ~PrivateBus() {
        // GLib ends a process whose session bus goes away; this bus is meant to go away.
        const char *current = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Only a process that is pointed at this very bus needs the step. With another address,
        // g_bus_get_sync would reach for a different bus.
        if (ok_ && current && current == address_) {
            if (GDBusConnection *c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                // Has to happen before the SIGTERM below, while the connection is still open.
                g_dbus_connection_set_exit_on_close(c, FALSE);
                // Releases just the reference obtained here; GLib shares one session connection
                // within the process.
                g_object_unref(c);
            }
        }
        // After a failed fork pid_ is -1, and kill with -1 would signal every process this user
        // may signal. Waiting afterwards leaves no zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }
    const std::string &address() const { return address_; }

  private:
    std::string address_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

bool have_dbus_daemon() {
    return fs::exists("/usr/bin/dbus-daemon");
}

void session_bus_without_secret_service_falls_back_to_the_key_file() {
    TempEnv env;
    // Declared after env and so destroyed before it: the daemon ends while the folder with its
    // socket is still in place.
    PrivateBus bus(env);
    ASSERT_TRUE(bus.ok());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    auto t0 = Clock::now();
    // The bus itself answers, but nobody on it owns the name of the Secret Service, so the key has
    // to go to the file.
    auto sealed = platform::protect("x");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(fs::is_regular_file(key_file(env)));
    EXPECT_EQ(platform::unprotect(*sealed), "x");
}

TEST(PlatformProtect, SessionBusWithoutSecretServiceFallsBackToTheKeyFile) {
    if (!have_dbus_daemon())
        GTEST_SKIP() << "no dbus-daemon";
    testkit::in_fresh_process(session_bus_without_secret_service_falls_back_to_the_key_file);
}

// ---- a small Secret Service on the private bus: plain sessions, one collection ----

const char kSecretXml[] = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/></method>
    <method name="SearchItems"><arg direction="in" type="a{ss}"/>
      <arg direction="out" type="ao"/><arg direction="out" type="ao"/></method>
    <method name="GetSecrets"><arg direction="in" type="ao"/><arg direction="in" type="o"/>
      <arg direction="out" type="a{o(oayays)}"/></method>
    <method name="Unlock"><arg direction="in" type="ao"/>
      <arg direction="out" type="ao"/><arg direction="out" type="o"/></method>
    <method name="ReadAlias"><arg direction="in" type="s"/><arg direction="out" type="o"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem"><arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/>
      <arg direction="in" type="b"/><arg direction="out" type="o"/><arg direction="out" type="o"/></method>
  </interface>
</node>)xml";

// A stored item: the attributes it is searched by and the secret as raw bytes.
struct FakeItem {
    std::map<std::string, std::string> attributes;
    std::string secret;
};

struct FakeSecretService {
    std::map<std::string, FakeItem> items; // by object path
    int fd_report = -1;                    // each stored item is reported here as one line
};

// One instance per process, which the GLib callbacks reach through this function, as no user data
// is registered for them. The service runs in a forked process, so the test cannot look into items
// and learns of a stored one through fd_report.
FakeSecretService &fake() {
    static FakeSecretService f;
    return f;
}

void fake_method(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                 const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer) {
    FakeSecretService &f = fake();
    const std::string m = method;
    if (m == "OpenSession") {
        const gchar *algorithm = nullptr;
        GVariant *input = nullptr;
        // The & borrows the string from params, while v gives out a reference of its own, which is
        // released at once because the input is not used.
        g_variant_get(params, "(&sv)", &algorithm, &input);
        g_variant_unref(input);
        // A caller that asks for an encrypted session is told so by this error and can ask again
        // for a plain one.
        if (std::string(algorithm) != "plain") {
            g_dbus_method_invocation_return_dbus_error(
                inv, "org.freedesktop.DBus.Error.NotSupported", "plain only");
            return;
        }
        g_dbus_method_invocation_return_value(
            inv,
            g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
    } else if (m == "SearchItems") {
        GVariantIter *iter = nullptr;
        g_variant_get(params, "(a{ss})", &iter);
        std::map<std::string, std::string> want;
        const gchar *k, *v;
        while (g_variant_iter_next(iter, "{&s&s}", &k, &v))
            want[k] = v;
        g_variant_iter_free(iter);
        GVariantBuilder found;
        g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
        for (auto &[path, item] : f.items) {
            // An item matches when it has each wanted attribute with an equal value. Further
            // attributes on the item do not matter, and a search without attributes finds every
            // item.
            bool match = true;
            for (auto &[wk, wv] : want) {
                auto it = item.attributes.find(wk);
                match = match && it != item.attributes.end() && it->second == wv;
            }
            if (match)
                g_variant_builder_add(&found, "o", path.c_str());
        }
        // The first list holds the unlocked items and the second the locked ones. The nullptr
        // makes an empty array, so nothing is ever reported as locked.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(aoao)", &found, nullptr));
    } else if (m == "GetSecrets") {
        GVariantIter *iter = nullptr;
        const gchar *session = nullptr;
        g_variant_get(params, "(ao&o)", &iter, &session);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a{o(oayays)}"));
        const gchar *path;
        while (g_variant_iter_next(iter, "&o", &path)) {
            auto it = f.items.find(path);
            // An unknown path is left out of the answer and does not fail the whole call.
            if (it == f.items.end())
                continue;
            // The bytes are copied into the value by pointer and length, so a zero byte inside a
            // secret does not cut it short.
            GVariant *value = g_variant_new_fixed_array(
                G_VARIANT_TYPE_BYTE, it->second.secret.data(), it->second.secret.size(), 1);
            GVariant *params_empty = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
            g_variant_builder_add(&out, "{o(o@ay@ays)}", path, session, params_empty, value,
                                  "text/plain");
        }
        g_variant_iter_free(iter);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(a{o(oayays)})", &out));
    } else if (m == "Unlock") {
        // Each object asked for is reported as unlocked. The path "/" means that no prompt is
        // needed.
        GVariant *objects = g_variant_get_child_value(params, 0);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao o)", objects, "/"));
    } else if (m == "ReadAlias") {
        // The alias asked for is not looked at, since there is just one collection to name.
        g_dbus_method_invocation_return_value(
            inv, g_variant_new("(o)", "/org/freedesktop/secrets/collection/login"));
    } else if (m == "CreateItem") {
        GVariant *props = nullptr;
        const gchar *session = nullptr;
        GVariant *param_bytes = nullptr, *value_bytes = nullptr;
        const gchar *content_type = nullptr;
        gboolean replace = FALSE;
        g_variant_get(params, "(@a{sv}(&o@ay@ay&s)b)", &props, &session, &param_bytes, &value_bytes,
                      &content_type, &replace);
        FakeItem item;
        gsize n = 0;
        auto *bytes = static_cast<const char *>(g_variant_get_fixed_array(value_bytes, &n, 1));
        // The length comes from the array, since the bytes have no terminator.
        item.secret.assign(bytes, n);
        GVariant *attrs = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes",
                                                 G_VARIANT_TYPE("a{ss}"));
        if (attrs) {
            GVariantIter it;
            g_variant_iter_init(&it, attrs);
            const gchar *k, *v;
            while (g_variant_iter_next(&it, "{&s&s}", &k, &v))
                item.attributes[k] = v;
            g_variant_unref(attrs);
        }
        // Items are never removed, so the count plus one always gives a path not used yet,
        // starting with 1.
        const std::string path =
            "/org/freedesktop/secrets/collection/login/" + std::to_string(f.items.size() + 1);
        // The line holds the schema, the key name and the length of the secret, not the secret
        // itself. A missing attribute appears as empty text, and operator[] also adds it to the
        // item before it is stored.
        std::string line = item.attributes["xdg:schema"] + " " + item.attributes["key"] + " " +
                           std::to_string(item.secret.size()) + "\n";
        f.items[path] = item;
        // Written before the reply goes out, so the line is already in the pipe when the caller
        // learns that its item is stored.
        if (f.fd_report >= 0)
            (void)!::write(f.fd_report, line.data(), line.size());
        // The three parts read with @ came with references of their own. The strings read with &
        // belong to params and are not freed.
        g_variant_unref(props);
        g_variant_unref(param_bytes);
        g_variant_unref(value_bytes);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", path.c_str(), "/"));
    } else {
        // An unknown method gets an answer as well; without one the caller would wait until its
        // own time limit.
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

GVariant *fake_property(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                        const gchar *, GError **, gpointer) {
    // Collections is the only property declared, so the name is not checked. The -1 below tells
    // GLib that the list ends with a null pointer.
    const gchar *paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    return g_variant_new_objv(paths, -1);
}

// Runs the fake service in this (forked) process until killed; writes "ready\n" to fd_ready.
[[noreturn]] void run_fake_secret_service(const std::string &address, int fd_ready, int fd_report) {
    // Set before the objects are registered, so that no item can be stored without being reported.
    fake().fd_report = fd_report;
    GError *error = nullptr;
    // Connects by the address passed in, because the environment does not name the bus at the time
    // of the fork. The message bus flag makes GLib say Hello first, which a bus demands of each
    // client before anything else.
    GDBusConnection *conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The steps end with different codes: 2 without a connection, 3 for XML that does not parse
    // and 4 when the name request fails.
    if (!conn)
        _exit(2);
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kSecretXml, &error);
    if (!node)
        _exit(3);
    static const GDBusInterfaceVTable vtable = {fake_method, fake_property, nullptr, {}};
    // The objects are registered before the name is requested, so a client that sees the name
    // finds them in place.
    for (const char *path : {"/org/freedesktop/secrets"})
        g_dbus_connection_register_object(conn, path, node->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
    // The alias and the collection share one interface and one handler, so an item can be created
    // through either path.
    for (const char *path :
         {"/org/freedesktop/secrets/aliases/default", "/org/freedesktop/secrets/collection/login"})
        g_dbus_connection_register_object(conn, path, node->interfaces[1], &vtable, nullptr,
                                          nullptr, nullptr);
    GVariant *reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply)
        _exit(4);
    g_variant_unref(reply);
    (void)!::write(fd_ready, "ready\n", 6);
    // Calls that arrive between the ready line and this loop are queued and handled once it runs.
    // Nothing in the code quits the loop; the process ends by the signal from the test.
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    _exit(0);
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. The newline
// is not part of the result. When the other side closes early, the text read so far is returned,
// and the caller notices by comparing it.
std::string read_line(int fd, std::chrono::seconds limit) {
    std::string out;
    auto end = Clock::now() + limit;
    char c;
    while (Clock::now() < end) {
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return out;
            out += c;
        } else if (n == 0) {
            break;
        }
    }
    return out;
}

// The forks below could not use D-Bus either after earlier tests of this program had started
// GLib's bus worker thread.
void key_is_kept_in_the_secret_service_when_one_answers() {
    // Keeps this process off any bus until its forks are done. A connection would start GLib's
    // worker thread, and fork copies only the calling thread.
    NoBus nb;
    TempEnv env;
    PrivateBus bus(env);
    ASSERT_TRUE(bus.ok());

    // ready carries one line once the service owns its name, and report carries one line for each
    // item it stores.
    int ready[2], report[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t service = fork();
    ASSERT_GE(service, 0);
    if (service == 0)
        run_fake_secret_service(bus.address(), ready[1], report[1]);
    ::close(ready[1]);
    ::close(report[1]);
    // The first process must not ask before the service is there. With this process's own write
    // end closed above, a service that dies early ends the read instead of leaving it waiting.
    ASSERT_EQ(read_line(ready[0], std::chrono::seconds(10)), "ready");
    // Set between the two forks, so the first process inherits the address and this one uses it
    // later.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    // A first process makes the key and keeps it in the Secret Service, not in a file.
    int blob[2];
    ASSERT_EQ(::pipe2(blob, O_CLOEXEC), 0);
    // This process has not called protect yet, so neither side of the fork holds a key in memory.
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        auto sealed = platform::protect("kept in the service");
        if (!sealed)
            _exit(1);
        (void)!::write(blob[1], sealed->data(), sealed->size());
        // Leaves without running destructors. Otherwise this copy of bus would end the daemon that
        // the parent still needs.
        _exit(0);
    }
    ::close(blob[1]);
    std::string sealed;
    char buf[256];
    // Reads to the end of the pipe before waiting for the child. The service was forked before
    // blob existed, so the child's exit closes the last write end and ends this loop.
    for (ssize_t n; (n = ::read(blob[0], buf, sizeof buf)) > 0;)
        sealed.append(buf, n);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The line shows that an item was stored under this schema and key name, with a secret of 64
    // bytes.
    EXPECT_EQ(read_line(report[0], std::chrono::seconds(5)), "su.zelto.Launcher user-key 64");
    EXPECT_FALSE(fs::exists(key_file(env)));

    // This process (a fresh key cache) finds the same key there.
    EXPECT_EQ(platform::unprotect(sealed), "kept in the service");
    // There is still no key file, so the key that opened the blob came from the service.
    EXPECT_FALSE(fs::exists(key_file(env)));

    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    ::close(ready[0]);
    ::close(report[0]);
    ::close(blob[0]);
}

TEST(PlatformProtect, KeyIsKeptInTheSecretServiceWhenOneAnswers) {
    if (!have_dbus_daemon())
        GTEST_SKIP() << "no dbus-daemon";
    testkit::in_fresh_process(key_is_kept_in_the_secret_service_when_one_answers);
}

} // namespace
