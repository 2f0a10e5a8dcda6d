/*
 * Gives up shared references on one background thread, so that a costly last release does not hold
 * up the caller. Callers queue values under a mutex; the thread takes the whole queue at once and
 * drops it. The first non-null value starts the thread, and static destruction joins it.
 */
#include "rasterio/release_later.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kl {
namespace {

class Releaser {
public:
    Releaser()
    {
        // Without a thread, values are released on the caller's own.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
        }
    }
    ~Releaser()
    {
        {
            const std::lock_guard lock(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

    void add(std::shared_ptr<const void> value)
    {
        if (!thread_.joinable())
            return; // dropped here, at once
        {
            const std::lock_guard lock(lock_);
            queue_.push_back(std::move(value));
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::vector<std::shared_ptr<const void>> batch;
            {
                std::unique_lock lock(lock_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                // Tests the queue, not stopping_, so values still queued at shutdown are released
                // before the thread ends.
                if (queue_.empty())
                    return;
                batch.swap(queue_);
            }
            // Runs unlocked, so a destructor may itself call release_later.
            batch.clear();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<const void>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

void release_later(std::shared_ptr<const void> value)
{
    if (!value)
        return;
    static Releaser releaser;
    releaser.add(std::move(value));
}

} // namespace kl
