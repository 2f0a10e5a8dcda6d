#include "app/program_folders.h"

#include "app/utf8.h"
#include "platform/folders.h"

namespace kl {

std::filesystem::path app_data_dir(std::string_view variable, const platform::Environment& env)
{
    return platform::app_data_root(env, variable) / "Tessaval";
}

std::filesystem::path default_output_dir(const platform::Environment& env)
{
    const auto profile = env.get("USERPROFILE") ? std::optional(platform::user_profile_dir(env))
                         : env.get("HOME")      ? std::optional(platform::home_dir(env))
                                                : std::nullopt;
    if (!profile || profile->empty())
        return "Kestraline";
    return *profile / "Pictures" / "Kestraline";
}

std::string folder_display_name(const std::optional<std::filesystem::path>& folder)
{
    if (!folder)
        return {};
    std::string text = folder->native();
    std::string trimmed = text;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || trimmed == "/")
        return utf8_lossy(text);
    return utf8_lossy(last);
}

} // namespace kl
