#pragma once
// Child processes: argument lists only (never a shell), standard input closed, both output
// pipes drained together so a chatty child cannot deadlock.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace platform {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path cwd; // empty: the current folder
    bool hidden = true;        // no console window (meaningful on systems that have one)
    // Environment entries set for the child over the launcher's own.
    std::vector<std::pair<std::string, std::string>> env = {};
};

struct ProcessOutput {
    int exit_code = -1; // -1 when killed by a signal
    std::string out;
    std::string err;
    bool out_over_cap = false; // standard output passed the cap: the child was ended, `out` cut
};

// Runs the program to its end; Err with the system's text when it cannot be started. Standard
// output past `max_out` bytes ends the child (killed) rather than filling memory.
util::Result<ProcessOutput> run_process(const Command &cmd,
                                        size_t max_out = std::numeric_limits<size_t>::max());

// Starts the program in a session of its own with its standard streams on /dev/null and does
// not wait for it: it outlives this process. Err with the system's text when it cannot start.
util::Status start_detached(const Command &cmd);

// A peer that closes its end (a game's pipe, a server socket) must give an error, not end
// the launcher: SIGPIPE is ignored for the whole process.
void ignore_broken_pipe_signal();

// Freed memory goes back to the system at once instead of staying with the allocator for reuse:
// here and in the web engine's processes, which take it from the environment. Programs this one
// starts (the game, tools) are given the environment without it. Nothing when the user set the
// allocator's tunables themselves. Before any other thread exists.
void return_freed_memory_promptly();

} // namespace platform
