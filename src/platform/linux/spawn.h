#pragma once
// The one way this program starts another: posix_spawn with an argument list (never a shell),
// the given descriptors as its standard streams, every other descriptor closed, default signal
// handling and nothing blocked (our ignored SIGPIPE must not reach the child), its own folder.
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/process.h"
#include "util/result.h"

namespace platform {

struct SpawnOptions {
    int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1; // must all be open
    bool new_session = false;                          // outlives our terminal and our end
    const std::vector<std::string> *env = nullptr;     // "NAME=value"; null: our own
    int cwd_fd = -1; // an open folder to start in (before Command::cwd, which may be relative)
};

// The variable glibc reads its allocator tunables from, and whether this process set it for the
// web engine (return_freed_memory_promptly): the programs it starts then go without it.
inline constexpr const char *kAllocatorTunables = "GLIBC_TUNABLES";
bool allocator_tunables_are_ours();

// The launcher's environment with the `extra` entries replacing same-named ones, less our
// allocator tunables.
std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>> &extra);

// The child's pid, or the system's text for a failed start (a failed exec or chdir included).
util::Result<pid_t> spawn_program(const Command &cmd, const SpawnOptions &opts);

// Waits for the child; its exit code, -1 when a signal ended it.
int wait_exit_code(pid_t pid);

// A pipe whose both ends are close-on-exec.
bool make_pipe(UniqueFd &read_end, UniqueFd &write_end);
UniqueFd open_dev_null(int flags);

} // namespace platform
