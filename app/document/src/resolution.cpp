// The header walkers read with exact-length reads at absolute offsets, so a
// length field that points past the end of the file fails the read instead of
// reading beyond it; the PNG and JPEG walks take such a failure as the end of
// the file and judge what they found.
#include "document/resolution.h"

#include "app/utf8.h"
#include "document/texts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

namespace kl {
namespace {

std::string system_error_text(int code)
{
    return std::strerror(code);
}

// Each byte goes through uint8_t before it is widened, because a plain char of 0x80 or more may be
// negative and would set every higher bit of the sum. The caller must make sure that at + 3 lies
// inside the view, since operator[] does no bounds check.
std::uint32_t be32(std::string_view b, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16)
           | (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

std::uint16_t be16(std::string_view b, std::size_t at)
{
    return std::uint16_t((std::uint8_t(b[at]) << 8) | std::uint8_t(b[at + 1]));
}

// Reads numbers in the order a TIFF header announces. PNG and JPEG headers are big-endian
// throughout, so their walkers call be16 and be32 directly.
struct ByteOrder {
    bool little = true;
    std::uint16_t u16(std::string_view b, std::size_t at) const
    {
        if (!little)
            return be16(b, at);
        return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
    }
    std::uint32_t u32(std::string_view b, std::size_t at) const
    {
        if (!little)
            return be32(b, at);
        return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8)
               | (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
    }
};

std::string trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool is_use(const ResolutionReport& r) { return std::holds_alternative<ResolutionUse>(r); }

ResolutionReport reason(std::string text) { return ResolutionReason{std::move(text)}; }

const char* const no_resolution_saved = "the file has no resolution saved";

// The value test of one axis: the 72 default, then the print range, then rounding.
std::variant<double, std::string> judge_axis(double v)
{
    // The test is strict: 71.6 and 72.4 count as the default, while 72.5 is exactly 0.5 away and
    // goes on to the range test.
    if (std::abs(v - 72) < 0.5)
        return std::string("the file says 72 ppi, which cameras, phones and web tools write by default; by design that "
                           "is not treated as a print size");
    // Both ends of the range are accepted. Written as a negated "inside" test, it also turns away
    // NaN, for which every comparison is false.
    if (!(v >= 50 && v <= 2400))
        return fixed_text(v, 1) + " ppi is outside the print range (50 to 2400)";
    // Snaps values that are only off through unit conversion: 299.9994 becomes 300, as the gap of
    // 0.0006 is under the tolerance of 0.3. A value such as 250.4 is kept, because 0.4 is more
    // than 0.25. The exact comparisons in screen_scaling_note depend on this step.
    const double r = std::round(v);
    return std::abs(v - r) <= 0.001 * r ? r : v;
}

// Keeps the strongest hint whatever order the chunks come in. A screenshot tool replaces whatever
// is held; other software is stored only while nothing has been named, so it can't displace a tool
// found earlier.
void note_hint(ScreenshotHint& held, ScreenshotHint found)
{
    if (found.kind == ScreenshotHint::Kind::screenshot_tool)
        held = std::move(found);
    else if (held.kind == ScreenshotHint::Kind::nothing_named)
        held = std::move(found);
}

// A Software or XMP value of a PNG text chunk.
void read_text_value(std::string_view keyword, std::string_view raw, ScreenshotHint& hint)
{
    const std::string value = utf8_lossy(raw);
    if (keyword == "Software") {
        // A blank value must not count as named software, since that would switch off the
        // screenshot note for files with nothing named.
        if (!trim(value).empty())
            note_hint(hint, is_screenshot_tool(value));
    } else if (keyword == "XML:com.adobe.xmp") {
        // Looks only at the text between the first two mentions of the word, normally the opening
        // and closing tag, or up to the end if there is just one. The match on "Screenshot" is
        // case-sensitive, and a hit makes the CreatorTool search unnecessary.
        if (const auto at = value.find("UserComment"); at != std::string::npos) {
            const auto from = at + std::strlen("UserComment");
            const auto next = value.find("UserComment", from);
            const std::string_view comment = std::string_view(value).substr(from, next == std::string::npos ? std::string::npos : next - from);
            if (comment.find("Screenshot") != std::string_view::npos) {
                note_hint(hint, {ScreenshotHint::Kind::screenshot_tool, "macOS"});
                return;
            }
        }
        // Handles both XMP spellings without an XML parser. For CreatorTool="Foo 1" and for
        // <xmp:CreatorTool>Foo 1</xmp:CreatorTool> the separators after the name are skipped and
        // the value ends at the next quote or "<", which gives Foo 1 each time.
        if (const auto at = value.find("CreatorTool"); at != std::string::npos) {
            std::string_view rest = std::string_view(value).substr(at + std::strlen("CreatorTool"));
            const auto skip = rest.find_first_not_of(" \t\r\n\f\v\"'=>");
            rest = skip == std::string_view::npos ? std::string_view{} : rest.substr(skip);
            rest = rest.substr(0, rest.find_first_of("\"'<"));
            if (!trim(rest).empty())
                note_hint(hint, is_screenshot_tool(rest));
        }
    }
}

void read_text_chunk(std::string_view type, std::string_view data, ScreenshotHint& hint)
{
    // Keyword and text are split by the first zero byte; a chunk without one gives no hint.
    const auto zero = data.find('\0');
    if (zero == std::string_view::npos)
        return;
    const std::string_view keyword = data.substr(0, zero);
    std::string_view rest = data.substr(zero + 1);
    if (type == "iTXt") {
        // Compression flag (must be 0), method, then language tag and translated keyword.
        if (rest.size() < 2 || rest[0] != '\0')
            return;
        rest.remove_prefix(2);
        // Both fields end in a zero byte and may be empty, so two terminators have to be passed
        // before the text starts. If either is missing, the chunk is ignored.
        for (int field = 0; field < 2; ++field) {
            const auto end = rest.find('\0');
            if (end == std::string_view::npos)
                return;
            rest.remove_prefix(end + 1);
        }
    }
    read_text_value(keyword, rest, hint);
}

// Walks the chunks up to IEND and collects the stored density and the software hint separately.
// They are combined only after the loop, because a text chunk may come before or after pHYs.
ResolutionReport png_report(const ReadOnlyFile& file)
{
    std::uint64_t offset = 8;
    std::optional<std::pair<double, double>> stored;
    bool phys_seen = false;
    ScreenshotHint hint;
    // The cap bounds the work on a file made of countless tiny chunks.
    for (int chunk = 0; chunk < 100000; ++chunk) {
        const auto header = read_file_at(file, offset, 8);
        if (!header)
            break;
        const std::uint32_t length = be32(*header, 0);
        const std::string_view type = std::string_view(*header).substr(4, 4);
        if (type == "IEND")
            break;
        // Only the first pHYs chunk of the right size counts; later ones are passed over even if
        // the first had no usable unit.
        if (type == "pHYs" && length == 9 && !phys_seen) {
            phys_seen = true;
            const auto body = read_file_at(file, offset + 8, 9);
            if (!body)
                return reason(body.error().message);
            // Unit 1 means pixels per metre, and an inch is 0.0254 m: 11811 gives 299.9994 ppi,
            // which judge_axis rounds to 300. With any other unit the numbers describe just the
            // pixel shape, so nothing is stored.
            if (std::uint8_t((*body)[8]) == 1)
                stored = std::pair{be32(*body, 0) * 0.0254, be32(*body, 4) * 0.0254};
        } else if ((type == "tEXt" || type == "iTXt") && length <= 1048576
                   && hint.kind != ScreenshotHint::Kind::screenshot_tool) {
            // The hint is optional, so a failed read is dropped here and the walk goes on. The
            // conditions above keep the buffer to 1 MiB and stop reading text once a screenshot
            // tool is known.
            if (const auto body = read_file_at(file, offset + 8, length))
                read_text_chunk(type, *body, hint);
        }
        // The 12 extra bytes are the length, type and checksum fields, which the length itself
        // leaves out. A first chunk with 13 data bytes moves the offset from 8 to 33. The sum is
        // done in 64 bits so that a length near 4 GiB can't wrap round.
        offset += std::uint64_t(length) + 12;
    }
    if (!stored)
        return reason(no_resolution_saved);
    auto judged = judge_resolution(stored->first, stored->second);
    if (!is_use(judged))
        return judged;
    const auto use = std::get<ResolutionUse>(judged);
    // Takes the judged values, not the stored ones: 5669 pixels per metre is 143.9926 ppi and
    // matches the 144 entry only after rounding.
    if (auto note = screen_scaling_note(use.x, use.y, hint))
        return reason(std::move(*note));
    return judged;
}

// A usable JFIF density wins at once. Otherwise the Exif block is tried after the walk, and an
// unusable JFIF density is kept so that its reason can still be reported.
ResolutionReport jpeg_report(const ReadOnlyFile& file)
{
    // Skips the two-byte start-of-image marker.
    std::uint64_t offset = 2;
    std::optional<std::pair<double, double>> fallback;
    std::optional<std::uint64_t> exif;
    for (int segment = 0; segment < 64; ++segment) {
        const auto header = read_file_at(file, offset, 4);
        if (!header || std::uint8_t((*header)[0]) != 0xFF)
            break;
        const std::uint8_t marker = std::uint8_t((*header)[1]);
        const std::uint16_t length = be16(*header, 2);
        // Stops at the start of scan or at a frame header, so only metadata ahead of the frame is
        // considered. C4, C8 and CC lie in the same range but are not frame headers and are
        // stepped over. A length below 2 is impossible, because the field counts its own two
        // bytes.
        if (marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            || length < 2)
            break;
        if (marker == 0xE0 && length > 15) {
            // Twelve bytes cover the identifier (5), version (2), unit (1) and the two densities
            // (2 each). Unit 0 gives just an aspect ratio and is ignored.
            const auto body = read_file_at(file, offset + 4, 12);
            if (!body)
                return reason(body.error().message);
            if (body->compare(0, 5, std::string_view("JFIF\0", 5)) == 0) {
                const std::uint8_t unit = std::uint8_t((*body)[7]);
                double x = be16(*body, 8), y = be16(*body, 10);
                if (unit == 1 || unit == 2) {
                    // Dots per centimetre become dots per inch: 118 gives 299.72, which judge_axis
                    // rounds to 300.
                    if (unit == 2) {
                        x *= 2.54;
                        y *= 2.54;
                    }
                    auto judged = judge_resolution(x, y);
                    if (is_use(judged))
                        return judged;
                    fallback = std::pair{x, y};
                }
            }
        } else if (marker == 0xE1 && length > 15 && !exif) {
            const auto body = read_file_at(file, offset + 4, 6);
            if (!body)
                return reason(body.error().message);
            // APP1 also carries XMP, so the identifier is checked, and exif stays empty until a
            // segment really holds Exif. The TIFF header follows the marker (2), the length (2)
            // and the six-byte identifier, hence offset + 10.
            if (body->compare(0, 5, std::string_view("Exif\0", 5)) == 0)
                exif = offset + 10;
        }
        // The length includes its own field but not the two marker bytes.
        offset += std::uint64_t(length) + 2;
    }
    if (exif) {
        const auto tiff = read_tiff_resolution(file, *exif);
        if (!tiff)
            return reason(tiff.error().message);
        if (tiff->found) {
            auto judged = judge_resolution(tiff->x, tiff->y);
            // If neither source is usable, the reason given is the one for the JFIF density.
            if (!is_use(judged) && fallback)
                return judge_resolution(fallback->first, fallback->second);
            return judged;
        }
    }
    if (fallback)
        return judge_resolution(fallback->first, fallback->second);
    return reason(no_resolution_saved);
}

} // namespace

tracer::Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return tracer::fail(system_error_text(errno));
    return ReadOnlyFile(fd);
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns exactly count bytes or an error, never a short string, so callers can index the result
// without checking its size. pread takes its own offset and leaves the file position alone, which
// keeps reads independent of each other. A count of 0 gives an empty string without touching the
// file.
tracer::Result<std::string> ReadOnlyFile::read_at(std::uint64_t offset, std::size_t count) const
{
    // Subtracts from the limit instead of adding to the offset, so the test itself can't overflow
    // for a huge offset.
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max()) - count)
        return tracer::fail(system_error_text(EINVAL));
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out.data() + done, count - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tracer::fail(system_error_text(errno));
        }
        if (n == 0)
            return tracer::fail("unexpected end of file");
        // pread may return fewer bytes than asked for, so the loop continues behind what has
        // already arrived.
        done += std::size_t(n);
    }
    return out;
}

