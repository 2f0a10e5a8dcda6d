/*
 * Carries out the image operators: draw_image turns the operands into an ImageRequest, and paint
 * reads the samples, converts them where needed, stores a PDF image object on the page and paints
 * it. The request is working state, not just input: the conversions rewrite its bits, components
 * and decode so that they always describe the samples as they stand at that moment. Sources can be
 * procedures of the running program, so reading samples executes PostScript, and the order in
 * which sources are read matters. Failures travel up as Result errors, and exceptions thrown while
 * the image is stored become such errors too.
 */
#include "image.h"

#include "tracer/postscript/data_block.h"
#include "tracer/postscript/page.h"
#include "tracer/postscript/shading.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

// What one image operator asks for, whichever operand form it came in. Both ways of building a
// request fail unless matrix and source are set, which is why paint uses them without a check.
struct ImageRequest {
    std::int64_t width = 0, height = 0, bits = 8;
    // Ends up as 1, 3 or 4, which paint relies on when it picks a device colour space by this
    // number.
    int components = 1;
    std::optional<std::array<double, 6>> matrix;
    std::optional<PsValue> source;
    // Used only when its length fits the image: two numbers for a mask or an indexed image, two
    // per component otherwise. A list of another length is ignored and the default range applies.
    std::vector<double> decode;
    // Set only by the operand form of imagemask. A mask given as a dictionary leaves it false and
    // says the same through decode.
    bool polarity = false; // imagemask: true when 1 bits paint
    bool mask = false;
    // A masked image (type 3, its mask read from a source of its own): the mask's
    // one-bit request; its samples of value 0 (after Decode [0 1]) are painted, as in PDF.
    std::shared_ptr<struct ImageRequest> stencil;
    // A copy of the colour space, so a data procedure that changes the current one while samples
    // are read does not affect this image.
    std::optional<PsColourSpace> palette; // an image in an indexed space
    std::optional<PsColourSpace> spot;    // an image of tints of one spot colour
    // Stays empty when a single source holds all components; paint chooses the way of reading by
    // that.
    std::vector<PsValue> separate;        // one source per component, when each has its own
};

// Returns null when the key is absent. The pointer leads into the arena's own dictionary, so it
// holds only while that entry stays in place.
const PsValue* entry(PsInterpreter& ps, Handle dict, std::string_view key)
{
    // The name is looked up, not added: a key that was never made a name cannot be in a
    // dictionary.
    const auto id = ps.arena.find_name(key);
    if (!id)
        return nullptr;
    const PsDictionary& d = ps.arena.dictionary(dict);
    const auto it = d.find(*id);
    return it == d.end() ? nullptr : &it->second;
}

// A missing key gives the fallback, but a key with an unusable value is an error, so a mistyped
// Width is not silently replaced.
Result<std::int64_t> integer_entry(PsInterpreter& ps, Handle dict, std::string_view key, std::int64_t fallback)
{
    const PsValue* v = entry(ps, dict, key);
    if (!v)
        return fallback;
    if (v->kind == PsKind::integer)
        return v->integer;
    // Whole reals count as integers: 8.0 gives 8, while 8.5 fails. NaN fails the comparison with
    // its own truncation, and the bound keeps infinities and huge values away from the cast, which
    // would be undefined for them.
    if (v->kind == PsKind::real && v->real == std::trunc(v->real) && std::fabs(v->real) < 1e15)
        return static_cast<std::int64_t>(v->real);
    return fail("image " + std::string(key) + " isn't an integer");
}

