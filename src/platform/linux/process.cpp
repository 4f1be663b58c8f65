#include "platform/process.h"
#include "platform/fs.h"
#include "platform/linux/spawn.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using Fd = UniqueFd;

// Reads both pipes until each is closed; reading them together keeps a child that fills one
// pipe while we wait on the other from blocking forever. False once standard output passed
// `max_out`: the child is then killed, as its output is no longer read.
bool drain(pid_t child, Fd &out_fd, int err_fd, std::string &out, std::string &err,
           size_t max_out) {
    struct pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    char buf[65536];
    int open_count = 2;
    bool within = true;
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
            if (i == 0 && fds[0].fd >= 0 && out.size() > max_out) {
                out.resize(max_out);
                ::kill(child, SIGKILL);
                out_fd.reset();
                fds[0].fd = -1;
                --open_count;
                within = false;
            }
        }
    }
    return within;
}

} // namespace

util::Result<ProcessOutput> run_process(const Command &cmd, size_t max_out) {
    Fd out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
        return util::err(error_text(errno));
    Fd devnull = open_dev_null(O_RDONLY);
    if (!devnull.ok())
        return util::err(error_text(errno));
    auto pid = spawn_program(
        cmd, {.stdin_fd = devnull.get(), .stdout_fd = out_w.get(), .stderr_fd = err_w.get()});
    if (!pid)
        return util::propagate(pid);

    // Our copies of the write ends must go, or the pipes never reach end of file.
    out_w.reset();
    err_w.reset();
    devnull.reset();

    ProcessOutput result;
    result.out_over_cap = !drain(*pid, out_r, err_r.get(), result.out, result.err, max_out);
    result.exit_code = wait_exit_code(*pid);
    return result;
}

util::Status start_detached(const Command &cmd) {
    Fd devnull = open_dev_null(O_RDWR);
    if (!devnull.ok())
        return util::err(error_text(errno));
    // Its own session: it survives our end and the signals of our terminal.
    auto pid = spawn_program(cmd, {.stdin_fd = devnull.get(),
                                   .stdout_fd = devnull.get(),
                                   .stderr_fd = devnull.get(),
                                   .new_session = true});
    if (!pid)
        return util::propagate(pid);
    // Reaped when it ends, so finished children do not pile up as zombies.
    std::thread([child = *pid] { wait_exit_code(child); }).detach();
    return {};
}

} // namespace platform

namespace platform {

void ignore_broken_pipe_signal() {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