// Unlike read_at, this accepts a short file and returns what is there, so the caller must check
// the size before comparing signatures.
tracer::Result<std::string> ReadOnlyFile::read_start(std::size_t count) const
{
    std::string out(count, '\0');
    ssize_t n;
    do
        n = ::pread(fd_, out.data(), count, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return tracer::fail(system_error_text(errno));
    out.resize(std::size_t(n));
    return out;
}

tracer::Result<std::string> read_file_at(const ReadOnlyFile& file, std::uint64_t offset, std::size_t count)
{
    return file.read_at(offset, count);
}

// Offsets inside TIFF data count from its own header, so each is added to base: 0 for a TIFF file,
// the place after the Exif identifier for a JPEG. A failed read is an error, while an unknown
// header or missing tags give an empty result.
tracer::Result<TiffResolution> read_tiff_resolution(const ReadOnlyFile& file, std::uint64_t base)
{
    const std::string head = TRY(read_file_at(file, base, 8));
    ByteOrder order;
    if (head.compare(0, 4, std::string_view("II\x2a\0", 4)) == 0)
        order.little = true;
    else if (head.compare(0, 4, std::string_view("MM\0\x2a", 4)) == 0)
        order.little = false;
    else
        return TiffResolution{};
    const std::uint64_t ifd = base + order.u32(head, 4);
    const std::string count_bytes = TRY(read_file_at(file, ifd, 2));
    // Limits the directory to 512 entries of 12 bytes, so at most 6144 bytes are read.
    const std::size_t count = std::min<std::size_t>(order.u16(count_bytes, 0), 512);
    const std::string entries = TRY(read_file_at(file, ifd + 2, count * 12));
    // TIFF takes inches when the unit tag is absent.
    std::uint16_t unit = 2;
    std::optional<double> x, y;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * 12;
        const std::uint16_t tag = order.u16(entries, at);
        const std::uint16_t type = order.u16(entries, at + 2);
        if (type == 3 && tag == 296) {
            // A 16-bit value sits in the first two bytes of the four-byte value field in either
            // byte order.
            unit = order.u16(entries, at + 8);
        } else if (type == 5 && (tag == 282 || tag == 283)) {
            // A rational takes eight bytes and doesn't fit in the entry, which therefore holds its
            // offset.
            const std::string rational = TRY(read_file_at(file, base + order.u32(entries, at + 8), 8));
            const std::uint32_t num = order.u32(rational, 0), den = order.u32(rational, 4);
            // A zero denominator becomes 0, which judge_resolution then reports as invalid.
            const double value = den == 0 ? 0.0 : double(num) / double(den);
            (tag == 282 ? x : y) = value;
        }
    }
    // Only 2 (inch) and 3 (centimetre) give a physical size.
    if (unit != 2 && unit != 3)
        return TiffResolution{};
    if (!x || !y)
        return TiffResolution{};
    const double factor = unit == 3 ? 2.54 : 1.0;
    return TiffResolution{true, *x * factor, *y * factor};
}

