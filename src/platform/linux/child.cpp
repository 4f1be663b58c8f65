#include "platform/child.h"
#include "platform/fs.h"
#include "platform/linux/spawn.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace

util::Result<std::unique_ptr<Child>> start_child(const Command &cmd, const ChildOptions &opts) {
    UniqueFd out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
        return util::err(error_text(errno));
    UniqueFd devnull = open_dev_null(O_RDONLY);
    if (!devnull.ok())
        return util::err(error_text(errno));

    std::vector<std::string> env = environment_with(opts.env);
    auto pid = spawn_program(cmd, {.stdin_fd = devnull.get(),
                                   .stdout_fd = out_w.get(),
                                   .stderr_fd = err_w.get(),
                                   .env = &env});
    if (!pid)
        return util::propagate(pid);

    // Our copies of the write ends must go, or the pipes never reach their end.
    out_w.reset();
    err_w.reset();
    return std::unique_ptr<Child>(
        std::make_unique<LinuxChild>(*pid, std::move(out_r), std::move(err_r)));
}

} // namespace platform
