#include "fake_helper.h"

#include <cstdlib>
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
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return "printf '%s\\n' " + quoted + "'";
}

} // namespace aipkg::testing
