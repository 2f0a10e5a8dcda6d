/*
 * Builds the services the handlers run on from Qt timers, the desktop shell, the process launcher
 * and the system clock. make_system_services puts them together around the dialogs its caller
 * supplies. The timers hang from one QObject, so they end with the EventLoopTimers that made them.
 */
#include "handlers/services.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <map>

namespace kl {

namespace {

class EventLoopTimers final : public Timers {
public:
    // Answers false and drops the task when the calling thread has no event dispatcher, since
    // nothing would ever fire the timer.
    bool single_shot(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        if (!QAbstractEventDispatcher::instance(QThread::currentThread()))
            return false;
        // With owner_ as context, a shot still waiting is dropped when this object is destroyed.
        QTimer::singleShot(delay, &owner_, [task = std::move(task)] { task(); });
        return true;
    }

    Id start_repeating(std::chrono::milliseconds period, std::function<void()> task) override
    {
        // Ids count up from 1 and are not reused after stop, so an old id cannot hit a newer
        // timer.
        const Id id = ++last_id_;
        auto* timer = new QTimer(&owner_);
        timer->setInterval(period);
        // A task that stops its own timer must not destroy the function it runs in.
        QObject::connect(timer, &QTimer::timeout, timer, [task = std::move(task)] { task(); });
        timer->start();
        timers_[id] = timer;
        return id;
    }

    // An unknown or already stopped id is ignored. The timer is deleted later because the call may
    // come from its own task.
    void stop(Id id) override
    {
        const auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }

private:
    QObject owner_;
    // Does not own the timers: they are children of owner_.
    std::map<Id, QTimer*> timers_;
    Id last_id_ = 0;
};

} // namespace

std::shared_ptr<Timers> make_event_loop_timers() { return std::make_shared<EventLoopTimers>(); }

HandlerServices make_system_services(std::shared_ptr<FileDialogs> dialogs)
{
    HandlerServices services;
    services.dialogs = std::move(dialogs);
    services.timers = make_event_loop_timers();
    services.shell = std::make_shared<platform::DesktopShell>();
    // The spawning launcher lives for the whole process; the handle only lends it.
    services.launcher = std::shared_ptr<platform::ProcessLauncher>(&platform::spawning_launcher(),
                                                                   [](platform::ProcessLauncher*) {});
    services.local_time = local_time_now;
    return services;
}

std::tm local_time_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, where localtime would share one between threads.
    localtime_r(&now, &local);
    return local;
}

} // namespace kl
