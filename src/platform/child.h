#pragma once
// A long-running child process (the game) with its output pipes. Argument list only, standard
// input closed, no descriptor of ours besides its pipes, its own working folder.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace platform {

// One end of an output pipe. read() blocks; 0 at the end of the stream.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    virtual size_t read(char *buf, size_t n) = 0;
};

class Child {
  public:
    virtual ~Child() = default; // the process itself keeps running
    virtual int pid() const = 0;
    // Each may be taken once (the output readers own them).
    virtual std::unique_ptr<ByteStream> take_stdout() = 0;
    virtual std::unique_ptr<ByteStream> take_stderr() = 0;
    // Blocks until the process ends; its exit code (128 + signal when killed by one).
    virtual int wait() = 0;
    // Ends the process at once (SIGKILL); true when it was still running.
    virtual bool kill() = 0;
};

struct ChildOptions {
    // Extra environment entries ("NAME=value") on top of the launcher's own.
    std::vector<std::pair<std::string, std::string>> env;
};

util::Result<std::unique_ptr<Child>> start_child(const Command &cmd, const ChildOptions &opts = {});

} // namespace platform
