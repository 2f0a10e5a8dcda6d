// A fresh per-user data folder for one test: LOCALAPPDATA points into a new
// temporary folder, removed again at the end.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace aipkg::testing {

// The variable is process-wide, so tests using this class cannot run side by side in one process.
class PackageHome {
public:
    PackageHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "aipkg-home-XXXXXX").string();
        // mkdtemp replaces the X's in `pattern` with the name it created.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        root_ = pattern;
        ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    }
    ~PackageHome()
    {
        // With an error code a failed removal is ignored; an exception leaving a destructor would
        // end the program.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    PackageHome(const PackageHome&) = delete;
    PackageHome& operator=(const PackageHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Only a path: the folder appears when something such as write_text creates it.
    std::filesystem::path package() const { return root_ / "local" / "Tessaval" / "AI Package"; }

private:
    std::filesystem::path root_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path)
{
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace aipkg::testing
