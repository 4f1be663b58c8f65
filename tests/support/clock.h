#pragma once
// Makes util::sleep_for record the requested waits and return at once (well, after 1 ms).
#include <chrono>
#include <mutex>
#include <vector>

#include "util/clock.h"

namespace testkit {

class FastSleeper {
  public:
    FastSleeper();
    ~FastSleeper();
    std::vector<std::chrono::milliseconds> waits() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::chrono::milliseconds> waits_;
};

} // namespace testkit