// Samples per pixel in the current colour space, as the dictionary form of an image takes its
// colours from the graphics state. An indexed image has one sample per pixel here, the table
// index; expand_indexed raises the count later.
Result<int> components_of_colour_space(const PsInterpreter& ps)
{
    switch (ps.graphics.colour_space.type) {
    case PsColourSpace::Type::gray: return 1;
    case PsColourSpace::Type::rgb: return 3;
    case PsColourSpace::Type::cmyk: return 4;
    case PsColourSpace::Type::indexed: return 1;
    case PsColourSpace::Type::separation: return 1;
    case PsColourSpace::Type::pattern: return fail("image in a pattern colour space");
    // Leaves the switch for the colorant test at the end. Ink bytes 0 1 2 3 give four components,
    // while 1 0 2 3 is refused because the samples would land on the wrong inks. The test spells
    // out the length 4 because its literal begins with a zero byte, which would otherwise end it
    // at once.
    case PsColourSpace::Type::process_inks: break;
    case PsColourSpace::Type::cie_abc: {
        // Samples of components over 0 to 1 are read as RGB, as calibrated colours are elsewhere.
        const PsValue* range = ps.arena.dict_find(ps.graphics.colour_space.cie, "RangeABC");
        // Without RangeABC the components run over 0 to 1 by default. An entry that isn't an array
        // of six numbers leaves this false and the image is refused.
        bool unit = !range;
        if (range && range->kind == PsKind::array && ps.arena.array(range->handle).size() == 6) {
            unit = true;
            const auto& limits = ps.arena.array(range->handle);
            for (std::size_t i = 0; i < 6; ++i)
                unit = unit && limits[i].is_number() && limits[i].as_double() == (i % 2 == 0 ? 0.0 : 1.0);
        }
        if (unit)
            return 3;
        return fail("image in a calibrated colour space whose components run beyond 0 to 1 (such as L*a*b*)");
    }
    }
    // Samples of the four process inks in their usual order are CMYK samples.
    if (ps.graphics.colour_space.colorant == std::string_view("\0\1\2\3", 4))
        return 4;
    return fail("image in a DeviceN colour space other than cyan, magenta, yellow and black in that order");
}

Result<ImageRequest> request_from_dictionary(PsInterpreter& ps, Handle dict, ImageMode mode);

// ImageType 3: an image dictionary and a mask dictionary. Only masks with their own
// source (InterleaveType 3) and of the image's size are read.
Result<ImageRequest> masked_request(PsInterpreter& ps, Handle dict, ImageMode mode)
{
    const PsValue* data = entry(ps, dict, "DataDict");
    const PsValue* mask = entry(ps, dict, "MaskDict");
    if (mode != ImageMode::image || !data || !mask || data->kind != PsKind::dictionary ||
        mask->kind != PsKind::dictionary || TRY(integer_entry(ps, dict, "InterleaveType", 0)) != 3)
        return fail("masked image");
    // The picture's own dictionary decides size, colour and matrix of the result; the mask only
    // adds its coverage.
    ImageRequest r = TRY(request_from_dictionary(ps, data->handle, mode));
    // Reading the mask as an imagemask gives it one component and a default of one bit, whatever
    // the current colour space, and refuses a mask dictionary that is itself of type 3.
    auto stencil = std::make_shared<ImageRequest>(TRY(request_from_dictionary(ps, mask->handle, ImageMode::imagemask)));
    // The soft mask is written later with the picture's width and height, so its samples must have
    // exactly that many rows and columns.
    if (stencil->bits != 1 || stencil->width != r.width || stencil->height != r.height)
        return fail("masked image with a mask of another size");
    r.stencil = std::move(stencil);
    return r;
}

// Builds a request from the dictionary form. Size and bit depth are taken as they come and checked
// only in sample_bytes, so nothing may compute with them before that.
Result<ImageRequest> request_from_dictionary(PsInterpreter& ps, Handle dict, ImageMode mode)
{
    ImageRequest r;
    r.mask = mode == ImageMode::imagemask;
    const std::int64_t type = TRY(integer_entry(ps, dict, "ImageType", 1));
    if (type == 3 && mode == ImageMode::image)
        return masked_request(ps, dict, mode);
    if (type != 1)
        return fail("masked image");
    const PsValue* multi = entry(ps, dict, "MultipleDataSources");
    const bool separate = multi && multi->kind == PsKind::boolean && multi->boolean;
    r.width = TRY(integer_entry(ps, dict, "Width", 0));
    r.height = TRY(integer_entry(ps, dict, "Height", 0));
    r.bits = TRY(integer_entry(ps, dict, "BitsPerComponent", r.mask ? 1 : 8));
    r.components = r.mask ? 1 : TRY(components_of_colour_space(ps));
    if (!r.mask && ps.graphics.colour_space.type == PsColourSpace::Type::indexed)
        r.palette = ps.graphics.colour_space;
    if (!r.mask && ps.graphics.colour_space.type == PsColourSpace::Type::separation)
        r.spot = ps.graphics.colour_space;
    // A matrix of another kind than an array counts as missing and fails below.
    if (const PsValue* m = entry(ps, dict, "ImageMatrix"); m && m->kind == PsKind::array)
        r.matrix = TRY(ps.matrix_from_array(std::vector<PsValue>(ps.arena.array(m->handle))));
    if (const PsValue* d = entry(ps, dict, "Decode"); d && d->kind == PsKind::array)
        for (const PsValue& e : ps.arena.array(d->handle))
            if (e.is_number())
                r.decode.push_back(e.as_double());
    if (const PsValue* s = entry(ps, dict, "DataSource"))
        r.source = *s;
    if (!r.matrix)
        return fail("image without a matrix");
    if (!r.source)
        return fail("image without data");
    // With one component the flag changes nothing, and the source is read like that of an ordinary
    // image. Otherwise DataSource is an array with one source per component, in component order.
    if (separate && r.components > 1) {
        if (r.source->kind != PsKind::array ||
            ps.arena.array(r.source->handle).size() != static_cast<std::size_t>(r.components))
            return fail("an image with a source per component needs one source for each");
        r.separate = ps.arena.array(r.source->handle);
    }
    return r;
}

