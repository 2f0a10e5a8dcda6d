// The error convention: an operation returns its value or an Error carrying a
// complete, plain-language sentence for the user. Callers add context around it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tracer {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}

    // Wraps the sentence as "<before><message><after>", e.g. a PostScript failure
    // becomes "this EPS uses something Kestraline can't read yet (<reason>)".
    [[nodiscard]] Error wrapped(std::string_view before, std::string_view after = {}) const
    {
        std::string text;
        text.reserve(before.size() + message.size() + after.size());
        text.append(before).append(message).append(after);
        return Error(std::move(text));
    }

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// The failure value of a Result: `return fail("the file is empty");`
inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected<Error>(std::move(error));
}

} // namespace tracer

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing
// function, otherwise yields the value (nothing for Result<void>).
#define TRY(expr)                                                                      \
    ({                                                                                 \
        auto&& kl_try_result_ = (expr);                                                \
        if (!kl_try_result_.has_value())                                               \
            return ::std::unexpected<::tracer::Error>(                                 \
                ::std::move(kl_try_result_).error());                                  \
        ::tracer::detail::take_value(::std::move(kl_try_result_));                     \
    })

namespace tracer::detail {
template <typename T>
T take_value(std::expected<T, Error>&& r) { return std::move(r).value(); }
inline void take_value(std::expected<void, Error>&&) {}
} // namespace tracer::detail
