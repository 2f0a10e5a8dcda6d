// One callback of the main window: a slot that holds at most one handler.
//
// Invoking takes the handler out of the slot for the call and puts it back after,
// so a callback raised again from inside its own handler does nothing. A handler
// set into the slot while its handler runs is a broken invariant and stops the
// program. Without a handler a call does nothing and yields the empty result.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace kl {

[[noreturn]] inline void callback_set_while_called()
{
    std::fputs("Callback Handler set while called\n", stderr);
    std::abort();
}

template <class Signature>
class CallbackSlot;

template <class Result, class... Args>
class CallbackSlot<Result(Args...)> {
public:
    using Handler = std::function<Result(Args...)>;

    // Replaces (and drops) the previous handler.
    void set(Handler handler) { handler_ = std::move(handler); }
    bool has_handler() const { return bool(handler_); }

    template <class... CallArgs>
    Result invoke(CallArgs&&... args)
    {
        if (!handler_)
            return Result();
        // The guard puts the handler back even when it throws, so one failing call
        // does not leave the callback dead for the rest of the run.
        struct PutBack {
            CallbackSlot& slot;
            Handler handler;
            ~PutBack()
            {
                if (slot.handler_)
                    callback_set_while_called();
                slot.handler_ = std::move(handler);
            }
        } guard{*this, std::exchange(handler_, nullptr)};
        return guard.handler(std::forward<CallArgs>(args)...);
    }

private:
    Handler handler_;
};

} // namespace kl
