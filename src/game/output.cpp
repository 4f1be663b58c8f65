/*
 * Cuts a byte stream into UTF-8 lines and keeps the newest lines in a bounded log. GameLog takes
 * its mutex in each method, while LineReader has no lock and belongs to one thread at a time. The
 * free functions work on text alone, to spot start-up lines and to mask a secret.
 */
#include "game/output.h"

#include <array>

#include "util/utf8.h"

namespace game {

void GameLog::push(std::string line) {
    std::lock_guard lk(mu_);
    lines_.push_back(std::move(line));
    if (lines_.size() > kMaxLines)
        lines_.erase(lines_.begin(), lines_.begin() + kDropLines);
}

std::vector<std::string> GameLog::lines() const {
    std::lock_guard lk(mu_);
    return {lines_.begin(), lines_.end()};
}

std::string GameLog::joined() const {
    std::lock_guard lk(mu_);
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i)
            out += '\n';
        out += lines_[i];
    }
    return out;
}

size_t GameLog::size() const {
    std::lock_guard lk(mu_);
    return lines_.size();
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        size_t nl = pending_.find('\n', scanned_);
        if (nl != std::string::npos) {
            size_t end = nl > 0 && pending_[nl - 1] == '\r' ? nl - 1 : nl;
            std::string line = util::to_utf8_lossy(std::string_view(pending_).substr(0, end));
            pending_.erase(0, nl + 1);
            scanned_ = 0;
            return line;
        }
        // Bytes already searched are skipped next time, so a long line that takes several reads
        // isn't rescanned from its start.
        scanned_ = pending_.size();
        if (ended_) {
            if (pending_.empty())
                return std::nullopt;
            std::string line = util::to_utf8_lossy(pending_);
            pending_.clear();
            scanned_ = 0;
            return line;
        }
        std::array<char, kBufferSize> buf;
        size_t n = stream_.read(buf.data(), buf.size());
        if (n == 0)
            ended_ = true;
        else
            pending_.append(buf.data(), n);
    }
}

bool is_start_marker(std::string_view line) {
    for (std::string_view marker : {"Setting user:", "LWJGL Version", "Backend library"})
        if (line.find(marker) != std::string_view::npos)
            return true;
    return false;
}

std::string mask_secret(std::string text, std::string_view secret) {
    constexpr size_t kShortest = 8;
    if (secret.size() < kShortest)
        return text;
    // The search resumes 8 characters on, the length of the mask.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
        text.replace(at, secret.size(), "********");
    return text;
}

} // namespace game
