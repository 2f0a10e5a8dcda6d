/*
 * Works out per-user folders from the variables of the Environment passed in, asking the password
 * database when HOME is unset or empty. The data and profile lookups end in home_dir, so its
 * fallbacks apply to them too. Paths are only computed here; no folder is created or checked.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// A variable that is set to an absolute path; XDG says relative values are ignored.
std::optional<std::filesystem::path> absolute_variable(const Environment& env, std::string_view name)
{
    const auto value = env.get(name);
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace

std::filesystem::path home_dir(const Environment& env)
{
    if (const auto home = env.get("HOME"); home && !home->empty())
        return *home;
    // getpwuid_r with a buffer of its own: no shared static storage.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to report, hence the fixed size. The strings in
    // entry point into this buffer, so it must outlive the path built from pw_dir.
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found left null, so the return code alone is not
    // enough.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return ".";
}

std::filesystem::path app_data_root(const Environment& env, std::string_view variable)
{
    if (const auto named = env.get(variable); named && !named->empty())
        return *named;
    // Any other name takes the config branch: with only HOME=/home/a, LOCALAPPDATA gives
    // /home/a/.local/share and APPDATA gives /home/a/.config.
    if (variable == "LOCALAPPDATA") {
        if (auto data = absolute_variable(env, "XDG_DATA_HOME"))
            return *data;
        return home_dir(env) / ".local" / "share";
    }
    if (auto config = absolute_variable(env, "XDG_CONFIG_HOME"))
        return *config;
    return home_dir(env) / ".config";
}

std::filesystem::path user_profile_dir(const Environment& env)
{
    if (const auto profile = env.get("USERPROFILE"); profile && !profile->empty())
        return *profile;
    return home_dir(env);
}

std::filesystem::path temp_dir(const Environment& env)
{
    if (const auto tmp = env.get("TMPDIR"); tmp && !tmp->empty())
        return *tmp;
    return "/tmp";
}

} // namespace platform
