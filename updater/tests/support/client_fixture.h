// Helpers of the update client tests: a scratch folder, files, the environment
// variables of the update source, a signed "latest.json", and a network whose
// pauses are recorded instead of waited.
#pragma once

#include "test_signing.h"
#include "update/update_source.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace update::testing {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("kl-update-client-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void put_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets or clears one variable for the length of a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Bytes that differ from one position to the next, so a misplaced piece shows.
inline std::string patterned_bytes(std::size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

struct RecordedNetwork {
    std::vector<std::chrono::seconds> pauses;
    UpdateNetwork network()
    {
        UpdateNetwork n;
        n.now_seconds = [] { return std::int64_t{1700000000}; };
        n.sleep = [this](std::chrono::seconds s) { pauses.push_back(s); };
        return n;
    }
};

// A "latest.json" text with the given fields; the rest are ordinary.
struct ManifestText {
    std::string schema = "1";
    std::string product = "Tessaval";
    std::string version = "1.2.0";
    std::string file = "kestraline";
    std::string size = "3";
    std::string sha256 = std::string(64, 'a');
    std::string render() const
    {
        return "{\"schema\":" + schema + ",\"product\":\"" + product + "\",\"version\":\"" + version +
               "\",\"released\":\"2026-12-01\",\"file\":\"" + file + "\",\"size\":" + size + ",\"sha256\":\"" + sha256 +
               "\",\"notes\":\"Faster tracing.\"}\n";
    }
};

} // namespace update::testing
