#pragma once
// Work started on a thread of its own and taken back later. When no thread can be started the
// work runs at once on the caller, so a busy machine gives a slower list, never a missing one.
// No exception leaves the thread: it becomes the value that `failed` makes of its text.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace sources {

// The work's value, or what `failed` makes of the text of an exception it threw.
template <typename T>
T run_guarded(const std::function<T()> &work,
              const std::function<T(const std::string &)> &failed) noexcept {
    try {
        return work();
    } catch (const std::exception &e) {
        return failed(e.what());
    } catch (...) {
        return failed("неизвестная ошибка");
    }
}

template <typename T> class SideBySide {
  public:
    SideBySide(std::function<T()> work, std::function<T(const std::string &)> failed)
        : work_(std::move(work)), failed_(std::move(failed)) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            run();
        }
    }
    ~SideBySide() {
        if (thread_.joinable())
            thread_.join();
    }
    SideBySide(const SideBySide &) = delete;
    SideBySide &operator=(const SideBySide &) = delete;

    // Waits for the work and answers its value (once).
    T take() {
        if (thread_.joinable())
            thread_.join();
        return std::move(*value_);
    }

  private:
    void run() noexcept { value_ = run_guarded(work_, failed_); }

    std::function<T()> work_;
    std::function<T(const std::string &)> failed_;
    std::optional<T> value_;
    std::thread thread_;
};

} // namespace sources
