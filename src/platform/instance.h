#pragma once
// One running launcher per user: a lock held for the process's life, and an auto-reset
// activation signal that later starts use to wake the running one.
#include <filesystem>

#include "util/result.h"

namespace platform {

namespace fs = std::filesystem;

inline constexpr const char *kInstanceLockFile = "instance.lock";
inline constexpr const char *kActivationFifo = "activate.fifo";

enum class InstanceRole {
    First,          // the lock is ours
    AlreadyRunning, // another process holds it
    Unprotected,    // the lock could not be taken for another reason: run as a first start
};

// The lock file in `dir`, held until the object (normally the process) ends.
class InstanceLock {
  public:
    static InstanceLock acquire(const fs::path &dir);
    InstanceLock(InstanceLock &&other) noexcept;
    InstanceLock &operator=(InstanceLock &&other) noexcept;
    InstanceLock(const InstanceLock &) = delete;
    ~InstanceLock();
    InstanceRole role() const { return role_; }

  private:
    InstanceLock(int fd, InstanceRole role) : fd_(fd), role_(role) {}
    int fd_ = -1;
    InstanceRole role_ = InstanceRole::Unprotected;
};

// The first instance's end of the activation signal (a FIFO of this user in `dir`).
class ActivationEvent {
  public:
    static util::Result<ActivationEvent> create(const fs::path &dir);
    ActivationEvent(ActivationEvent &&other) noexcept;
    ActivationEvent &operator=(ActivationEvent &&other) noexcept;
    ActivationEvent(const ActivationEvent &) = delete;
    ~ActivationEvent();

    // Blocks until signalled, then takes every pending signal (they merge into one). False
    // when the signal can no longer be waited for.
    bool wait();

  private:
    explicit ActivationEvent(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A later start's signal to the running instance; never blocks.
util::Status signal_activation(const fs::path &dir);

} // namespace platform
