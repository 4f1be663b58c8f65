#include "game/process.h"

namespace game {

void GameRun::reader_finished() {
    {
        std::lock_guard lk(mu_);
        ++finished_;
    }
    cv_.notify_all();
}

bool GameRun::wait_for_readers(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [this] { return finished_ >= 2; });
}

namespace {

struct Slot {
    std::mutex mu;
    std::unique_ptr<platform::Child> child;
    bool stopped = false;
};

Slot &slot() {
    static Slot s;
    return s;
}

} // namespace

bool GameProcess::hold(std::unique_ptr<platform::Child> child) {
    Slot &s = slot();
    std::lock_guard lk(s.mu);
    if (s.child)
        return false;
    s.child = std::move(child);
    s.stopped = false;
    return true;
}

bool GameProcess::running() {
    Slot &s = slot();
    std::lock_guard lk(s.mu);
    return s.child != nullptr;
}

std::optional<int> GameProcess::wait_exit() {
    Slot &s = slot();
    platform::Child *child;
    {
        std::lock_guard lk(s.mu);
        child = s.child.get();
    }
    if (!child)
        return std::nullopt;
    // Waited for outside the lock so stop() can still reach it; the object stays alive because
    // only the watcher, which is here, takes it out of the slot.
    int code = child->wait();
    std::lock_guard lk(s.mu);
    if (s.stopped)
        return 1;
    if (code < 0)
        return std::nullopt;
    return code;
}

std::unique_ptr<platform::Child> GameProcess::take() {
    Slot &s = slot();
    std::lock_guard lk(s.mu);
    s.stopped = false;
    return std::move(s.child);
}

bool GameProcess::stop() {
    Slot &s = slot();
    std::lock_guard lk(s.mu);
    if (!s.child)
        return false;
    // A process that has already ended cannot be stopped: it keeps its own code.
    if (s.child->kill())
        s.stopped = true;
    return true;
}

} // namespace game
