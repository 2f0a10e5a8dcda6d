// Read access to the process environment, behind an interface so that tests can
// give each case its own variables without touching the real environment.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; nullopt when it is not set (an empty value is set).
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The real environment of this process, read on every call.
const Environment& process_environment();

// A fixed set of variables, for tests.
class FixedEnvironment final : public Environment {
public:
    using Variables = std::map<std::string, std::string, std::less<>>;
    FixedEnvironment() = default;
    FixedEnvironment(std::initializer_list<Variables::value_type> variables) : variables_(variables) {}
    static FixedEnvironment of(Variables variables)
    {
        FixedEnvironment env;
        env.variables_ = std::move(variables);
        return env;
    }

    void set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }
    void unset(std::string_view name)
    {
        if (auto it = variables_.find(name); it != variables_.end())
            variables_.erase(it);
    }
    std::optional<std::string> get(std::string_view name) const override
    {
        const auto it = variables_.find(name);
        return it == variables_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

private:
    Variables variables_;
};

} // namespace platform
