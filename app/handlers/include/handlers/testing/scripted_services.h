// Scripted stand-ins of the handler services for tests: dialogs that answer from a
// queue (and run a hook while "open", as a nested event loop would run the pump),
// timers on a manual clock, and a shell and a launcher that record their calls.
#pragma once

#include "app/app_state.h"
#include "handlers/services.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kl::testing {

// A monotonic clock that moves only when told.
class ManualClock {
public:
    MonotonicTime now() const { return *now_; }
    void advance(std::chrono::milliseconds by) { *now_ += by; }
    // A callable reading this clock, for DocumentContext::clock.
    std::function<MonotonicTime()> reader() const
    {
        return [now = now_] { return *now; };
    }

private:
    std::shared_ptr<MonotonicTime> now_ = std::make_shared<MonotonicTime>(std::chrono::steady_clock::now());
};

class ScriptedDialogs final : public FileDialogs {
public:
    enum class Kind { open_file, save_file, choose_folder };
    struct Shown {
        Kind kind;
        FileDialogRequest request;
    };

    // The next dialog's answer; an empty answer (or none queued) is a cancel.
    void answer(std::optional<std::filesystem::path> path) { answers_.push_back(std::move(path)); }

    const std::vector<Shown>& shown() const { return shown_; }
    // Runs while each dialog is open, before it answers.
    std::function<void()> while_open;

    std::optional<std::filesystem::path> open_file(const FileDialogRequest& r) override { return show(Kind::open_file, r); }
    std::optional<std::filesystem::path> save_file(const FileDialogRequest& r) override { return show(Kind::save_file, r); }
    std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& r) override
    {
        return show(Kind::choose_folder, r);
    }

private:
    std::optional<std::filesystem::path> show(Kind kind, const FileDialogRequest& request)
    {
        shown_.push_back({kind, request});
        if (while_open)
            while_open();
        if (answers_.empty())
            return std::nullopt;
        auto next = std::move(answers_.front());
        answers_.pop_front();
        return next;
    }

    std::deque<std::optional<std::filesystem::path>> answers_;
    std::vector<Shown> shown_;
};

// Timers that fire only when the clock is advanced through advance().
class ManualTimers final : public Timers {
public:
    explicit ManualTimers(ManualClock clock) : clock_(std::move(clock)) {}

    // False makes single_shot behave as on a thread without an event loop.
    bool has_event_loop = true;

    bool single_shot(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        if (!has_event_loop)
            return false;
        add(delay, std::chrono::milliseconds(0), std::move(task));
        return true;
    }

    Id start_repeating(std::chrono::milliseconds period, std::function<void()> task) override
    {
        return add(period, period, std::move(task));
    }

    void stop(Id id) override { entries_.erase(id); }

    // Moves the clock forward, running every timer that falls due on the way, in the
    // order of their due times (a zero-delay single shot runs on the first call).
    void advance(std::chrono::milliseconds by)
    {
        const MonotonicTime end = clock_.now() + by;
        while (auto next = next_due(end)) {
            if (next->second.due > clock_.now())
                clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(next->second.due - clock_.now()));
            Entry entry = next->second;
            const Id id = next->first;
            if (entry.period.count() > 0)
                entries_[id].due = entry.due + entry.period;
            else
                entries_.erase(id);
            entry.task();
        }
        if (end > clock_.now())
            clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_.now()));
    }

    std::size_t pending() const { return entries_.size(); }
    bool running(Id id) const { return entries_.contains(id); }
    // The period of a running repeating timer, zero for a single shot or an unknown id.
    std::chrono::milliseconds period(Id id) const
    {
        const auto it = entries_.find(id);
        return it == entries_.end() ? std::chrono::milliseconds(0) : it->second.period;
    }

private:
    struct Entry {
        MonotonicTime due;
        std::chrono::milliseconds period;
        std::function<void()> task;
    };

    Id add(std::chrono::milliseconds delay, std::chrono::milliseconds period, std::function<void()> task)
    {
        const Id id = ++last_id_;
        entries_[id] = Entry{clock_.now() + delay, period, std::move(task)};
        return id;
    }

    std::optional<std::pair<Id, Entry>> next_due(MonotonicTime end) const
    {
        std::optional<std::pair<Id, Entry>> best;
        for (const auto& [id, entry] : entries_)
            if (entry.due <= end && (!best || entry.due < best->second.due))
                best = std::pair{id, entry};
        return best;
    }

    ManualClock clock_;
    std::map<Id, Entry> entries_;
    Id last_id_ = 0;
};

class RecordingShell final : public platform::SystemShell {
public:
    std::vector<std::filesystem::path> opened;
    std::vector<std::filesystem::path> revealed;
    std::optional<std::string> failure; // every call fails with this text when set

    std::expected<void, std::string> open(const std::filesystem::path& path) override
    {
        opened.push_back(path);
        return result();
    }
    std::expected<void, std::string> reveal(const std::filesystem::path& file) override
    {
        revealed.push_back(file);
        return result();
    }

private:
    std::expected<void, std::string> result() const
    {
        if (failure)
            return std::unexpected(*failure);
        return {};
    }
};

class RecordingLauncher final : public platform::ProcessLauncher {
public:
    std::vector<std::vector<std::vector<std::string>>> started;
    std::optional<std::string> failure;

    std::expected<void, std::string> start(std::vector<std::vector<std::string>> commands) override
    {
        started.push_back(std::move(commands));
        if (failure)
            return std::unexpected(*failure);
        return {};
    }
};

} // namespace kl::testing
