#pragma once
// Shared set-up of the import and export tests: a private HOME and data folder, fakes of
// Modrinth and the loader services, the UI thread's side of the file dialogs, and small helpers
// that build instance folders and mod jars.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api_base/events.h"
#include "net/endpoints.h"
#include "sources/pack_list.h"
#include "sources/versions.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"
#include "util/json.h"

namespace porttest {

using util::Json;
namespace fs = std::filesystem;

// While it lives, writes past `bytes` fail (as root, file permissions would stop nothing).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &old_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    struct sigaction old_ {};
    rlimit saved_{};
};

inline fs::path fixtures() {
    return fs::path(ZELTO_SOURCE_DIR) / "tests" / "fixtures";
}
inline std::string fixture_text(const std::string &name) {
    return testkit::read_all(fixtures() / name);
}

// A jar holding the given members.
inline void make_jar(const fs::path &jar, const std::vector<testkit::ZipMember> &members) {
    const std::string made = testkit::make_zip(jar, members);
    ASSERT_EQ(made, "") << jar;
}

inline std::string neoforge_toml(const std::string &range) {
    return "modLoader=\"javafml\"\n[[mods]]\nmodId=\"demo\"\n[[dependencies.demo]]\n"
           "modId=\"neoforge\"\nversionRange=\"[20,)\"\n[[dependencies.demo]]\n"
           "modId=\"minecraft\"\ntype=\"required\"\nversionRange=\"" +
           range + "\"\n";
}

// The UI thread's side of the file dialogs: records each request and answers it with the
// path set (or drops the reply, which counts as cancelled). Events pass to a recorder.
class Dialogs {
  public:
    Dialogs() {
        api::install_ui_proxy([this](api::UiMessageV &&m) {
            std::lock_guard lk(mu_);
            if (auto *d = std::get_if<api::UiMessage::FileDialog>(&m)) {
                asked_.push_back(d->request);
                if (answer_)
                    d->reply->set_value(*answer_);
            } else if (auto *s = std::get_if<api::UiMessage::EvalScript>(&m)) {
                scripts_.push_back(s->script);
            }
            return true;
        });
    }
    ~Dialogs() { api::install_ui_proxy({}); }
    void answer(std::optional<std::string> path) {
        std::lock_guard lk(mu_);
        answer_ = std::move(path);
    }
    std::vector<api::FileDialogRequest> asked() const {
        std::lock_guard lk(mu_);
        return asked_;
    }
    // {text, progress} of every "port-progress" event, in order.
    std::vector<std::pair<std::string, double>> progress() const {
        std::lock_guard lk(mu_);
        std::vector<std::pair<std::string, double>> out;
        const std::string head = "window.__zeltoEmit(\"port-progress\", ";
        for (const auto &s : scripts_) {
            if (s.rfind(head, 0) != 0)
                continue;
            Json data = Json::parse(s.substr(head.size(), s.rfind(')') - head.size()));
            out.emplace_back(data.value("text", ""), data.value("progress", -1.0));
        }
        return out;
    }

  private:
    mutable std::mutex mu_;
    std::optional<api::FileDialogAnswer> answer_;
    std::vector<api::FileDialogRequest> asked_;
    std::vector<std::string> scripts_;
};

class PortingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every service the commands may reach, the makers' site and its mirror included (the
        // pack list asks them), points at a fake.
        testkit::write_endpoints(
            env.root(),
            {{"https://api.modrinth.com/v2", modrinth.url("/v2")},
             {"https://meta.fabricmc.net", meta.url("/fabric")},
             {"https://meta.quiltmc.org", meta.url("/quilt")},
             {"https://zelto.su/", meta.url("/site/")},
             {"https://raw.githubusercontent.com/zelto-launcher/zelto/main/", meta.url("/mirror/")},
             {"https://api.curseforge.com/v1", meta.url("/cf/v1")}});
        reset();
    }
    void TearDown() override { reset(); }
    static void reset() {
        net::reload_endpoints_for_tests();
        store::reset_for_tests();
        sources::testing::reset_caches();
        sources::testing::reset_version_cache();
    }
    static Json stored(const std::string &key) {
        auto guard = store::lock();
        return util::list(guard.doc(), key);
    }
    fs::path game_dir() const { return store::game_dir(); }

    testkit::TempEnv env;
    testkit::FastSleeper sleeper;
    testkit::FakeServer modrinth, meta;
};

} // namespace porttest
