/*
 * Turns a PDF image into RGBA pixels. The stream is first decoded to packed samples, by qpdf's
 * filters or by the fax, JBIG2 or JPEG 2000 decoder when that is the sole filter. Each sample then
 * goes through the Decode range and the colour space to screen RGB. Alpha is settled last and in a
 * fixed order: colour key, opacity inside JPEG 2000 data, explicit mask, soft mask. Masks go
 * through the same stream decoding as the image. The byte limit is checked at each stage, mostly
 * before memory is taken.
 */
#include "image_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include <qpdf/Pipeline.hh>

#include "fax_decode.h"
#include "jbig2_decode.h"
#include "jpx_decode.h"
#include "stream_data.h"

namespace tracer::import {

namespace {

// Thrown by Sink to stop a decode midway. It does not derive from std::exception, so filtered_data
// can tell it from a decoding error and report the size instead.
struct TooLarge {};

// Last stage of qpdf's pipeline: it has no next stage and collects the decoded bytes in the
// caller's string, which must outlive it. The limit is tested on each write, because a small
// compressed stream can expand to many times its size.
class Sink final : public Pipeline {
public:
    Sink(std::string& out, std::size_t limit) : Pipeline("image sink", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override
    {
        if (out_.size() + length > limit_)
            throw TooLarge{};
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

private:
    std::string& out_;
    std::size_t limit_;
};

// Reads a size or count from the dictionary. A missing, non-numeric, negative or over 1e9 value
// gives the fallback, so the cast always fits an int; fractions are cut off, 12.7 giving 12. Zero
// passes through, and callers that need a positive size test for it.
int integer_key(QPDFObjectHandle dict, const char* key, int fallback)
{
    QPDFObjectHandle v = dict.getKey(key);
    if (!v.isNumber())
        return fallback;
    double d = v.getNumericValue();
    if (!std::isfinite(d) || d < 0 || d > 1e9)
        return fallback;
    return static_cast<int>(d);
}

// Whether `name` is the image's one filter: fax compression the way scanners
// write it, JPEG 2000 the way PDF writers use it, JBIG2 the way page
// compressors write it.
bool only_filter(QPDFObjectHandle dict, std::string_view name)
{
    // PDF allows a filter as a bare name or as an array. A one-element array counts as the name
    // itself; a longer one stays an array and fails the name test, as does a missing filter.
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    return filter.isName() && filter.getName() == name;
}

bool fax_only(QPDFObjectHandle dict) { return only_filter(dict, "/CCITTFaxDecode"); }
bool jpx_only(QPDFObjectHandle dict) { return only_filter(dict, "/JPXDecode"); }
bool jbig2_only(QPDFObjectHandle dict) { return only_filter(dict, "/JBIG2Decode"); }

// The one filter's decode parameters, or null.
QPDFObjectHandle only_parameters(QPDFObjectHandle dict)
{
    // Parameters in an array pair up with filters by position, so with one filter only a
    // one-element array has a clear meaning. Any other length counts as no parameters.
    QPDFObjectHandle parameters = dict.getKey("/DecodeParms");
    if (parameters.isArray())
        parameters = parameters.getArrayNItems() == 1 ? parameters.getArrayItem(0) : QPDFObjectHandle::newNull();
    return parameters;
}

// JPEG 2000 samples as the image's data: its colour space is the dictionary's,
// or the one its components imply; an opacity channel (marked so, or the one
// past the colours where the dictionary says SMaskInData) comes apart.
Result<ColourSpacePtr> jpx_image_data(QPDFObjectHandle image, QPDFObjectHandle colour_spaces, std::size_t max_bytes,
                                      std::string& data, std::string& alpha)
{
    // `data` and `alpha` are written only on success, and `alpha` is left empty when the image
    // carries no opacity. The colour samples come out interleaved, one byte per component.
    QPDFObjectHandle dict = image.getDict();
    JpxSamples samples;
    try {
        auto raw = image.getRawStreamData();
        if (raw->getSize() > max_bytes)
            return fail(kStreamTooLarge);
        samples = TRY(decode_jpx(std::string_view(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
                                 max_bytes));
    } catch (const std::exception& error) {
        return fail(std::string("an image of this PDF can't be decoded (") + error.what() + ")");
    }
    // decode_image computes its pixel offsets from the dictionary's size, so samples of another
    // size would be read out of step.
    if (samples.width != integer_key(dict, "/Width", 0) || samples.height != integer_key(dict, "/Height", 0))
        return fail("a JPEG 2000 image of this PDF is not the size its dictionary gives");
    ColourSpacePtr space;
    if (dict.hasKey("/ColorSpace"))
        space = TRY(read_colour_space(dict.getKey("/ColorSpace"), colour_spaces));
    else
        space = samples.components >= 4 ? device_cmyk() : samples.components == 3 ? device_rgb() : device_gray();
    const auto pixels = static_cast<std::size_t>(samples.width) * static_cast<std::size_t>(samples.height);
    QPDFObjectHandle in_data = dict.getKey("/SMaskInData");
    // Tried only when the decoder found no marked opacity channel, and only with exactly one
    // component more than the colour space takes.
    if (samples.alpha.empty() && samples.components == space->components + 1 && in_data.isInteger() &&
        in_data.getIntValue() != 0) {
        // The last component is opacity.
        const auto n = static_cast<std::size_t>(samples.components);
        samples.alpha.resize(pixels);
        std::string colour(pixels * (n - 1), '\0');
        // Splits each pixel's interleaved bytes. With n = 4, the bytes 10 20 30 128 become the
        // colour 10 20 30 and the opacity 128.
        for (std::size_t i = 0; i < pixels; ++i) {
            std::memcpy(&colour[i * (n - 1)], &samples.colour[i * n], n - 1);
            samples.alpha[i] = samples.colour[i * n + n - 1];
        }
        samples.colour = std::move(colour);
        samples.components -= 1;
    }
    // Must follow the split, which lowers the component count. From here each pixel has as many
    // bytes as the colour space has components, which the pixel loop in decode_image relies on.
    if (samples.components != space->components)
        return fail("a JPEG 2000 image of this PDF has a colour space its data does not fit");
    // Luma and chroma turned into RGB in place, with chroma centred on 128. All three inputs are
    // copied out first because the outputs overwrite them. For 100, 128, 178 cr is 50, so red is
    // 100 + 70.1, stored as 170, green is 64 and blue stays 100. The clamp keeps results in a
    // byte's range before the cast.
    if (samples.ycc && space->components == 3)
        for (std::size_t i = 0; i < pixels; ++i) {
            auto* p = reinterpret_cast<unsigned char*>(&samples.colour[i * 3]);
            const double y = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
            p[0] = static_cast<unsigned char>(std::clamp(y + 1.402 * cr, 0.0, 255.0));
            p[1] = static_cast<unsigned char>(std::clamp(y - 0.344136 * cb - 0.714136 * cr, 0.0, 255.0));
            p[2] = static_cast<unsigned char>(std::clamp(y + 1.772 * cb, 0.0, 255.0));
        }
    data = std::move(samples.colour);
    alpha = std::move(samples.alpha);
    return space;
}

// The stream's data through all filters qpdf can undo, DCT included.
Result<std::string> filtered_data(QPDFObjectHandle stream, std::size_t max_bytes)
{
    std::string data;
    Sink sink(data, max_bytes);
    try {
        bool attempted = false;
        if (!stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_all, true, false))
            return fail("an image of this PDF can't be decoded");
    } catch (const TooLarge&) {
        return fail(kStreamTooLarge);
    } catch (const std::exception& error) {
        return fail(std::string("an image of this PDF can't be decoded (") + error.what() + ")");
    }
    return data;
}

// All filters qpdf can undo, and fax or JBIG2 compression alone.
Result<std::string> image_data(QPDFObjectHandle stream, std::size_t max_bytes)
{
    // Fax and JBIG2 data is fetched raw, still compressed, and handed to its own decoder along
    // with the dictionary's width and height. Everything else goes to filtered_data.
    QPDFObjectHandle dict = stream.getDict();
    const bool fax = fax_only(dict);
    if (fax || jbig2_only(dict)) {
        QPDFObjectHandle parameters = only_parameters(dict);
        const int width = integer_key(dict, "/Width", 0), height = integer_key(dict, "/Height", 0);
        try {
            auto raw = stream.getRawStreamData();
            if (raw->getSize() > max_bytes)
                return fail(kStreamTooLarge);
            const std::string_view bytes(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
            if (fax)
                return decode_fax(bytes, parameters, width, height, max_bytes);
            // JBIG2 images can share segments kept in a separate stream. That stream may have
            // filters of its own, so it is decoded through filtered_data; without one the string
            // stays empty.
            std::string globals;
            if (parameters.isDictionary() && parameters.getKey("/JBIG2Globals").isStream())
                globals = TRY(filtered_data(parameters.getKey("/JBIG2Globals"), max_bytes));
            return decode_jbig2(bytes, globals, width, height, max_bytes);
        } catch (const std::exception& error) {
            return fail(std::string("an image of this PDF can't be decoded (") + error.what() + ")");
        }
    }
    return filtered_data(stream, max_bytes);
}

// Samples of one row, each scaled to 0..1 before the Decode array.
class SampleReader {
public:
    SampleReader(const std::string& data, int bits) : data_(data), bits_(bits) {}
    // Takes an offset in bits from the start of the data and returns the stored integer, unscaled.
    // Callers pad the data to full rows beforehand, which keeps the offsets within it. At 8 and 16
    // bits the offset must fall on a byte, which holds because rows start on whole bytes.
    std::uint32_t read(std::size_t bit_offset) const
    {
        if (bits_ == 8)
            return static_cast<unsigned char>(data_[bit_offset / 8]);
        // Two-byte samples are stored high byte first.
        if (bits_ == 16)
            return static_cast<std::uint32_t>(static_cast<unsigned char>(data_[bit_offset / 8]) << 8 |
                                              static_cast<unsigned char>(data_[bit_offset / 8 + 1]));
        std::uint32_t v = 0;
        // Smaller samples are packed from the high bit down. In the byte 10110100, two bits at
        // offset 2 read as 11, giving 3.
        for (int b = 0; b < bits_; ++b) {
            std::size_t bit = bit_offset + static_cast<std::size_t>(b);
            v = v << 1 | ((static_cast<unsigned char>(data_[bit / 8]) >> (7 - bit % 8)) & 1u);
        }
        return v;
    }

private:
    const std::string& data_;
    int bits_;
};

} // namespace

// Fax, JBIG2 and JPEG 2000 are handled only as the sole filter and under their full names. In a
// chain with other filters, any of them makes the image unsupported.
bool image_filter_unsupported(QPDFObjectHandle dict)
{
    if (fax_only(dict) || jbig2_only(dict))
        return false;
    auto unsupported = [](QPDFObjectHandle f) {
        if (!f.isName())
            return false;
        std::string n = f.getName();
        return n == "/JBIG2Decode" || n == "/CCITTFaxDecode" || n == "/CCF" || n == "/JPXDecode";
    };
    if (jpx_only(dict))
        return false;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (unsupported(filter))
        return true;
    if (filter.isArray())
        for (int i = 0; i < filter.getArrayNItems(); ++i)
            if (unsupported(filter.getArrayItem(i)))
                return true;
    return false;
}

// Checks size, bit depth and colour space, fetches the samples, paints the pixels row by row, then
// applies the masks. A failure in the image itself is returned as an error, while a mask that
// can't be decoded is passed over and the image kept.
Result<RgbaRaster> decode_image(QPDFObjectHandle image, QPDFObjectHandle colour_spaces,
                                const RgbColour& stencil_colour, std::size_t max_bytes)
{
    QPDFObjectHandle dict = image.getDict();
    int width = integer_key(dict, "/Width", 0), height = integer_key(dict, "/Height", 0);
    if (width <= 0 || height <= 0)
        return fail("an image of this PDF has no size");
    // The product is taken in double because it can exceed an int: 50000 by 50000 is already 2.5
    // billion pixels. The factor 4 is the RGBA output.
    if (static_cast<double>(width) * height * 4 > static_cast<double>(max_bytes))
        return fail("this PDF's images need more memory than an import may use");
    bool stencil = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    const bool jpx = !stencil && jpx_only(dict);
    // A stencil has one bit per pixel and no colour space, so it keeps the gray default and its
    // single component. JPEG 2000 samples arrive as bytes whatever the dictionary gives.
    int bits = stencil ? 1 : jpx ? 8 : integer_key(dict, "/BitsPerComponent", 8);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return fail("an image of this PDF has an unsupported number of bits per component");
    ColourSpacePtr space = device_gray();
    std::string data, jpx_alpha;
    if (jpx) {
        space = TRY(jpx_image_data(image, colour_spaces, max_bytes, data, jpx_alpha));
    } else if (!stencil) {
        auto read = read_colour_space(dict.getKey("/ColorSpace"), colour_spaces);
        if (!read)
            return fail(read.error());
        space = *read;
        if (space->family == ColourSpace::Family::Pattern)
            return fail("an image of this PDF has a pattern colour space");
    }
    if (!jpx)
        data = TRY(image_data(image, max_bytes));
    // DCT data comes out as 8-bit samples whatever the dictionary says.
    auto n = static_cast<std::size_t>(space->components);
    // Each row is padded to a whole byte. Five pixels of three 4-bit components take 60 bits, so a
    // row fills 8 bytes and the last 4 bits are unused.
    std::size_t row_bits = static_cast<std::size_t>(width) * n * static_cast<std::size_t>(bits);
    std::size_t row_bytes = (row_bits + 7) / 8;
    if (data.size() < row_bytes * static_cast<std::size_t>(height)) {
        // A short stream gives what it has; the missing rows stay transparent.
        data.resize(row_bytes * static_cast<std::size_t>(height), '\0');
    }
    std::vector<double> decode;
    // A JPEG 2000 image's own data says how its samples read.
    QPDFObjectHandle decode_array = jpx ? QPDFObjectHandle::newNull() : dict.getKey("/Decode");
    double max_sample = std::ldexp(1.0, bits) - 1;
    // The array needs one low and high pair per component; with any other length the defaults
    // apply.
    if (decode_array.isArray() && static_cast<std::size_t>(decode_array.getArrayNItems()) == 2 * n) {
        for (int i = 0; i < decode_array.getArrayNItems(); ++i)
            decode.push_back(decode_array.getArrayItem(i).isNumber() ? decode_array.getArrayItem(i).getNumericValue() : 0);
    } else {
        for (std::size_t j = 0; j < n; ++j) {
            decode.push_back(0);
            // Indexed samples are palette positions, not intensities. A range up to the largest
            // sample leaves them unchanged: at 4 bits, sample 5 gives 5 * 15 / 15 = 5.
            decode.push_back(space->family == ColourSpace::Family::Indexed ? max_sample : 1);
        }
    }
    RgbaRaster raster;
    raster.width = static_cast<std::uint32_t>(width);
    raster.height = static_cast<std::uint32_t>(height);
    raster.data.assign(raster.pixel_count() * 4, 0);
    SampleReader reader(data, bits);
    std::vector<double> components(n);
    // Colour key masking: a pixel whose every sample, as stored, lies in its
    // range of /Mask is left unpainted (a soft mask, if there is one, rules).
    std::vector<std::uint32_t> key;
    QPDFObjectHandle mask = dict.getKey("/Mask");
    // Two bounds per component, kept as integers to compare with stored samples. Negative or
    // non-numeric entries become 0, and large ones stop at 65535, the highest 16-bit sample.
    if (!stencil && !dict.getKey("/SMask").isStream() && mask.isArray() &&
        static_cast<std::size_t>(mask.getArrayNItems()) == 2 * n) {
        for (int i = 0; i < mask.getArrayNItems(); ++i) {
            QPDFObjectHandle v = mask.getArrayItem(i);
            key.push_back(v.isNumber() && v.getNumericValue() > 0
                              ? static_cast<std::uint32_t>(std::min(v.getNumericValue(), 65535.0))
                              : 0);
        }
    }
    // One-component images repeat few values: remember the colour of each sample.
    std::vector<std::optional<RgbColour>> cache(n == 1 && bits <= 16 ? static_cast<std::size_t>(max_sample) + 1 : 0);
    for (int y = 0; y < height; ++y) {
        std::size_t row = static_cast<std::size_t>(y) * row_bytes * 8;
        for (int x = 0; x < width; ++x) {
            std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
            std::size_t bit = row + static_cast<std::size_t>(x) * n * static_cast<std::size_t>(bits);
            if (stencil) {
                std::uint32_t s = reader.read(bit);
                // By default a 0 bit paints; a Decode of [1 0] swaps that so a 1 bit does. The
                // colour is written either way and only alpha differs.
                bool paints = decode.size() == 2 && decode[0] > decode[1] ? s == 1 : s == 0;
                raster.data[at] = stencil_colour.red;
                raster.data[at + 1] = stencil_colour.green;
                raster.data[at + 2] = stencil_colour.blue;
                raster.data[at + 3] = paints ? 255 : 0;
                continue;
            }
            RgbColour rgb;
            std::uint32_t first = reader.read(bit);
            if (!cache.empty() && cache[first]) {
                rgb = *cache[first];
            } else {
                for (std::size_t j = 0; j < n; ++j) {
                    std::uint32_t s = j == 0 ? first : reader.read(bit + j * static_cast<std::size_t>(bits));
                    // Maps the sample linearly from 0..max_sample onto the component's Decode
                    // range. At 8 bits with a range of [1 0], sample 51 gives 1 - 51/255 = 0.8.
                    components[j] = decode[2 * j] + s * (decode[2 * j + 1] - decode[2 * j]) / max_sample;
                }
                rgb = display_rgb(process_colour(*space, components));
                if (!cache.empty())
                    cache[first] = rgb;
            }
            raster.data[at] = rgb.red;
            raster.data[at + 1] = rgb.green;
            raster.data[at + 2] = rgb.blue;
            // Starts true only when there is a key, and the first sample outside its range ends
            // the loop. With 250 to 255 for each of three components, 252 255 249 stays opaque
            // because of the last one. Stored samples are compared, before Decode.
            bool keyed = !key.empty();
            for (std::size_t j = 0; keyed && j < n; ++j) {
                std::uint32_t s = j == 0 ? first : reader.read(bit + j * static_cast<std::size_t>(bits));
                keyed = s >= key[2 * j] && s <= key[2 * j + 1];
            }
            raster.data[at + 3] = keyed ? 0 : 255;
        }
    }

    // Replaces the alpha set in the loop, colour key included. A soft mask in the dictionary takes
    // precedence over opacity in the data.
    if (!jpx_alpha.empty() && !dict.getKey("/SMask").isStream())
        for (std::size_t i = 0; i < raster.pixel_count(); ++i)
            raster.data[i * 4 + 3] = static_cast<std::uint8_t>(jpx_alpha[i]);

    // An explicit mask: a stencil of its own size, unpainted where it would not paint.
    if (!stencil && !dict.getKey("/SMask").isStream() && mask.isStream()) {
        QPDFObjectHandle mask_dict = mask.getDict();
        int mw = integer_key(mask_dict, "/Width", 0), mh = integer_key(mask_dict, "/Height", 0);
        // A mask pixel takes one bit, so eight times the byte limit in pixels still fits the
        // limit.
        if (mw > 0 && mh > 0 && static_cast<double>(mw) * mh <= static_cast<double>(max_bytes) * 8) {
            auto mask_data = image_data(mask, max_bytes);
            if (mask_data) {
                std::size_t mrow = (static_cast<std::size_t>(mw) + 7) / 8;
                // Data that ends early is filled with 0 bits, which leave the image painted, or
                // hide it when Decode is reversed. Longer data is kept as it is.
                mask_data->resize(std::max(mask_data->size(), mrow * static_cast<std::size_t>(mh)), '\0');
                QPDFObjectHandle mdecode = mask_dict.getKey("/Decode");
                const bool reversed = mdecode.isArray() && mdecode.getArrayNItems() == 2 &&
                                      mdecode.getArrayItem(0).isNumber() && mdecode.getArrayItem(1).isNumber() &&
                                      mdecode.getArrayItem(0).getNumericValue() > mdecode.getArrayItem(1).getNumericValue();
                SampleReader mreader(*mask_data, 1);
                for (int y = 0; y < height; ++y) {
                    // Picks the mask row at the same relative height, so the mask may have any
                    // size. With 4 image rows and 2 mask rows, row 3 maps to 3 * 2 / 4 = 1. The
                    // result stays below `mh` because y is below `height`, and long long holds the
                    // product.
                    int my = static_cast<int>(static_cast<long long>(y) * mh / height);
                    for (int x = 0; x < width; ++x) {
                        int mx = static_cast<int>(static_cast<long long>(x) * mw / width);
                        std::uint32_t m = mreader.read(static_cast<std::size_t>(my) * mrow * 8 + static_cast<std::size_t>(mx));
                        // A 1 bit hides the pixel, or a 0 bit when reversed. Alpha is only ever
                        // cleared here, so opacity from JPEG 2000 data survives where the mask
                        // paints.
                        if ((m == 1) != reversed)
                            raster.data[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(x)) * 4 + 3] = 0;
                    }
                }
            }
        }
    }

    QPDFObjectHandle smask = dict.getKey("/SMask");
    if (!stencil && smask.isStream()) {
        QPDFObjectHandle mask_dict = smask.getDict();
        int mw = integer_key(mask_dict, "/Width", 0), mh = integer_key(mask_dict, "/Height", 0);
        int mbits = integer_key(mask_dict, "/BitsPerComponent", 8);
        // A mask with no size, an odd bit depth or too many pixels is ignored, and the image keeps
        // the alpha it has.
        if (mw > 0 && mh > 0 && (mbits == 1 || mbits == 2 || mbits == 4 || mbits == 8 || mbits == 16) &&
            static_cast<double>(mw) * mh <= static_cast<double>(max_bytes)) {
            auto mask_data = image_data(smask, max_bytes);
            if (mask_data) {
                std::size_t mrow = (static_cast<std::size_t>(mw) * static_cast<std::size_t>(mbits) + 7) / 8;
                // Missing samples read as 0, so they take the opacity at the low end of the mask's
                // Decode range.
                mask_data->resize(std::max(mask_data->size(), mrow * static_cast<std::size_t>(mh)), '\0');
                SampleReader mreader(*mask_data, mbits);
                double mmax = std::ldexp(1.0, mbits) - 1;
                // The mask's own Decode range: [1 0] turns it around.
                double d0 = 0, d1 = 1;
                QPDFObjectHandle mdecode = mask_dict.getKey("/Decode");
                if (mdecode.isArray() && mdecode.getArrayNItems() == 2 && mdecode.getArrayItem(0).isNumber() &&
                    mdecode.getArrayItem(1).isNumber()) {
                    d0 = mdecode.getArrayItem(0).getNumericValue(), d1 = mdecode.getArrayItem(1).getNumericValue();
                    if (!std::isfinite(d0) || !std::isfinite(d1))
                        d0 = 0, d1 = 1;
                }
                for (int y = 0; y < height; ++y) {
                    int my = static_cast<int>(static_cast<long long>(y) * mh / height);
                    for (int x = 0; x < width; ++x) {
                        int mx = static_cast<int>(static_cast<long long>(x) * mw / width);
                        std::uint32_t s = mreader.read(static_cast<std::size_t>(my) * mrow * 8 +
                                                       static_cast<std::size_t>(mx) * static_cast<std::size_t>(mbits));
                        std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
                        // Scales the sample to the Decode range, then to a byte. A 2-bit sample of
                        // 1 gives 1/3, stored as 85. The clamp is needed because Decode bounds may
                        // lie outside 0..1. This overwrites whatever alpha the pixel had.
                        const double alpha = std::clamp(d0 + s / mmax * (d1 - d0), 0.0, 1.0);
                        raster.data[at + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
                    }
                }
            }
        }
    }
    return raster;
}

} // namespace tracer::import
