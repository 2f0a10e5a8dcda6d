// A main-window callback as the registration tests use it: a stand-in installed
// over it that only reports being run, and a raise through the window.
//   KL_CALLBACK(name, arguments...) is the callback on_<name>, raised with the arguments.
#pragma once

#include "main_window/main_window.h"

#include <functional>
#include <string>

namespace kl::testing {

// A value of whatever type a callback returns: its empty value.
struct Empty {
    template <class T>
    operator T() const
    {
        return T{};
    }
};

struct Callback {
    std::string name;
    std::function<void(MainWindow&, std::function<void()>)> stand_in;
    std::function<void(MainWindow&)> raise;
};

} // namespace kl::testing

#define KL_CALLBACK(name, ...)                                                                                         \
    ::kl::testing::Callback                                                                                            \
    {                                                                                                                  \
        #name,                                                                                                         \
            [](::kl::MainWindow& w, std::function<void()> f) {                                                         \
                w.on_##name([f](auto&&...) -> ::kl::testing::Empty {                                                   \
                    f();                                                                                               \
                    return {};                                                                                         \
                });                                                                                                    \
            },                                                                                                         \
            [](::kl::MainWindow& w) { w.invoke_on_##name(__VA_ARGS__); }                                               \
    }
