#pragma once
// Runs the real program on a private X server: Xvfb on a display of its own, the program under
// dbus-run-session, its standard error read line by line. Every process is killed by its
// process group at the end, so nothing is left running.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_env.h"

extern char **environ;

namespace guitest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline fs::path launcher_path() {
    return fs::path(ZELTO_BUILD_DIR) / "zelto-launcher";
}

// A child in its own process group; its standard error is collected when asked for.
class Child {
  public:
    // Entries of `env_over` replace inherited variables of the same name. There is one pipe at
    // most: with `capture_out` it carries standard output instead of standard error. A valid
    // `extra_out_fd` appears in the child as descriptor 3. Throws when the pipe or the spawn
    // fails.
    Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env_over,
          bool capture_err, int extra_out_fd = -1, bool capture_out = false) {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            std::string kv(*e);
            // Skipping overridden names keeps duplicates out: an inherited DISPLAY=:0 with an
            // override of :7 leaves only DISPLAY=:7.
            if (!env_over.count(kv.substr(0, kv.find('='))))
                env.push_back(kv);
        }
        for (auto &[k, v] : env_over)
            env.push_back(k + "=" + v);
        // These arrays only point into the strings of `argv` and `env`, so both must stay
        // unchanged until the spawn returns.
        std::vector<char *> av, ev;
        for (auto &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        for (auto &e : env)
            ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);

        int err_pipe[2] = {-1, -1};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (!capture_out)
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (capture_err || capture_out) {
            // Close-on-exec keeps the original pipe ends out of spawned programs; only the copy
            // made by dup2 survives. A stray write end elsewhere would hold back end of file.
            if (pipe2(err_pipe, O_CLOEXEC) != 0)
                throw std::runtime_error("pipe2");
            posix_spawn_file_actions_adddup2(&fa, err_pipe[1], capture_out ? 1 : 2);
        }
        // From here on the flag means that a pipe exists, whichever stream it carries.
        capture_err = capture_err || capture_out;
        if (extra_out_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, extra_out_fd, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Group 0 makes the child leader of a new group whose id is its own pid, which is why
        // `kill(-pid_)` reaches it and its helpers but not the test.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        const int rc = posix_spawnp(&pid_, av[0], &fa, &attr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        started_ = Clock::now();
        // The parent's write end must go, or the reader would never see end of file.
        if (capture_err)
            close(err_pipe[1]);
        // The destructor does not run when the constructor throws, so the read end is closed here,
        // before a reader thread exists.
        if (rc != 0) {
            if (capture_err)
                close(err_pipe[0]);
            throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
        }
        if (capture_err)
            reader_ = std::thread([this, fd = err_pipe[0]] { read_lines(fd); });
    }
    // The reader thread holds `this`, so the object must stay at one address.
    Child(const Child &) = delete;
    ~Child() { kill_all(); }

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }

    // Kills the whole group and reaps the child.
    void kill_all() {
        // The kill comes before the blocking waitpid, which could otherwise wait forever.
        // `reaped_` keeps a second call, such as the destructor's after an explicit one, from
        // waiting again.
        if (pid_ > 0 && !reaped_) {
            ::kill(-pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
            reaped_ = true;
        }
        if (pid_ > 0)
            ::kill(-pid_, SIGKILL); // helpers left in the group after the child
        // Set before the join, because a process outside the group may still hold the pipe open.
        // The reader checks it only after 200 ms of silence, so output already in the pipe is
        // still collected.
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
    }

    // The exit code, or nothing when still running after `timeout` (-1 for a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!reaped_) {
            int st;
            // The child is checked before the deadline, so a timeout of 0 ms still makes one real
            // check. Later calls return the stored code.
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (Clock::now() >= end)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return exit_code_;
    }

    // The first line (from the start) that satisfies `match`, waiting up to `timeout`.
    std::optional<std::string> wait_line(const std::function<bool(const std::string &)> &match,
                                         std::chrono::milliseconds timeout = 30s,
                                         Clock::time_point *at = nullptr) {
        std::unique_lock lk(mu_);
        std::optional<std::string> found;
        cv_.wait_for(lk, timeout, [&] {
            for (auto &[line, t] : lines_)
                if (match(line)) {
                    found = line;
                    if (at)
                        *at = t;
                    return true;
                }
            return eof_;
        });
        return found;
    }
    std::optional<std::string> wait_line_with(const std::string &part,
                                              std::chrono::milliseconds timeout = 30s,
                                              Clock::time_point *at = nullptr) {
        return wait_line([&](const std::string &l) { return l.find(part) != std::string::npos; },
                         timeout, at);
    }
    // Waits until `n` lines hold `part` (false when they did not in time).
    bool wait_lines_with(const std::string &part, size_t n,
                         std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return count_locked(part) >= n || eof_; }) &&
               count_locked(part) >= n;
    }
    size_t count_lines_with(const std::string &part) {
        std::lock_guard lk(mu_);
        return count_locked(part);
    }
    bool has_line_with(const std::string &part) {
        std::lock_guard lk(mu_);
        for (auto &[line, t] : lines_)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string all_lines() {
        std::lock_guard lk(mu_);
        std::string s;
        for (auto &[line, t] : lines_)
            s += line + "\n";
        return s;
    }

  private:
    size_t count_locked(const std::string &part) const {
        size_t n = 0;
        for (auto &[line, t] : lines_)
            n += line.find(part) != std::string::npos;
        return n;
    }

    void read_lines(int fd) {
        std::string buf;
        char chunk[4096];
        for (;;) {
            // A helper that left the group may keep the pipe open: give up once told to stop.
            pollfd pfd{fd, POLLIN, 0};
            const int pr = ::poll(&pfd, 1, 200);
            if (pr == 0) {
                if (stop_)
                    break;
                continue;
            }
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Chunks may end in mid-line: after "ab\ncd" the line "ab" is stored and "cd" stays in
            // `buf` until its newline arrives.
            buf.append(chunk, static_cast<size_t>(n));
            size_t nl;
            // Locked only after the read, so waiting for output never blocks those who search the
            // lines.
            std::lock_guard lk(mu_);
            while ((nl = buf.find('\n')) != std::string::npos) {
                lines_.emplace_back(buf.substr(0, nl), Clock::now());
                buf.erase(0, nl + 1);
            }
            cv_.notify_all();
        }
        close(fd);
        std::lock_guard lk(mu_);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int exit_code_ = -1;
    Clock::time_point started_;
    std::thread reader_;
    // Guards `lines_` and `eof_`, which the reader thread shares with the callers.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Clock::time_point>> lines_;
    bool eof_ = false;
    std::atomic<bool> stop_{false};
};

// A private X server on a free display, chosen by the server itself (-displayfd).
class XServer {
  public:
    XServer() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        // The "3" must match the descriptor number that Child gives to `extra_out_fd`.
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                 "1280x800x24", "-nolisten", "tcp"},
                        std::map<std::string, std::string>{}, false, p[1]);
        // With our write end closed, a server that exits early shows up as a read of 0 instead of
        // a wait for the full 30 seconds.
        close(p[1]);
        std::string num;
        char c;
        const auto end = Clock::now() + 30s;
        // A blocking read would never get back to the deadline check; now an empty pipe gives -1
        // and a 10 ms pause.
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        while (Clock::now() < end) {
            const ssize_t n = ::read(p[0], &c, 1);
            if (n == 1) {
                if (c == '\n')
                    break;
                num.push_back(c);
            } else if (n == 0) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        close(p[0]);
        // Empty after an early exit or the deadline. A number such as "99\n" becomes the display
        // ":99".
        if (num.empty())
            throw std::runtime_error("Xvfb gave no display");
        display_ = ":" + num;
    }
    const std::string &display() const { return display_; }

  private:
    std::optional<Child> server_;
    std::string display_;
};

