#include "fax_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace tracer::import {

namespace {

// The data wrapped as a one-strip TIFF file held in memory, read back by the
// TIFF library's fax decoder.
struct MemoryFile {
    std::string bytes;
    toff_t at = 0;
};

tsize_t read_proc(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->at >= file->bytes.size() || size <= 0)
        return 0;
    auto n = std::min<std::size_t>(static_cast<std::size_t>(size), file->bytes.size() - file->at);
    std::memcpy(buffer, file->bytes.data() + file->at, n);
    file->at += n;
    return static_cast<tsize_t>(n);
}

tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return 0; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    file->at = base + offset;
    return file->at;
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }

int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

long long parameter(QPDFObjectHandle parameters, const char* key, long long fallback)
{
    if (!parameters.isDictionary())
        return fallback;
    QPDFObjectHandle v = parameters.getKey(key);
    if (!v.isNumber() || !std::isfinite(v.getNumericValue()))
        return fallback;
    return static_cast<long long>(v.getNumericValue());
}

bool flag(QPDFObjectHandle parameters, const char* key)
{
    if (!parameters.isDictionary())
        return false;
    QPDFObjectHandle v = parameters.getKey(key);
    return v.isBool() && v.getBoolValue();
}

} // namespace

Result<std::string> decode_fax(std::string_view data, QPDFObjectHandle parameters, int width, int height,
                               std::size_t max_bytes)
{
    const long long k = parameter(parameters, "/K", 0);
    const long long columns = parameter(parameters, "/Columns", 1728);
    long long rows = parameter(parameters, "/Rows", 0);
    if (rows <= 0)
        rows = height;
    const bool byte_align = flag(parameters, "/EncodedByteAlign");
    // Rows as wide as the image says, or the samples would be read askew.
    if (columns != width || rows <= 0 || rows > 1'000'000)
        return fail("a fax-compressed image of this PDF has no usable size");
    const std::size_t row_bytes = static_cast<std::size_t>((columns + 7) / 8);
    if (static_cast<double>(row_bytes) * static_cast<double>(rows) > static_cast<double>(max_bytes))
        return fail("this PDF's images need more memory than an import may use");

    // Group 4; Group 3 rows without EOL codes, one-dimensional, are what the
    // library calls modified Huffman; the rest is Group 3 proper.
    const bool end_of_line = flag(parameters, "/EndOfLine");
    const std::uint32_t compression = k < 0 ? 4u : k == 0 && !end_of_line ? 2u : 3u;

    // Header, one directory of entries sorted by tag, then the strip.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    std::vector<Entry> entries = {
        {256, 4, static_cast<std::uint32_t>(columns)},
        {257, 4, static_cast<std::uint32_t>(rows)},
        {258, 3, 1},
        {259, 3, compression},
        {262, 3, 0},                // white is zero
        {273, 4, 0},                // the strip's offset, set below
        {277, 3, 1},
        {278, 4, static_cast<std::uint32_t>(rows)},
        {279, 4, static_cast<std::uint32_t>(data.size())},
    };
    if (compression == 3)
        entries.push_back({292, 4, k > 0 ? 1u : 0u}); // two-dimensional rows
    MemoryFile file;
    const std::uint32_t strip_at = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
    file.bytes = "II";
    put16(file.bytes, 42);
    put32(file.bytes, 8);
    put16(file.bytes, static_cast<std::uint16_t>(entries.size()));
    for (Entry e : entries) {
        if (e.tag == 273)
            e.value = strip_at;
        put16(file.bytes, e.tag);
        put16(file.bytes, e.type);
        put32(file.bytes, 1);
        if (e.type == 3) {
            put16(file.bytes, static_cast<std::uint16_t>(e.value));
            put16(file.bytes, 0);
        } else {
            put32(file.bytes, e.value);
        }
    }
    put32(file.bytes, 0);
    file.bytes.append(data);

    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        return fail("a fax-compressed image of this PDF can't be decoded");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
        TIFFClientOpenExt("fax", "rm", &file, read_proc, write_proc, seek_proc, close_proc, size_proc, nullptr,
                          nullptr, options.get()),
        TIFFClose);
    if (!tiff)
        return fail("a fax-compressed image of this PDF can't be decoded");
    // A PDF's rows start on a byte only when it says so.
    int mode = compression == 4 ? 0 : FAXMODE_CLASSF;
    if (byte_align)
        mode |= FAXMODE_BYTEALIGN;
    TIFFSetField(tiff.get(), TIFFTAG_FAXMODE, mode);
    std::string out(row_bytes * static_cast<std::size_t>(rows), '\0');
    // A stream cut short gives the rows it has; the rest stay white.
    tmsize_t got = TIFFReadEncodedStrip(tiff.get(), 0, out.data(), static_cast<tmsize_t>(out.size()));
    if (got <= 0)
        return fail("a fax-compressed image of this PDF can't be decoded");
    // The decoder gives 1 for black; a PDF reader gets 0 unless BlackIs1.
    if (!flag(parameters, "/BlackIs1"))
        for (char& c : out)
            c = static_cast<char>(~static_cast<unsigned char>(c));
    return out;
}

} // namespace tracer::import
