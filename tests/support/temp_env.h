#pragma once
// Per-test private HOME, XDG and TMPDIR folders, removed again at the end of the test.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

class TempEnv {
  public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv &) = delete;
    TempEnv &operator=(const TempEnv &) = delete;

    const fs::path &root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path data_home() const { return root_ / "data"; }
    // The launcher's data folder under this environment.
    fs::path data_dir() const { return data_home() / "Zelto Launcher"; }
    fs::path tmp() const { return root_ / "tmp"; }

  private:
    fs::path root_;
    // The variables as they were, restored at the end so a later TempEnv starts clean.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A file of tests/fixtures; throws when it is missing.
fs::path fixture(const std::string &name);
std::string read_all(const fs::path &p);
void write_all(const fs::path &p, const std::string &bytes);
// Every name below `dir` with its bytes (folders as "/", links as "-> target"), to show that
// nothing in a folder was written, added or removed.
std::map<std::string, std::string> tree_snapshot(const fs::path &dir);

} // namespace testkit
