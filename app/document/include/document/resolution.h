// The resolution an opened raster image is sized by: read from the file's own
// header fields (PNG pHYs and text chunks, JPEG JFIF and Exif, TIFF tags), a few
// bytes at known offsets and never the pixels, then judged: values that do not mean
// a print size (72 ppi defaults, screenshot resolutions, zero, absurd or strongly
// non-square values) give a reason instead.
#pragma once

#include "tracer/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kl {

struct ResolutionUse {
    double x = 0; // pixels per inch
    double y = 0;
    friend bool operator==(const ResolutionUse&, const ResolutionUse&) = default;
};

// Completes "using the standard 96 px per inch because ...".
struct ResolutionReason {
    std::string text;
    friend bool operator==(const ResolutionReason&, const ResolutionReason&) = default;
};

using ResolutionReport = std::variant<ResolutionUse, ResolutionReason>;

// What a PNG's text metadata says about the software that made it.
struct ScreenshotHint {
    enum class Kind { nothing_named, screenshot_tool, other_software };
    Kind kind = Kind::nothing_named;
    std::string name;
    friend bool operator==(const ScreenshotHint&, const ScreenshotHint&) = default;
};

// An open file read at absolute offsets.
class ReadOnlyFile {
public:
    static tracer::Result<ReadOnlyFile> open(const std::filesystem::path& path);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ~ReadOnlyFile();

    // Exactly `count` bytes at `offset`; a file that ends early is an error.
    tracer::Result<std::string> read_at(std::uint64_t offset, std::size_t count) const;
    // Up to `count` bytes from the start, as one read.
    tracer::Result<std::string> read_start(std::size_t count) const;

private:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

tracer::Result<std::string> read_file_at(const ReadOnlyFile& file, std::uint64_t offset, std::size_t count);

struct TiffResolution {
    bool found = false;
    double x = 0;
    double y = 0;
};

// The resolution of the TIFF structure that starts at `base`.
tracer::Result<TiffResolution> read_tiff_resolution(const ReadOnlyFile& file, std::uint64_t base);

ResolutionReport judge_resolution(double x, double y);
ResolutionReport resolution_report(const std::filesystem::path& path);

ScreenshotHint is_screenshot_tool(std::string_view text);

// The reason for a PNG stored at a resolution Windows writes into screenshots.
std::optional<std::string> screen_scaling_note(double x, double y, const ScreenshotHint& hint);

} // namespace kl
