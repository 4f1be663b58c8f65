#include "platform/linux/spawn.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"

extern char **environ;

namespace platform {

namespace {

// Pairs init with destroy on every return path; get() only lends the pointer.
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

bool g_tunables_are_ours = false; // set once, before any other thread exists

} // namespace

bool allocator_tunables_are_ours() {
    return g_tunables_are_ours;
}

void return_freed_memory_promptly() {
    if (std::getenv(kAllocatorTunables))
        return;
    // A fixed threshold also stops glibc from raising it after each large free, which let the
    // page's web process keep some 6 MiB freed by a closed dialog for its whole life.
    constexpr int kTrimThreshold = 128 * 1024;
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    const std::string value = fmt::format("glibc.malloc.trim_threshold={}", kTrimThreshold);
    if (setenv(kAllocatorTunables, value.c_str(), 0) == 0)
        g_tunables_are_ours = true;
}

std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>> &extra) {
    std::vector<std::string> out;
    for (char **e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        // Our allocator setting is for the web engine's processes, not for the programs we start.
        if (g_tunables_are_ours && name == kAllocatorTunables)
            continue;
        bool replaced = false;
        for (const auto &[k, v] : extra)
            replaced = replaced || name == k;
        if (!replaced)
            out.emplace_back(entry);
    }
    for (const auto &[k, v] : extra)
        out.push_back(k + "=" + v);
    return out;
}

util::Result<pid_t> spawn_program(const Command &cmd, const SpawnOptions &opts) {
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), opts.stdin_fd, 0);
    posix_spawn_file_actions_adddup2(actions.get(), opts.stdout_fd, 1);
    posix_spawn_file_actions_adddup2(actions.get(), opts.stderr_fd, 2);
    // Before the descriptors above 2 are closed: the folder is one of them.
    if (opts.cwd_fd >= 0)
        posix_spawn_file_actions_addfchdir_np(actions.get(), opts.cwd_fd);
    // Whatever a library may have opened without O_CLOEXEC still stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (!cmd.cwd.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), cmd.cwd.c_str());

    SpawnAttr attr;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setsigmask(attr.get(), &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (opts.new_session)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(attr.get(), flags);

    std::string program = cmd.program.string();
    std::vector<std::string> args = cmd.args; // posix_spawn wants mutable strings
    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_copy;
    std::vector<char *> envp;
    const bool own_env = opts.env || !cmd.env.empty() || g_tunables_are_ours;
    if (own_env) {
        env_copy = opts.env ? *opts.env : environment_with(cmd.env);
        envp.reserve(env_copy.size() + 1);
        for (auto &e : env_copy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    // glibc reports a failed exec (or chdir) of the child here, as its errno.
    int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(),
                           own_env ? envp.data() : environ);
    if (rc != 0)
        return util::err(error_text(rc));
    return pid;
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    // A signal handled here can interrupt the wait, which is then repeated; another failure, such
    // as no such child, gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_pipe(UniqueFd &read_end, UniqueFd &write_end) {
    int fds[2];
    // On failure both arguments keep what they held; on success reset closes their earlier
    // descriptors.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

UniqueFd open_dev_null(int flags) {
    // A failed open gives an owner holding -1, which ok() reports.
    return UniqueFd(::open("/dev/null", flags | O_CLOEXEC));
}

} // namespace platform
