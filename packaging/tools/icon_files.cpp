// Writes the program's icon for the desktop's icon theme: the window's own
// drawing as "scalable/kestraline.svg" and rendered as "NxN/kestraline.png" for
// each size given, so that the menu shows the same picture as the window.
//
//   icon_files OUTPUT_FOLDER SIZE...
#include "document/preview_render.h"
#include "startup.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Gives back 1 so that main can report and exit in one return statement.
int fail(const std::string& text)
{
    std::fprintf(stderr, "icon_files: %s\n", text.c_str());
    return 1;
}

bool write_file(const fs::path& path, std::string_view bytes)
{
    // A folder error is kept in ec and counted in the result at the end, after the write has been
    // tried.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a write that fails only then, as on a full disk,
    // still shows in good().
    out.close();
    return !ec && out.good();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return fail("usage: icon_files OUTPUT_FOLDER SIZE...");
    const fs::path out = argv[1];
    const std::string_view svg = kl::window_icon_svg();
    // The drawing is parsed before anything is written, so one that doesn't read leaves no output.
    const auto tree = kl::parse_svg(svg);
    if (!tree)
        return fail("the icon's drawing doesn't read: " + tree.error().message);
    if (!write_file(out / "scalable" / "kestraline.svg", svg))
        return fail("can't write " + (out / "scalable" / "kestraline.svg").string());
    // Sizes are handled in turn, so when a later one fails the files written before it stay.
    for (int i = 2; i < argc; ++i) {
        const std::string_view text = argv[i];
        std::uint32_t size = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
        // The whole argument must be a positive number: "48" passes, "48px" stops short of its
        // end, "0" is refused, and a number too large for 32 bits sets ec.
        if (ec != std::errc() || end != text.data() + text.size() || size == 0)
            return fail("not a size: " + std::string(text));
        const auto png = kl::render_export_raster(**tree, size);
        if (!png)
            return fail("the icon doesn't render at " + std::string(text) + " px: " + png.error().message);
        const fs::path file = out / (std::string(text) + "x" + std::string(text)) / "kestraline.png";
        if (!write_file(file, *png))
            return fail("can't write " + file.string());
    }
    return 0;
}
