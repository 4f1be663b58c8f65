#include "platform/process.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

std::string system_error_text(int code) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not live in buf.
    return std::string(strerror_r(code, buf, sizeof buf));
}

using Fd = UniqueFd;

struct Pipe {
    Fd read, write;
};

bool make_pipe(Pipe &p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&a_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&a_); }
    posix_spawn_file_actions_t *get() { return &a_; }

  private:
    posix_spawn_file_actions_t a_;
};

class SpawnAttr {
  public:
    SpawnAttr() { posix_spawnattr_init(&a_); }
    ~SpawnAttr() { posix_spawnattr_destroy(&a_); }
    posix_spawnattr_t *get() { return &a_; }

  private:
    posix_spawnattr_t a_;
};

// Reads both pipes until each is closed; reading them together keeps a child that fills one
// pipe while we wait on the other from blocking forever.
void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    char buf[65536];
    int open_count = 2;
    while (open_count > 0) {
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1; // closed by the child (or broken): stop polling it
                --open_count;
            }
        }
    }
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

util::Result<ProcessOutput> run_process(const Command &cmd) {
    Pipe out, err;
    if (!make_pipe(out) || !make_pipe(err))
        return util::err(system_error_text(errno));
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devnull.get() < 0)
        return util::err(system_error_text(errno));

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), devnull.get(), 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
    // Whatever a library may have opened without O_CLOEXEC still stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (!cmd.cwd.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), cmd.cwd.c_str());

    // The child starts with default signal handling and nothing blocked, whatever this
    // thread has set up (an ignored SIGPIPE would otherwise survive the exec).
    SpawnAttr attr;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = cmd.program.string();
    std::vector<char *> argv;
    argv.reserve(cmd.args.size() + 2);
    argv.push_back(program.data());
    std::vector<std::string> args = cmd.args; // posix_spawn wants mutable strings
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec (or chdir) of the child here, as its errno.
    int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0)
        return util::err(system_error_text(rc));

    // Our copies of the write ends must go, or the pipes never reach end of file.
    out.write.reset();
    err.write.reset();
    devnull.reset();

    ProcessOutput result;
    drain(out.read.get(), err.read.get(), result.out, result.err);
    result.exit_code = wait_exit_code(pid);
    return result;
}

util::Status start_detached(const Command &cmd) {
    Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devnull.get() < 0)
        return util::err(system_error_text(errno));
    SpawnActions actions;
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_adddup2(actions.get(), devnull.get(), fd);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (!cmd.cwd.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), cmd.cwd.c_str());

    // Its own session: it survives our end and the signals of our terminal.
    SpawnAttr attr;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setflags(attr.get(),
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    std::string program = cmd.program.string();
    std::vector<std::string> args = cmd.args;
    std::vector<char *> argv;
    argv.push_back(program.data());
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0)
        return util::err(system_error_text(rc));
    return {};
}

} // namespace platform

namespace platform {

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

} // namespace platform
