#pragma once
// Waits of retries and timers go through here so tests can run them in milliseconds.
#include <chrono>
#include <functional>

namespace util {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

void sleep_for(std::chrono::milliseconds d);
// Replaces the sleeper for the whole process (tests only); an empty function restores it.
void set_sleeper(Sleeper s);

} // namespace util