// The environment of the program under test on that display.
inline std::map<std::string, std::string> gui_env(const std::string &display) {
    return {{"DISPLAY", display},           {"GDK_BACKEND", "x11"},
            {"ZELTO_TRACE", "1"},           {"NO_AT_BRIDGE", "1"},
            {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
}

// An offline player, so the character editor shows its preview, and every outside service sent
// to a closed loopback port: the launcher's environment on the display.
inline std::map<std::string, std::string> offline_player_env(const testkit::TempEnv &env,
                                                             const XServer &x) {
    fs::create_directories(env.data_dir());
    chmod(env.data_dir().c_str(), 0700);
    testkit::write_all(
        env.data_dir() / "launcher.json",
        R"({"accounts":[{"id":"off:steve","type":"offline","name":"Steve",)"
        R"("uuid":"8667ba71b85a4004af54457a9734eed7"}],"selectedAccount":"off:steve"})");
    testkit::write_all(env.root() / "endpoints.json",
                       R"({"https://":"http://127.0.0.1:9/offline/"})");
    auto run_env = gui_env(x.display());
    run_env["ZELTO_ENDPOINTS"] = (env.root() / "endpoints.json").string();
    return run_env;
}

// Runs a short helper (xdotool, import) on the display to its end; its exit code.
inline int run_tool(const std::vector<std::string> &argv, const std::string &display,
                    std::chrono::milliseconds timeout = 30s) {
    Child c(argv, {{"DISPLAY", display}}, false);
    // -2 means the tool ran out of time, distinct from -1 for a signal; the destructor then kills
    // it.
    return c.wait_exit(timeout).value_or(-2);
}

// Runs a helper to its end and answers its standard output (nothing on failure).
inline std::optional<std::string> tool_output(const std::vector<std::string> &argv,
                                              const std::string &display,
                                              std::chrono::milliseconds timeout = 30s) {
    Child c(argv, {{"DISPLAY", display}}, false, -1, true);
    const auto code = c.wait_exit(timeout);
    // The exit can be noticed before the reader has caught up; joining it here makes the output
    // complete before it is read.
    c.kill_all();
    // An empty optional also differs from 0, so a timeout counts as failure too.
    if (code != 0)
        return std::nullopt;
    return c.all_lines();
}

// The launcher's visible main window once it is up; empty when none came in time.
inline std::string window_of(const XServer &x, std::chrono::milliseconds timeout = 30s) {
    const auto ids =
        tool_output({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Zelto Launcher"},
                    x.display(), timeout);
    return ids ? ids->substr(0, ids->find('\n')) : std::string();
}

// A click of the first button at a point of the window; the helper's exit code.
inline int click_at(const XServer &x, const std::string &window, int left, int top) {
    return run_tool({"xdotool", "mousemove", "--window", window, std::to_string(left),
                     std::to_string(top), "click", "1"},
                    x.display());
}

// Starts the launcher with the arguments on the display.
inline std::unique_ptr<Child> start_launcher(const XServer &x, std::vector<std::string> args = {}) {
    std::vector<std::string> argv{"dbus-run-session", "--", launcher_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The Child is dbus-run-session, which passes on the launcher's exit status, so `wait_exit`
    // still tells how the launcher ended.
    return std::make_unique<Child>(argv, gui_env(x.display()), true);
}

// The parent of every process, from /proc.
inline std::map<pid_t, pid_t> process_parents() {
    std::map<pid_t, pid_t> out;
    DIR *dir = opendir("/proc");
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets. A zombie has ended.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state != 'Z')
            out[pid] = ppid;
    }
    closedir(dir);
    return out;
}

// The process and every live process below it, the process first.
inline std::vector<pid_t> process_tree(pid_t root) {
    const auto parents = process_parents();
    std::vector<pid_t> out{root};
    for (size_t i = 0; i < out.size(); ++i)
        for (auto &[child, parent] : parents)
            if (parent == out[i])
                out.push_back(child);
    return out;
}

inline std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Clicks the page's own close button (top right of the title bar).
inline void click_close_button(const XServer &x, Child &app) {
    const std::string id = window_of(x);
    ASSERT_FALSE(id.empty());
    auto geometry = tool_output({"xdotool", "getwindowgeometry", "--shell", id}, x.display());
    ASSERT_TRUE(geometry);
    const auto width_at = geometry->find("WIDTH=");
    ASSERT_NE(width_at, std::string::npos);
    const int width = std::stoi(geometry->substr(width_at + 6));
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", id, std::to_string(width - 23), "18",
                        "click", "1"},
                       x.display()),
              0);
    ASSERT_TRUE(app.wait_line_with("ipc> {\"ch\":\"win:close\"")) << app.all_lines();
}

} // namespace guitest