// Takes the operands off the stack, last one first, so the order of the pops is the reverse of the
// order in which the program wrote them. The dictionary form is tried first, except for
// colorimage, which has only the operand form.
Result<ImageRequest> pop_request(PsInterpreter& ps, ImageMode mode)
{
    if (mode != ImageMode::colorimage && !ps.operands.empty() && ps.operands.back().kind == PsKind::dictionary) {
        const Handle dict = TRY(ps.pop_operand()).handle;
        return request_from_dictionary(ps, dict, mode);
    }
    // In this form image keeps the defaults of one component and no palette or spot colour, so its
    // samples are gray whatever the current colour space.
    ImageRequest r;
    r.mask = mode == ImageMode::imagemask;
    if (mode == ImageMode::colorimage) {
        const std::int64_t n = TRY(ps.pop_integer());
        const bool multi = TRY(ps.pop_boolean());
        if (n != 1 && n != 3 && n != 4)
            return fail("colorimage needs 1, 3 or 4 components");
        r.components = static_cast<int>(n);
        if (multi && n > 1) {
            r.separate.resize(static_cast<std::size_t>(n));
            // The last component's source is on top. For three components the loop fills 2 and
            // then 1; the pop after it takes component 0, which goes into both source and
            // separate[0].
            for (std::size_t k = r.separate.size(); k-- > 1;)
                r.separate[k] = TRY(ps.pop_operand());
        }
    }
    r.source = TRY(ps.pop_operand());
    if (!r.separate.empty())
        r.separate[0] = *r.source;
    r.matrix = TRY(ps.pop_matrix());
    // Here imagemask has a boolean where the other operators have the bits per sample.
    if (mode == ImageMode::imagemask) {
        r.polarity = TRY(ps.pop_boolean());
        r.bits = 1;
    } else {
        r.bits = TRY(ps.pop_integer());
    }
    r.height = TRY(ps.pop_integer());
    r.width = TRY(ps.pop_integer());
    return r;
}

// Bytes of samples the image needs, computed without overflow.
Result<std::size_t> sample_bytes(const ImageRequest& r)
{
    // The depth is checked before any arithmetic with it; the unpacking code depends on it being
    // one of these.
    if (r.bits != 1 && r.bits != 2 && r.bits != 4 && r.bits != 8 && r.bits != 12 && r.bits != 16)
        return fail("image with " + std::to_string(r.bits) + " bits per component");
    constexpr std::int64_t kMaxSide = 1 << 20;
    // Ruling out sizes below 1 first makes the casts to unsigned valid, and means that a
    // successful result is never zero bytes.
    if (r.width < 1 || r.height < 1 || r.width > kMaxSide || r.height > kMaxSide)
        return fail("image size out of range");
    const auto row_bits = static_cast<unsigned __int128>(r.width) * static_cast<unsigned>(r.components) *
                          static_cast<unsigned>(r.bits);
    // Each row is padded to whole bytes, so the rounding happens per row and not once at the end.
    // Five gray pixels of 12 bits are 60 bits, hence 8 bytes a row, and three rows take 24 bytes.
    const auto total = (row_bits + 7) / 8 * static_cast<unsigned __int128>(r.height);
    if (total > kMaxDecodedBytes)
        return fail("the image is too large");
    return static_cast<std::size_t>(total);
}

