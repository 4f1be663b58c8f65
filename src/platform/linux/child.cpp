#include "platform/child.h"
#include "platform/fs.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

class PipeStream : public ByteStream {
  public:
    explicit PipeStream(UniqueFd fd) : fd_(std::move(fd)) {}
    size_t read(char *buf, size_t n) override {
        for (;;) {
            ssize_t r = ::read(fd_.get(), buf, n);
            if (r >= 0)
                return static_cast<size_t>(r);
            if (errno != EINTR)
                return 0; // a broken pipe ends the stream like its end
        }
    }

  private:
    UniqueFd fd_;
};

int exit_code_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

class LinuxChild : public Child {
  public:
    LinuxChild(pid_t pid, UniqueFd out, UniqueFd err)
        : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

    int pid() const override { return pid_; }

    std::unique_ptr<ByteStream> take_stdout() override { return take(out_); }
    std::unique_ptr<ByteStream> take_stderr() override { return take(err_); }

    // Waits without reaping first, so that kill() from another thread, which holds the same
    // mutex as the reaping below, can never hit a pid the system has already given away.
    int wait() override {
        {
            std::lock_guard lk(mu_);
            if (code_)
                return *code_;
        }
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        } while (rc != 0 && errno == EINTR);

        std::lock_guard lk(mu_);
        if (code_)
            return *code_;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        code_ = r == pid_ ? exit_code_of(status) : -1;
        return *code_;
    }

    bool kill() override {
        std::lock_guard lk(mu_);
        if (code_)
            return false; // reaped: the pid may belong to someone else by now
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            return false; // already ended, waiting to be reaped
        return ::kill(pid_, SIGKILL) == 0;
    }

  private:
    static std::unique_ptr<ByteStream> take(UniqueFd &fd) {
        if (!fd.ok())
            return nullptr;
        return std::make_unique<PipeStream>(std::move(fd));
    }

    pid_t pid_;
    UniqueFd out_, err_;
    std::mutex mu_;
    std::optional<int> code_; // set once reaped
};

struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&a); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&a); }
    posix_spawn_file_actions_t a;
};

struct SpawnAttr {
    SpawnAttr() { posix_spawnattr_init(&a); }
    ~SpawnAttr() { posix_spawnattr_destroy(&a); }
    posix_spawnattr_t a;
};

bool make_pipe(UniqueFd &read_end, UniqueFd &write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// The launcher's environment with the extra entries replacing same-named ones.
std::vector<std::string> child_environment(const ChildOptions &opts) {
    std::vector<std::string> out;
    for (char **e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (auto &[k, v] : opts.env)
            replaced = replaced || name == k;
        if (!replaced)
            out.emplace_back(entry);
    }
    for (auto &[k, v] : opts.env)
        out.push_back(k + "=" + v);
    return out;
}

} // namespace

util::Result<std::unique_ptr<Child>> start_child(const Command &cmd, const ChildOptions &opts) {
    UniqueFd out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
        return util::err(error_text(errno));
    UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devnull.ok())
        return util::err(error_text(errno));

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(&actions.a, devnull.get(), 0);
    posix_spawn_file_actions_adddup2(&actions.a, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions.a, err_w.get(), 2);
    // Descriptors some library opened without O_CLOEXEC stay out of the game as well.
    posix_spawn_file_actions_addclosefrom_np(&actions.a, 3);
    if (!cmd.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions.a, cmd.cwd.c_str());

    // Default signal handling and nothing blocked: our ignored SIGPIPE must not reach Java.
    SpawnAttr attr;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr.a, &all);
    posix_spawnattr_setsigmask(&attr.a, &none);
    posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = cmd.program.string();
    std::vector<std::string> args = cmd.args; // posix_spawn wants mutable strings
    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env = child_environment(opts);
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed chdir or exec in the child here, as its errno.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions.a, &attr.a, argv.data(), envp.data());
    if (rc != 0)
        return util::err(error_text(rc));

    // Our copies of the write ends must go, or the pipes never reach their end.
    out_w.reset();
    err_w.reset();
    return std::unique_ptr<Child>(
        std::make_unique<LinuxChild>(pid, std::move(out_r), std::move(err_r)));
}

} // namespace platform
