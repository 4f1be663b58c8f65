#pragma once
// The game's output: its lines as the readers see them, and the run's log of them.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child.h"

namespace game {

// The run's output lines from both streams in arrival order. It never holds more than
// kMaxLines: the line that would be one too many first drops the oldest kDropLines.
class GameLog {
  public:
    static constexpr size_t kMaxLines = 30000;
    static constexpr size_t kDropLines = 10000;

    void push(std::string line);
    std::vector<std::string> lines() const;
    // The lines joined with "\n".
    std::string joined() const;
    size_t size() const;

  private:
    mutable std::mutex mu_;
    std::deque<std::string> lines_;
};

// Splits a stream into lines through an 8 KiB buffer; "\n" or "\r\n" removed. Invalid UTF-8
// is decoded leniently, so one bad line never stops the pipe from being drained.
class LineReader {
  public:
    static constexpr size_t kBufferSize = 8192;
    explicit LineReader(platform::ByteStream &stream) : stream_(stream) {}
    // The next line, or nothing at the end of the stream (a last line without "\n" counts).
    std::optional<std::string> next();

  private:
    platform::ByteStream &stream_;
    std::string pending_;
    size_t scanned_ = 0;
    bool ended_ = false;
};

// A line that shows the game window is up.
bool is_start_marker(std::string_view line);

// Every occurrence of the secret replaced; secrets too short to be a real token (an offline
// session's "0") are left alone, or every digit of the log would go.
std::string mask_secret(std::string text, std::string_view secret);

} // namespace game
