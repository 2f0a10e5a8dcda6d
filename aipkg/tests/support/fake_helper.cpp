/*
 * Writes a shell script into a new temporary folder and points an environment variable at it for
 * as long as the FakeHelper lives. The variable belongs to the whole process, so only one
 * FakeHelper should live at a time. The free functions build the script's output lines and the
 * encoded numbers in them.
 */
#include "fake_helper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace aipkg::testing {

FakeHelper::FakeHelper(const std::string& body)
{
    std::string pattern = (fs::temp_directory_path() / "aipkg-fake-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    folder_ = pattern;
    program_ = folder_ / "helper.sh";
    {
        // The block closes the stream first: the text must be flushed, and Linux refuses to run a
        // file still open for writing.
        std::ofstream out(program_);
        out << "#!/bin/sh\n" << body << "\n";
    }
    fs::permissions(program_, fs::perms::owner_all);
    ::setenv("TESSAVAL_AI_SIDECAR", program_.c_str(), 1);
}

FakeHelper::~FakeHelper()
{
    ::unsetenv("TESSAVAL_AI_SIDECAR");
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string say(const std::string& json)
{
    std::string quoted = "'";
    for (const char c : json) {
        // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return "printf '%s\\n' " + quoted + "'";
}

std::string base64_of(const std::vector<float>& values)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes fill 24 bits, read out as four 6-bit indexes. 3.0f is 00 00 40 40 in memory
        // and gives "AABAQA==".
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= std::uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

} // namespace aipkg::testing