// The string one call of the data procedure `source` leaves; `first` says
// whether nothing was read before, for the message when it leaves none.
Result<std::string_view> next_from_procedure(PsInterpreter& ps, const PsValue& source, bool first)
{
    const O outcome = ps.run_procedure(source);
    if (!outcome.is_continue())
        return fail(outcome.message().empty() ? std::string(kStoppedUnexpectedly) : outcome.message());
    const PsValue got = TRY(ps.pop_operand());
    if (got.kind != PsKind::string)
        return fail("image procedure didn't return a string");
    // The view shows the arena's string, so callers copy what they need before they run a
    // procedure again.
    const std::string_view s = ps.arena.string(got.handle);
    // An empty string is how a procedure says its data has ended, and callers ask only while bytes
    // are still needed.
    if (s.empty())
        return fail(first ? "empty image data" : "image data is cut short");
    return s;
}

// The samples from a string (read again as often as needed), a procedure or a file.
Result<PsDataBlock> read_samples(PsInterpreter& ps, const PsValue& source, std::size_t need)
{
    PsDataBlock block;
    if (source.kind == PsKind::file) {
        if (ps.arena.file(source.handle).reads_program())
            return fail("binary data in the file");
        // Data past what the image takes is left in the file, so decoding stops a little after it.
        TRY(load_file(ps, source.handle, std::min(kMaxDecodedBytes, need + need / 8 + (1 << 20))));
        PsFile& file = ps.arena.file(source.handle);
        // The position is held to the data's length because substr throws when it starts beyond
        // the end.
        const std::size_t from = std::min(file.read_at, file.data->size());
        // JPEG data stays encoded, so its length has nothing to do with need: everything left in
        // the file is taken and the file is marked as read to its end.
        if (file.jpeg) {
            block.jpeg = true;
            block.bytes = file.data->substr(from);
            file.read_at = file.data->size();
            return block;
        }
        block.bytes = file.data->substr(from, need);
        // Moves on by just what was taken, so a later read of the same file continues behind this
        // image.
        file.read_at = from + block.bytes.size();
        if (block.bytes.empty())
            return fail("empty image data");
        if (block.bytes.size() < need)
            return fail("image data is cut short");
        block.bytes.resize(need);
        return block;
    }
    if (source.kind == PsKind::string) {
        const std::string_view s = ps.arena.string(source.handle);
        if (s.empty())
            return fail("empty image data");
        // A string shorter than the image repeats: with 10 bytes needed, a string of 4 gives 4, 4
        // and then 2 bytes.
        while (block.bytes.size() < need)
            block.bytes.append(s, 0, std::min(s.size(), need - block.bytes.size()));
        return block;
    }
    if (source.is_procedure()) {
        while (block.bytes.size() < need) {
            const std::string_view s = TRY(next_from_procedure(ps, source, block.bytes.empty()));
            // What the last string holds beyond the need is dropped, not kept for a later image.
            block.bytes.append(s, 0, std::min(s.size(), need - block.bytes.size()));
            if (const O tick = ps.loop_tick(); !tick.is_continue())
                return fail(tick.message());
        }
        return block;
    }
    return fail("image data from an unsupported source");
}

// Samples given a component per source, put together pixel by pixel. Sources
// that are procedures are called in turn, each once a round, as they may read
// their rows one after another from the same file.
Result<PsDataBlock> read_separate_samples(PsInterpreter& ps, const ImageRequest& r)
{
    if (r.bits != 8)
        return fail("an image with a source per component and " + std::to_string(r.bits) + " bits per component");
    const std::size_t n = r.separate.size();
    // One byte per sample at 8 bits, so each source owes exactly one byte per pixel and rows have
    // no padding.
    const std::size_t per = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    std::vector<std::string> parts(n);
    // Sources that aren't procedures are read in full before the first round of calls.
    for (std::size_t k = 0; k < n; ++k)
        if (!r.separate[k].is_procedure())
            parts[k] = TRY(read_samples(ps, r.separate[k], per)).bytes;
    for (bool short_of_data = true; short_of_data;) {
        short_of_data = false;
        for (std::size_t k = 0; k < n; ++k) {
            // A procedure whose component is complete is not called again, even while others are
            // still short.
            if (!r.separate[k].is_procedure() || parts[k].size() >= per)
                continue;
            const std::string_view s = TRY(next_from_procedure(ps, r.separate[k], parts[k].empty()));
            parts[k].append(s, 0, std::min(s.size(), per - parts[k].size()));
            // Another round follows if a source called in this one still lacks bytes.
            short_of_data = short_of_data || parts[k].size() < per;
            if (const O tick = ps.loop_tick(); !tick.is_continue())
                return fail(tick.message());
        }
    }
    PsDataBlock block;
    block.bytes.resize(per * n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < per; ++i)
            block.bytes[i * n + k] = parts[k][i];
    ps.arena.note_bytes(block.bytes.size());
    return block;
}

