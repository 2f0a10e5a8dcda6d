// The image library is mapped only when a file our own readers decline needs
// it, and a missing library is a plain error for such a file alone. Each case
// runs in a process of its own (a death test re-executes the binary), since
// a library once loaded stays for the process.
#include "rasterio/raster_decode.h"

#include "raster_fixtures.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace kl {
namespace {

constexpr const char* kLibrary = "libvips.so.42";

bool library_mapped()
{
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// Opens, decodes and converts `path`; the error, or "" when its pixels came.
std::string read_image(const std::filesystem::path& path)
{
    auto image = RasterImage::open(path);
    if (!image)
        return image.error().message;
    if (auto decoded = image->decode(); !decoded)
        return decoded.error().message;
    auto rgba = image->take_rgba();
    if (!rgba)
        return rgba.error().message;
    return rgba->data.size() == std::size_t(4) * 9 * 7 ? "" : "wrong size";
}

struct Files {
    testing::ScratchDir dir;
    std::filesystem::path png = dir / "a.png", jpeg = dir / "a.jpg", gif = dir / "a.gif";
    Files()
    {
        for (const auto& path : {png, jpeg, gif})
            testing::magick({"-seed", "3", "-size", "9x7", "plasma:fractal", path.string()});
    }
};

// Reports in the exit status what a child saw: 0 when all held. The child
// made folders of its own as it ran the test up to here, and ends without
// their destructors: they go first.
[[noreturn]] void end_child(const std::string& failure, std::initializer_list<const testing::ScratchDir*> made)
{
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    for (const testing::ScratchDir* dir : made) {
        std::error_code ignored;
        std::filesystem::remove_all(dir->path(), ignored);
    }
    std::_Exit(failure.empty() ? 0 : 1);
}

TEST(LibraryLoading, OwnReadersLeaveItUnmappedUntilAFileNeedsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Files files;
    EXPECT_EXIT(
        {
            std::string failure;
            if (library_mapped())
                failure = "mapped before any file was read";
            for (const auto& path : {files.png, files.jpeg})
                if (const std::string e = read_image(path); failure.empty() && !e.empty())
                    failure = path.string() + ": " + e;
            if (failure.empty() && library_mapped())
                failure = "mapped by a PNG or JPEG";
            if (const std::string e = read_image(files.gif); failure.empty() && !e.empty())
                failure = "GIF: " + e;
            if (failure.empty() && !library_mapped())
                failure = "a GIF was read without it";
            end_child(failure, {&files.dir});
        },
        ::testing::ExitedWithCode(0), "");
}

// Where the loader finds a library of that name without the library's
// functions (another library under its name), a GIF fails with the plain
// sentence and a PNG and a JPEG are read as ever.
TEST(LibraryLoading, AMissingLibraryFailsOnlyTheFilesThatNeedIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Files files;
    testing::ScratchDir impostor;
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::dlopen), &info), 0);
    ASSERT_EQ(::symlink(info.dli_fname, (impostor / kLibrary).c_str()), 0);
    const char* before = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = before ? before : "";
    ::setenv("LD_LIBRARY_PATH", (impostor.path().string() + (kept.empty() ? "" : ":" + kept)).c_str(), 1);
    EXPECT_EXIT(
        {
            std::string failure;
            for (const auto& path : {files.png, files.jpeg})
                if (const std::string e = read_image(path); failure.empty() && !e.empty())
                    failure = path.string() + ": " + e;
            const std::string gif = read_image(files.gif);
            const std::string want = "the image library could not be loaded: ";
            if (failure.empty() && gif.rfind(want, 0) != 0)
                failure = "GIF: \"" + gif + "\"";
            end_child(failure, {&files.dir, &impostor});
        },
        ::testing::ExitedWithCode(0), "");
    if (before)
        ::setenv("LD_LIBRARY_PATH", before, 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
}

} // namespace
} // namespace kl
