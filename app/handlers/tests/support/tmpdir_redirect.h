// TMPDIR pointed at a scratch folder for one test, for the handlers that write
// there (the sample image); restore() puts back the old value, or its absence,
// and removes the folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kl::testing {

class TmpdirRedirect {
public:
    void point_at(const std::filesystem::path& folder)
    {
        if (const char* tmp = std::getenv("TMPDIR"))
            old_ = tmp;
        folder_ = folder;
        std::filesystem::create_directories(folder_);
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }

    void restore()
    {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::filesystem::remove_all(folder_);
    }

private:
    std::filesystem::path folder_;
    std::optional<std::string> old_;
};

} // namespace kl::testing