// Small pictures (a page of text drawn as glyph pictures has hundreds) keep
// their samples as they are: setting up a compressor costs more than their
// bytes take to read, the importer reads them from memory, and the writers
// compress what they save.
constexpr std::size_t kKeptAsTheyAre = 64 * 1024;
// Images up to this size are shared by their content (see PsPage::image_by_content).
constexpr std::size_t kMostSharedImageBytes = 64 * 1024;

// Returns an empty string on failure. A finished zlib stream is never empty, so the caller can
// tell the two apart.
std::string compress(const std::string& data)
{
    // Holds the room available going in and the length written coming out, which is why the output
    // is cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 6) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// The samples of an image in an indexed space as 8-bit components of its base
// space; the request becomes an image of that space.
Result<std::string> expand_indexed(ImageRequest& r, std::string_view samples)
{
    const PsColourSpace& space = *r.palette;
    if (r.bits > 8)
        return fail("indexed image with " + std::to_string(r.bits) + " bits per component");
    // The table holds n bytes per entry, so in an RGB base entry 2 is bytes 6 to 8. A base other
    // than gray or RGB is read as four components.
    const int n = space.base == PsColourSpace::Type::gray ? 1 : space.base == PsColourSpace::Type::rgb ? 3 : 4;
    const unsigned max = (1u << r.bits) - 1;
    // By default a sample is its own table index, as the range then runs from 0 to the largest
    // sample.
    const double d0 = r.decode.size() == 2 ? r.decode[0] : 0.0, d1 = r.decode.size() == 2 ? r.decode[1] : max;
    const auto width = static_cast<std::size_t>(r.width), height = static_cast<std::size_t>(r.height);
    // Sizes are at most 2^20 a side, so the product does not overflow.
    if (width * height * static_cast<std::size_t>(n) > kMaxDecodedBytes)
        return fail("the image is too large");
    const std::size_t row = (width * static_cast<std::size_t>(r.bits) + 7) / 8;
    const std::string& table = space.colorant;
    std::string out;
    out.reserve(width * height * static_cast<std::size_t>(n));
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = x * static_cast<std::size_t>(r.bits);
            const unsigned byte = static_cast<unsigned char>(samples[y * row + bit / 8]);
            // Samples are packed from the high bit down. At 2 bits, pixel 3 starts at bit 6 and is
            // shifted by 8 - 2 - 6 = 0.
            const unsigned s = (byte >> (8 - r.bits - bit % 8)) & max;
            // Decode maps the sample to an index: at 4 bits with Decode [15 0], sample 5 gives 15
            // + 5 * (0 - 15) / 15 = 10.
            const double index = std::round(d0 + s * (d1 - d0) / max);
            // The index is held within 0 and hival, and NaN becomes 0 first, since clamp would let
            // it through to a cast that is undefined for it.
            const auto i = static_cast<std::size_t>(std::clamp(std::isnan(index) ? 0.0 : index, 0.0,
                                                               static_cast<double>(space.hival)));
            out.append(table, i * static_cast<std::size_t>(n), static_cast<std::size_t>(n));
        }
    // The request must change together with the samples. Decode is dropped because it spoke of
    // table indexes and would distort the base colours if it were written to the page.
    r.components = n;
    r.bits = 8;
    r.decode.clear();
    return out;
}

// A one-bit mask as the coverage of a soft mask: 255 where the image is painted.
Result<std::string> stencil_coverage(const ImageRequest& mask, std::string_view bits)
{
    // Decode [1 0] swaps the meaning, so samples of value 1 are the painted ones.
    const bool inverted = mask.decode.size() == 2 && mask.decode[0] > mask.decode[1];
    const auto width = static_cast<std::size_t>(mask.width), height = static_cast<std::size_t>(mask.height);
    if (width * height > kMaxDecodedBytes)
        return fail("the image is too large");
    const std::size_t row = (width + 7) / 8;
    std::string out(width * height, '\0');
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const bool one = (static_cast<unsigned char>(bits[y * row + x / 8]) >> (7 - x % 8)) & 1u;
            out[y * width + x] = one != inverted ? '\0' : '\xff';
        }
    return out;
}

