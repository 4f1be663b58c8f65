#pragma once
// Shared set-up of the game tests: a private environment with the store reset, the fake
// server standing in for every game-file host, instant retry waits, and file helpers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "net/endpoints.h"
#include "net/http.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"
#include "util/hex.h"
#include "util/json.h"

namespace gametest {

namespace fs = std::filesystem;
using Json = util::Json;

inline std::string sha1_hex(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    return util::to_hex(std::string_view(reinterpret_cast<char *>(md), len));
}

// A sample that is not JSON ends the test here: going on with an empty document would crash
// the test binary at the first member it reads.
inline Json load_fixture(const std::string &name) {
    Json doc;
    if (!util::try_parse(testkit::read_all(testkit::fixture(name)), doc))
        throw std::runtime_error("fixture " + name + " is not JSON");
    return doc;
}

// Every outside host of the game files, and where the fake server answers for it.
inline const std::vector<std::pair<std::string, std::string>> kHosts = {
    {"https://piston-meta.mojang.com/", "/meta/"},
    {"https://piston-data.mojang.com/", "/data/"},
    // Where the descriptions of older versions point.
    {"https://launchermeta.mojang.com/", "/old-meta/"},
    {"https://launcher.mojang.com/", "/old-data/"},
    {"https://libraries.minecraft.net/", "/libraries/"},
    {"https://resources.download.minecraft.net/", "/resources/"},
    {"https://meta.fabricmc.net/", "/fabric/"},
    {"https://meta.quiltmc.org/", "/quilt/"},
    {"https://maven.fabricmc.net/", "/fabric-maven/"},
    {"https://maven.minecraftforge.net/", "/forge/"},
    // Legacy Forge profiles name their old repository over plain http.
    {"http://files.minecraftforge.net/", "/old-forge/"},
    {"https://maven.neoforged.net/", "/neoforge/"},
};

class GameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::string>> prefixes;
        for (auto &[real, local] : kHosts)
            prefixes.emplace_back(real, server.url(local));
        testkit::write_endpoints(env.root(), prefixes);
        net::reload_endpoints_for_tests();
        net::reset_mirrors_for_tests();
        store::reset_for_tests();
    }
    void TearDown() override { store::reset_for_tests(); }

    // The fake server's path for a real address of one of kHosts.
    std::string local_path(const std::string &url) const {
        for (auto &[real, local] : kHosts)
            if (url.rfind(real, 0) == 0)
                return local + url.substr(real.size());
        ADD_FAILURE() << "no fake host for " << url;
        return url;
    }
    void serve(const std::string &url, const std::string &bytes) {
        server.route(local_path(url), testkit::Reply::ok(bytes));
    }
    fs::path root() const { return env.data_dir() / "instances" / ".minecraft"; }
    // Requests other than for the given path prefix.
    size_t requests() const { return server.requests().size(); }

    // A natives jar made here: "lib<file stem>.so" and a META-INF entry, as real ones hold.
    std::string natives_jar(const std::string &path) {
        const std::string stem = fs::path(path).stem().string();
        const fs::path jar = env.root() / "natives-build" / (stem + ".jar");
        EXPECT_EQ(
            testkit::make_zip(jar, {{.name = "META-INF/MANIFEST.MF", .bytes = "Manifest"},
                                    {.name = "lib" + stem + ".so", .bytes = "native " + stem}}),
            "");
        return testkit::read_all(jar);
    }

    // Every library artifact with an address gets small bytes of its own ("library <path>"),
    // and every natives classifier a jar of natives_jar; sha1 and size rewritten to match, each
    // served at its address.
    void serve_libraries(Json &version) {
        for (auto &lib : version["libraries"]) {
            if (!lib.contains("downloads"))
                continue;
            auto &d = lib["downloads"];
            if (d.contains("artifact") && !d["artifact"].value("url", "").empty()) {
                auto &a = d["artifact"];
                const std::string bytes = "library " + a["path"].get<std::string>();
                a["sha1"] = sha1_hex(bytes);
                a["size"] = bytes.size();
                serve(a["url"].get<std::string>(), bytes);
            }
            if (!d.contains("classifiers"))
                continue;
            for (auto &[name, c] : d["classifiers"].items()) {
                const std::string bytes = natives_jar(c["path"].get<std::string>());
                c["sha1"] = sha1_hex(bytes);
                c["size"] = bytes.size();
                serve(c["url"].get<std::string>(), bytes);
            }
        }
    }

    // The real description of `fixture` with its files replaced by small served ones: every
    // library artifact, the client jar (`client_bytes`, else a made-up text), an asset index of
    // `objects` objects, the version manifest. Answers the description as served.
    Json serve_vanilla(const std::string &fixture, size_t objects = 12,
                       const std::string &client_bytes = "") {
        Json v = load_fixture(fixture);
        serve_description(v, objects, client_bytes);
        return v;
    }
    // The same for a description given here; the version manifest is the real one with the
    // description's own id added when it lacks it.
    void serve_description(Json &v, size_t objects = 12, const std::string &client_bytes = "") {
        const std::string mc = v["id"].get<std::string>();
        serve_libraries(v);
        const std::string client = client_bytes.empty() ? "client of " + mc : client_bytes;
        auto &c = v["downloads"]["client"];
        c["sha1"] = sha1_hex(client);
        c["size"] = client.size();
        serve(c["url"].get<std::string>(), client);

        Json index = {{"objects", Json::object()}};
        for (size_t i = 0; i < objects; ++i) {
            const std::string bytes = "asset " + std::to_string(i);
            const std::string hash = sha1_hex(bytes);
            index["objects"]["minecraft/sounds/" + std::to_string(i) + ".ogg"] = {
                {"hash", hash}, {"size", bytes.size()}};
            serve("https://resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash,
                  bytes);
        }
        const std::string index_text = util::dump_compact(index);
        auto &ai = v["assetIndex"];
        ai["sha1"] = sha1_hex(index_text);
        ai["size"] = index_text.size();
        serve(ai["url"].get<std::string>(), index_text);

        Json manifest = load_fixture("mojang_version_manifest_v2.json");
        std::string url;
        for (auto &entry : manifest["versions"])
            if (entry["id"] == mc)
                url = entry["url"].get<std::string>();
        if (url.empty()) {
            url = "https://piston-meta.mojang.com/v1/packages/test/" + mc + ".json";
            manifest["versions"].push_back({{"id", mc}, {"url", url}});
        }
        serve(url, util::dump_compact(v));
        serve("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
              util::dump_compact(manifest));
    }

    testkit::TempEnv env;
    testkit::FakeServer server;
    testkit::FastSleeper sleeper;
};

} // namespace gametest