ResolutionReport judge_resolution(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y) || y <= 0 || x <= 0)
        return reason("the saved resolution is zero or invalid");
    // Axes within 1 % of each other count as square pixels and share one value: 300 and 302 differ
    // by 2, less than 3.02, and become 301 on both axes.
    if (std::abs(x - y) <= 0.01 * std::max(x, y)) {
        auto v = judge_axis((x + y) / 2);
        if (auto* text = std::get_if<std::string>(&v))
            return reason(std::move(*text));
        return ResolutionUse{std::get<double>(v), std::get<double>(v)};
    }
    // A ratio of exactly 4 still passes; 600 by 100 does not.
    if (std::max(x, y) / std::min(x, y) > 4)
        return reason("the saved pixel shape is unusual (" + fixed_text(x, 1) + " × " + fixed_text(y, 1) + " ppi)");
    // With unequal axes each must pass by itself, so 72 by 144 is refused for its x value.
    auto vx = judge_axis(x);
    if (auto* text = std::get_if<std::string>(&vx))
        return reason(std::move(*text));
    auto vy = judge_axis(y);
    if (auto* text = std::get_if<std::string>(&vy))
        return reason(std::move(*text));
    return ResolutionUse{std::get<double>(vx), std::get<double>(vy)};
}

// Chooses the reader by the leading bytes, not by the file extension. Each failure comes back as a
// reason text, so callers have one kind of result to handle.
ResolutionReport resolution_report(const std::filesystem::path& path)
{
    auto file = ReadOnlyFile::open(path);
    if (!file)
        return reason(file.error().message);
    const auto head = file->read_start(8);
    if (!head)
        return reason(head.error().message);
    const std::string_view b = *head;
    if (b.size() >= 8 && b == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return png_report(*file);
    if (b.size() >= 2 && std::uint8_t(b[0]) == 0xFF && std::uint8_t(b[1]) == 0xD8)
        return jpeg_report(*file);
    // The explicit lengths are needed because these signatures contain a zero byte, which would
    // end an ordinary C string early.
    if (b.size() >= 4 && (b.substr(0, 4) == std::string_view("II\x2a\0", 4) || b.substr(0, 4) == std::string_view("MM\0\x2a", 4))) {
        const auto tiff = read_tiff_resolution(*file, 0);
        if (!tiff)
            return reason(tiff.error().message);
        if (!tiff->found)
            return reason(no_resolution_saved);
        return judge_resolution(tiff->x, tiff->y);
    }
    return reason("this file format has no resolution");
}

ScreenshotHint is_screenshot_tool(std::string_view text)
{
    std::string lower(text);
    // Lowers ASCII letters only, independent of the locale, so the entries in the list below must
    // be lower case. The name returned keeps its original spelling.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    static constexpr std::string_view tools[] = {"screenshot", "snipping",  "snip & sketch", "greenshot",  "sharex",
                                                 "lightshot",  "snagit",    "spectacle",     "flameshot", "screencapture"};
    const bool hit = std::any_of(std::begin(tools), std::end(tools),
                                 [&](std::string_view t) { return lower.find(t) != std::string::npos; });
    return {hit ? ScreenshotHint::Kind::screenshot_tool : ScreenshotHint::Kind::other_software, trim(text)};
}

std::optional<std::string> screen_scaling_note(double x, double y, const ScreenshotHint& hint)
{
    // Windows counts 96 ppi as 100 %, so 125 % gives 120 and 150 % gives 144.
    static constexpr std::pair<double, int> scalings[] = {{120, 125}, {144, 150}, {168, 175}, {192, 200}};
    for (const auto& [value, percent] : scalings) {
        if (x != value || y != value)
            continue;
        switch (hint.kind) {
        case ScreenshotHint::Kind::nothing_named:
            return "the file says " + fixed_text(x, 0) + " ppi, the value Windows saves screenshots with at "
                   + std::to_string(percent) + " % display scaling; by design that is not treated as a print size";
        case ScreenshotHint::Kind::screenshot_tool:
            return "the file says " + fixed_text(x, 0) + " ppi and is marked as a screenshot (" + hint.name
                   + "); a screen resolution is by design not treated as a print size";
        // Software that is named and isn't a screenshot tool suggests a deliberate value, so the
        // resolution stands.
        case ScreenshotHint::Kind::other_software:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace kl