// Samples of 12 bits, which a page cannot hold, as 16-bit samples of the same
// value over the range (v * 65535 / 4095, made exact by repeating the top bits).
std::string widen_12_bit_samples(const ImageRequest& r, std::string_view samples)
{
    const auto count = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.components);
    const std::size_t row_in = (count * 12 + 7) / 8;
    std::string out;
    out.reserve(count * 2 * static_cast<std::size_t>(r.height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(r.height); ++y) {
        const std::string_view row = samples.substr(y * row_in, row_in);
        for (std::size_t i = 0; i < count; ++i) {
            // Two samples share three bytes. An even one starts on a byte and takes the next
            // byte's high half; an odd one starts in the middle and takes that byte's low half and
            // the whole next one.
            const std::size_t bit = i * 12, at = bit / 8;
            const unsigned hi = static_cast<unsigned char>(row[at]);
            const unsigned lo = at + 1 < row.size() ? static_cast<unsigned char>(row[at + 1]) : 0u;
            const unsigned v = bit % 8 == 0 ? (hi << 4) | (lo >> 4) : ((hi & 0x0f) << 8) | lo;
            // The top four bits fill the new low ones: 0xABC becomes 0xABCA, and full scale 0xFFF
            // becomes 0xFFFF, so white stays white.
            const unsigned wide = (v << 4) | (v >> 8);
            out += static_cast<char>(wide >> 8);
            out += static_cast<char>(wide & 0xff);
        }
    }
    return out;
}

