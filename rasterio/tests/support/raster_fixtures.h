// Test helpers for the image readers and the programs above them: a scratch
// folder, ImageMagick runs with argv (no shell), raw bytes for hand-made headers,
// and a PNG chunk builder.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace kl::testing {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kl-document-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a program with arguments and waits; its exit status.
inline int run_program(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ImageMagick's "convert" with the given arguments; fails the test when it fails.
inline void magick(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run_program(argv), 0) << "convert failed: " << argv.back();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string be32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string be16(std::uint16_t v) { return {char(v >> 8), char(v)}; }

inline std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

inline std::string le16(std::uint16_t v) { return {char(v), char(v >> 8)}; }

inline std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string png_chunk(const std::string& type, const std::string& data)
{
    return be32(std::uint32_t(data.size())) + type + data + be32(crc32(type + data));
}

inline const std::string png_signature{"\x89PNG\r\n\x1a\n", 8};

// A PNG header walk fixture: signature, a 1 x 1 IHDR, the given chunks, IEND.
// Only the header fields matter to the resolution walker.
inline std::string png_with(const std::string& chunks)
{
    const std::string ihdr = be32(1) + be32(1) + std::string("\x08\x02\x00\x00\x00", 5);
    return png_signature + png_chunk("IHDR", ihdr) + chunks + png_chunk("IEND", "");
}

inline std::string phys(std::uint32_t x, std::uint32_t y, std::uint8_t unit)
{
    return png_chunk("pHYs", be32(x) + be32(y) + std::string(1, char(unit)));
}

inline std::string text_chunk(const std::string& keyword, const std::string& value)
{
    return png_chunk("tEXt", keyword + std::string(1, '\0') + value);
}

} // namespace kl::testing
