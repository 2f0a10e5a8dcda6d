// A flag raised at a deadline: a helper thread sleeps until the deadline, or
// until another flag it watches is set, and then sets the flag. Long work reads
// the flag with a plain atomic load at every step, so it ends within one step of
// its time limit however slow the steps are, without reading the clock each time.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tracer {

class Watchdog {
public:
    // Sets `flag` once `deadline` has passed or `watched` (when given) is set;
    // the watched flag is looked at every 50 ms. Nothing is set once the watchdog
    // is gone.
    Watchdog(std::atomic<bool>& flag, std::chrono::steady_clock::time_point deadline,
             const std::atomic<bool>* watched = nullptr)
        : thread_([this, &flag, deadline, watched](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              for (;;) {
                  const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
                  wake_.wait_until(lock, stop, next, [] { return false; });
                  if (stop.stop_requested())
                      return;
                  if (std::chrono::steady_clock::now() >= deadline || (watched && watched->load())) {
                      flag = true;
                      return;
                  }
              }
          })
    {
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_; // last: joined before the members it uses go
};

} // namespace tracer
