#pragma once
// Shared set-up of the net tests: a private environment, the fake server with the real service
// prefixes pointed at it, instant retry waits and short deadlines.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "net/endpoints.h"
#include "net/http.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/hex.h"

namespace nettest {

inline const std::string kSite = "https://zelto.su/";
inline const std::string kSiteMirror =
    "https://raw.githubusercontent.com/zelto-launcher/zelto/main/";
inline const std::string kFiles = "https://files.zelto.su/";
inline const std::string kFilesMirror =
    "https://github.com/zelto-launcher/zelto/releases/download/files/";

class NetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::write_endpoints(env.root(), {{kSite, server.url("/site/")},
                                              {kSiteMirror, server.url("/mirror/")},
                                              {kFiles, server.url("/files/")},
                                              {kFilesMirror, server.url("/files-mirror/")}});
        net::reload_endpoints_for_tests();
    }
    void TearDown() override { net::set_timeouts_for_tests(net::Timeouts{}); }

    testkit::TempEnv env;
    testkit::FakeServer server;
    testkit::FastSleeper sleeper;
};

// The raw digest of `bytes`, computed by OpenSSL apart from the code under test.
inline std::string digest_of(const std::string &bytes, const EVP_MD *type) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, type, nullptr);
    return std::string(reinterpret_cast<char *>(md), len);
}

inline std::string sha1_hex(const std::string &bytes) {
    return util::to_hex(digest_of(bytes, EVP_sha1()));
}

inline std::string random_bytes(size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto &c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

inline std::vector<std::chrono::milliseconds> ms(std::initializer_list<int> values) {
    std::vector<std::chrono::milliseconds> out;
    for (int v : values)
        out.emplace_back(v);
    return out;
}

} // namespace nettest
