#include "support/temp_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testkit {

TempEnv::TempEnv() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zelto-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (auto name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR",
                      "ZELTO_ENDPOINTS"}) {
        const char *v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    for (auto sub : {"home", "data", "config", "cache", "tmp"})
        fs::create_directories(root_ / sub);
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("TMPDIR", tmp().c_str(), 1);
    // Every real service goes to a closed local port, for this process and the programs it
    // starts: no test reaches a real host. Tests with fakes write their own prefixes on top.
    write_all(root_ / "endpoints.json", R"({"https://": "http://127.0.0.1:9/offline/"})");
    setenv("ZELTO_ENDPOINTS", (root_ / "endpoints.json").c_str(), 1);
}

TempEnv::~TempEnv() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removal.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, ec);
    }
    fs::remove_all(root_, ec);
    for (auto &[name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

fs::path fixture(const std::string &name) {
    fs::path p = fs::path(ZELTO_FIXTURES_DIR) / name;
    // Thrown, so GoogleTest fails the test with the file's name instead of the test running on.
    if (!fs::is_regular_file(p))
        throw std::runtime_error("missing fixture " + p.string());
    return p;
}

std::string read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const fs::path &p, const std::string &bytes) {
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::map<std::string, std::string> tree_snapshot(const fs::path &dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::end(it); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "/";
        else
            out[rel] = read_all(it->path());
    }
    return out;
}

} // namespace testkit
