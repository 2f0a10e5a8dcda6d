// The SVG renderer is mapped only when a drawing is first read, and a missing
// renderer is a plain error for drawings alone. Each case runs in a process
// of its own (a death test re-executes the binary), since a library once
// loaded stays for the process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tracer/import/pdf_import.h"

using namespace tracer::import;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLibrary = "librsvg-2.so.2";

const std::string kSquare = "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                            "<rect x='20' y='10' width='50' height='40' fill='#ff0000'/></svg>";

bool library_mapped()
{
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// The drawing's import error, or "" when it came in as one red square.
std::string imported_square()
{
    const auto art = import_svg_bytes(kSquare, "/art/square.svg");
    if (!art)
        return art.error().message;
    return art->objects.size() == 1 ? "" : "not one object";
}

// Reports in the exit status what a child saw: 0 when all held. The child
// ends without destructors, so the folder it was given goes first.
[[noreturn]] void end_child(const std::string& failure, const fs::path& made = {})
{
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    std::error_code ignored;
    if (!made.empty())
        fs::remove_all(made, ignored);
    std::_Exit(failure.empty() ? 0 : 1);
}

TEST(SvgLibrary, MappedOnlyOnceADrawingIsRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failure;
            if (library_mapped())
                failure = "mapped before any drawing was read";
            if (const std::string e = imported_square(); failure.empty() && !e.empty())
                failure = "square: " + e;
            if (failure.empty() && !library_mapped())
                failure = "a drawing was read without it";
            end_child(failure);
        },
        ::testing::ExitedWithCode(0), "");
}

// Where the loader finds another library under the renderer's name, a drawing
// fails with the plain sentence, and nothing else depends on it.
TEST(SvgLibrary, AMissingLibraryFailsTheDrawingPlainly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string pattern = (fs::temp_directory_path() / "kl-svglib-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path impostor = pattern;
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::dlopen), &info), 0);
    ASSERT_EQ(::symlink(info.dli_fname, (impostor / kLibrary).c_str()), 0);
    const char* before = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = before ? before : "";
    ::setenv("LD_LIBRARY_PATH", (impostor.string() + (kept.empty() ? "" : ":" + kept)).c_str(), 1);
    EXPECT_EXIT(
        {
            const std::string e = imported_square();
            const std::string want = "this SVG file can't be read (the SVG library could not be loaded: ";
            end_child(e.rfind(want, 0) == 0 ? "" : "square: \"" + e + "\"", impostor);
        },
        ::testing::ExitedWithCode(0), "");
    if (before)
        ::setenv("LD_LIBRARY_PATH", before, 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
    std::error_code ignored;
    fs::remove_all(impostor, ignored);
}

} // namespace
