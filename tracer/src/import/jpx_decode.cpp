/*
 * Feeds data held in memory to OpenJPEG through read, skip and seek callbacks, and turns the
 * decoded components into interleaved 8-bit colour samples with opacity in a plane of its own. The
 * header is read first, so that the size it claims is checked against the limit before the samples
 * are decoded. The components are then sorted into colour and opacity, and each output pixel looks
 * up its samples by position. The reader is declared before the stream that points to it, and so
 * outlives it.
 */
#include "jpx_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <openjpeg.h>

#include "stream_data.h"

namespace tracer::import {

namespace {

// The callbacks keep `at` between 0 and data.size(), so the subtractions of the two can't wrap.
struct Reader {
    std::string_view data;
    std::size_t at = 0;
};

OPJ_SIZE_T read_bytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* r = static_cast<Reader*>(user);
    // OpenJPEG takes a count of all ones as the end of the stream. A read that gets only part of
    // what it asked for is not an end yet.
    if (r->at >= r->data.size())
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, r->data.size() - r->at);
    std::memcpy(buffer, r->data.data() + r->at, n);
    r->at += n;
    return n;
}

OPJ_OFF_T skip_bytes(OPJ_OFF_T count, void* user)
{
    auto* r = static_cast<Reader*>(user);
    // The move is cut short at either end and the distance really moved is returned. At 90 of 100
    // bytes, a skip of 20 moves 10 and a skip of -95 moves -90.
    if (count < 0)
        count = -std::min<OPJ_OFF_T>(-count, static_cast<OPJ_OFF_T>(r->at));
    else
        count = std::min<OPJ_OFF_T>(count, static_cast<OPJ_OFF_T>(r->data.size() - r->at));
    r->at = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(r->at) + count);
    return count;
}

OPJ_BOOL seek_to(OPJ_OFF_T to, void* user)
{
    auto* r = static_cast<Reader*>(user);
    // The position just past the last byte is allowed; the next read there reports the end.
    if (to < 0 || static_cast<std::size_t>(to) > r->data.size())
        return OPJ_FALSE;
    r->at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

void quiet(const char*, void*) {}

// The library's stream and codec are both untyped handles.
struct StreamCloser {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct CodecCloser {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageCloser {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Scales a sample of any precision to 0..255 with rounding. Signed samples are first shifted up by
// half their range, so -128 in 8 bits becomes 0. An unsigned 12-bit 2048 gives (2048 * 255 + 2047)
// / 4095 = 128.
std::uint8_t to_byte(OPJ_INT32 v, const opj_image_comp_t& c)
{
    // At most 31 bits keeps the shifts and the product with 255 well inside a long long, and at
    // least 1 keeps the divisor from being 0.
    const int prec = std::clamp<int>(static_cast<int>(c.prec), 1, 31);
    long long value = v;
    if (c.sgnd)
        value += 1LL << (prec - 1);
    const long long top = (1LL << prec) - 1;
    value = std::clamp<long long>(value, 0, top);
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

} // namespace

Result<JpxSamples> decode_jpx(std::string_view data, std::size_t max_bytes)
{
    // A JP2 file starts with its signature box; anything else is a bare codestream.
    static constexpr unsigned char kJp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
    const bool jp2 = data.size() >= sizeof kJp2 && std::memcmp(data.data(), kJp2, sizeof kJp2) == 0;
    Reader reader{data};
    std::unique_ptr<opj_stream_t, StreamCloser> stream(opj_stream_create(1 << 16, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecCloser> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec)
        return fail("a JPEG 2000 image of this PDF can't be decoded");
    // No free function is given, because the reader is a local and not the library's to delete.
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), data.size());
    opj_stream_set_read_function(stream.get(), read_bytes);
    opj_stream_set_skip_function(stream.get(), skip_bytes);
    opj_stream_set_seek_function(stream.get(), seek_to);
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return fail("a JPEG 2000 image of this PDF can't be decoded");
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header) || !header)
        return fail("a JPEG 2000 image of this PDF can't be decoded");
    std::unique_ptr<opj_image_t, ImageCloser> image(header);
    // The corners are unsigned, so this check also keeps the subtractions below from wrapping.
    if (image->numcomps == 0 || image->x1 <= image->x0 || image->y1 <= image->y0)
        return fail("a JPEG 2000 image of this PDF has no size");
    // Taken as doubles because the product of two 32-bit sizes, the components and 4 can pass 64
    // bits.
    const double width = static_cast<double>(image->x1 - image->x0), height = static_cast<double>(image->y1 - image->y0);
    // The decoder holds 4 bytes a sample of every component.
    if (width * height * image->numcomps * 4 > static_cast<double>(max_bytes) || image->numcomps > 8)
        return fail(kStreamTooLarge);
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return fail("a JPEG 2000 image of this PDF can't be decoded");

    JpxSamples out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    int colour = 0;
    int alpha = -1;
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
        const opj_image_comp_t& c = image->comps[i];
        // The sampling below divides by dx and dy and subtracts 1 from w and h, so none of them
        // may be 0.
        if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0)
            return fail("a JPEG 2000 image of this PDF can't be decoded");
        // Only the first component marked as opacity goes to the alpha plane. Colour stops at four
        // components, and what is beyond them is left out.
        if (c.alpha && alpha < 0)
            alpha = static_cast<int>(i);
        else if (colour < 4)
            ++colour;
    }
    // Colour components are the first ones not marked as opacity.
    std::vector<int> order;
    // Maps each output channel to its component. With opacity at index 0 and three colours the
    // order is 1, 2, 3.
    for (OPJ_UINT32 i = 0; i < image->numcomps && static_cast<int>(order.size()) < colour; ++i)
        if (static_cast<int>(i) != alpha)
            order.push_back(static_cast<int>(i));
    out.components = static_cast<int>(order.size());
    // Only reported: the samples are handed over unconverted.
    out.ycc = image->color_space == OPJ_CLRSPC_SYCC && out.components == 3;
    const auto w = static_cast<std::size_t>(out.width), h = static_cast<std::size_t>(out.height);
    out.colour.resize(w * h * order.size());
    if (alpha >= 0)
        out.alpha.resize(w * h);
    // With dx of 2, columns 0 and 1 of the image read column 0 of the component, and 2 and 3 read
    // column 1. The clamp keeps the last columns and rows inside a component that is rounded down
    // in size.
    const auto sample = [&](int index, std::size_t x, std::size_t y) {
        const opj_image_comp_t& c = image->comps[index];
        // Components may be stored at a fraction of the image's resolution.
        const std::size_t cx = std::min<std::size_t>(x / c.dx, c.w - 1), cy = std::min<std::size_t>(y / c.dy, c.h - 1);
        return to_byte(c.data[cy * c.w + cx], c);
    };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t k = 0; k < order.size(); ++k)
                out.colour[(y * w + x) * order.size() + k] = static_cast<char>(sample(order[k], x, y));
            if (alpha >= 0)
                out.alpha[y * w + x] = static_cast<char>(sample(alpha, x, y));
        }
    return out;
}

} // namespace tracer::import