// Reads all the data first and touches the page only afterwards, so an image refused for its data
// leaves no image object behind. The conversions change r, so it describes the stored image by the
// time the dictionary is written.
Result<void> paint(PsInterpreter& ps, ImageRequest& r)
{
    const std::size_t need = TRY(sample_bytes(r));
    const auto& im = *r.matrix;
    const double det = im[0] * im[3] - im[1] * im[2];
    // Written as a negated comparison so that a NaN determinant is refused as well; the inverse
    // below divides by it.
    if (!(std::fabs(det) >= 1e-12))
        return fail("singular image matrix");
    PsDataBlock samples = r.separate.empty() ? TRY(read_samples(ps, *r.source, need)) : TRY(read_separate_samples(ps, r));
    if (samples.jpeg && r.mask)
        return fail("JPEG image mask");
    // JPEG data is skipped, being still encoded. Bits must change along with the bytes, as it goes
    // into the image dictionary.
    if (r.bits == 12 && !samples.jpeg) {
        if (r.palette)
            return fail("indexed image with 12 bits per component");
        samples.bytes = widen_12_bit_samples(r, samples.bytes);
        ps.arena.note_bytes(samples.bytes.size());
        r.bits = 16;
    }
    if (const PsColour& painted = painted_colour(ps, ps.graphics.fill_colour);
        r.mask && painted.type == PsColour::Type::pattern && painted.pattern >= kTilingPatternBase)
        return fail("an image mask painted in a tiling pattern");
    if (r.palette) {
        if (samples.jpeg)
            return fail("JPEG image in an indexed colour space");
        samples.bytes = TRY(expand_indexed(r, samples.bytes));
    }
    std::string soft_mask;
    if (r.stencil) {
        // The mask's data is read after the picture's, which fixes the order in which their
        // procedures run.
        const PsDataBlock bits = TRY(read_samples(ps, *r.stencil->source, TRY(sample_bytes(*r.stencil))));
        if (bits.jpeg)
            return fail("JPEG image mask");
        soft_mask = TRY(stencil_coverage(*r.stencil, bits.bytes));
    }
    // A picture drawn by a glyph procedure under charpath adds nothing to the
    // path; its samples are still read, so the program stays in step.
    if (ps.glyph_run.charpath)
        return {};

    // The unit square of the image object, flipped so its first row is image row 0,
    // taken back through the image matrix into user space and on to the device.
    const std::array<double, 6> inverse{im[3] / det,  -im[1] / det, -im[2] / det, im[0] / det,
                                        (im[2] * im[5] - im[3] * im[4]) / det,
                                        (im[1] * im[4] - im[0] * im[5]) / det};
    // With width 100, height 50 and the usual matrix [100 0 0 -50 0 50], the flip and the inverse
    // cancel out, and the image fills the unit square of user space.
    const std::array<double, 6> unit{static_cast<double>(r.width), 0, 0, -static_cast<double>(r.height), 0,
                                     static_cast<double>(r.height)};
    const auto placement = multiply(multiply(unit, inverse), ps.graphics.ctm);
    // Finite factors can still overflow when multiplied, and a PDF number cannot express infinity
    // or NaN.
    for (double v : placement)
        if (!std::isfinite(v))
            return fail("the drawing has a coordinate that isn't a finite number");

    std::optional<std::size_t> index; // the page image painted
    try {
        auto dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(r.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(r.height));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(r.bits));
        if (r.mask) {
            dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
        } else {
            // Indexed by the number of components; the empty names stand at 0 and 2, which a
            // request never has here.
            static const char* const kSpaces[] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
            if (r.spot) {
                // Its samples are tints of the named ink, which stays that ink.
                PsColour ink;
                ink.type = PsColour::Type::spot;
                ink.colorant = r.spot->colorant;
                ink.values = r.spot->full_tint_cmyk;
                (void)spot_index(ps, ink);
                dict.replaceKey("/ColorSpace", separation_resource(r.spot->colorant, r.spot->full_tint_cmyk));
            } else {
                dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(kSpaces[r.components]));
            }
        }
        std::vector<double> decode = r.decode;
        // In PDF a mask paints samples that decode to 0, so polarity true, where 1 bits paint,
        // needs the reversed range.
        if (r.mask && decode.size() != 2)
            decode = r.polarity ? std::vector<double>{1, 0} : std::vector<double>{0, 1};
        // After an indexed image is expanded the list is empty, so no Decode is written and the
        // default applies.
        if (decode.size() == 2 * static_cast<std::size_t>(r.components)) {
            auto array = QPDFObjectHandle::newArray();
            for (double d : decode)
                array.appendItem(QPDFObjectHandle::newReal(std::isfinite(d) ? d : 0.0, 6, true));
            dict.replaceKey("/Decode", array);
        }
        std::string data;
        if (samples.jpeg) {
            dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
            data = std::move(samples.bytes);
        } else if (samples.bytes.size() <= kKeptAsTheyAre) {
            data = std::move(samples.bytes);
        } else {
            data = compress(samples.bytes);
            if (data.empty())
                return fail("the image could not be compressed");
            dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        }
        if (!soft_mask.empty()) {
            auto mask_dict = QPDFObjectHandle::newDictionary();
            mask_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            mask_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            mask_dict.replaceKey("/Width", QPDFObjectHandle::newInteger(r.width));
            mask_dict.replaceKey("/Height", QPDFObjectHandle::newInteger(r.height));
            mask_dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            mask_dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
            // Counted before the string is moved into the document, when its size can no longer be
            // relied on. The same holds for data and key below.
            ps.arena.note_bytes(soft_mask.size());
            dict.replaceKey("/SMask", ps.page.document.add_stream(std::move(soft_mask), mask_dict));
        }
        std::string key;
        if (soft_mask.empty() && data.size() <= kMostSharedImageBytes) {
            // The dictionary's text is part of the key, so equal bytes with another size, Decode
            // or colour space remain separate images. The limit is on the bytes as stored: samples
            // of 200 KB that compress to 40 KB can be shared.
            key = dict.unparse();
            key += '\n';
            key += data;
            if (const auto it = ps.page.image_by_content.find(key); it != ps.page.image_by_content.end()) {
                // A repeat adds no stream; the existing image is painted again at the new
                // placement.
                index = it->second;
                key.clear();
            }
        }
        if (!index) {
            ps.arena.note_bytes(data.size());
            ps.page.images.push_back(ps.page.document.add_stream(std::move(data), dict));
            index = ps.page.images.size() - 1;
            if (!key.empty()) {
                ps.arena.note_bytes(key.size());
                ps.page.image_by_content.emplace(std::move(key), *index);
            }
        }
    } catch (const std::exception& e) {
        return fail(std::string("the image could not be stored (") + e.what() + ")");
    }

    paint_resource(ps, placement, ContentOp::image, *index, r.mask);
    return {};
}

} // namespace

// The operands are gone from the stack even when painting fails, since all of them are popped
// before paint starts.
OperatorOutcome draw_image(PsInterpreter& ps, ImageMode mode)
{
    ImageRequest request = PS_TRY(pop_request(ps, mode));
    PS_TRY(paint(ps, request));
    return O::ok();
}

} // namespace tracer::postscript
