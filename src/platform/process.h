#pragma once
// Child processes: argument lists only (never a shell), standard input closed, both output
// pipes drained together so a chatty child cannot deadlock.
#include <filesystem>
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
};

// Runs the program to its end; Err with the system's text when it cannot be started.
util::Result<ProcessOutput> run_process(const Command &cmd);

// Starts the program in a session of its own with its standard streams on /dev/null and does
// not wait for it: it outlives this process. Err with the system's text when it cannot start.
util::Status start_detached(const Command &cmd);

// A peer that closes its end (a game's pipe, a server socket) must give an error, not end
// the launcher: SIGPIPE is ignored for the whole process.
void ignore_broken_pipe_signal();

} // namespace platform
