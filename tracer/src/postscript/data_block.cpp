/*
 * Finds, extracts and decodes data that a PostScript program embeds in its own text or supplies
 * through a string or a procedure. read_data_block relies on load_file, which gets the undecoded
 * bytes, closes the file and its sources, runs the filters in order and keeps the result in the
 * file, where later reads find it. A block in the program text starts at ps.position, which then
 * moves past it, so such blocks must be read in the order the program reaches them. Limits on
 * decoded size stop small inputs that expand hugely.
 */
#include "tracer/postscript/data_block.h"

#include "tracer/postscript/fax_decode.h"
#include "tracer/postscript/interpreter.h"
#include "tracer/postscript/scanner.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tracer::postscript {

// Needs file.end_string to be set. In the result, data_end is where the data stops and after is
// where reading goes on; they differ by the length of the end string.
Result<BlockEnd> find_block_end(std::string_view text, std::size_t from, const PsFile& file)
{
    const std::string& end = *file.end_string;
    if (end.empty()) {
        // No end string: the count is the number of bytes, and 0 means all there is.
        if (file.end_count <= 0)
            return BlockEnd{text.size(), text.size()};
        // Clamping `from` keeps the unsigned subtraction from wrapping when the start lies past
        // the end of the text.
        if (static_cast<std::uint64_t>(file.end_count) > text.size() - std::min(from, text.size()))
            return fail("embedded data is cut short");
        const std::size_t stop = from + static_cast<std::size_t>(file.end_count);
        return BlockEnd{stop, stop};
    }
    std::size_t at = from;
    // The first `end_count` occurrences belong to the data; the next one ends it.
    for (std::int64_t passed = 0;; ++passed) {
        // With end string "EOD" and a count of 1, "aEODbEODc" passes over the hit at 1 and stops
        // at the hit at 5, so the data is "aEODb" and reading goes on at 8. A count of zero or
        // less stops at the first hit. The search resumes after a whole match, so occurrences
        // never overlap.
        const std::size_t hit = text.find(end, at);
        if (hit == std::string_view::npos)
            return fail("embedded data isn't terminated");
        if (passed >= file.end_count)
            return BlockEnd{hit, hit + end.size()};
        at = hit + end.size();
    }
}

void close_file_chain(PsInterpreter& ps, Handle file)
{
    // Chains are short and acyclic (a filter's source exists before it), but stay bounded.
    std::optional<Handle> at = file;
    for (int i = 0; at && i < 10'000; ++i) {
        // Closing the sources too keeps the same underlying data from being taken a second time
        // through another filter of the chain.
        PsFile& f = ps.arena.file(*at);
        // The bare program text is never used up: it only stands for the reading position.
        if (!f.filters.empty() || f.end_string)
            f.closed = true;
        at = f.source;
    }
}

namespace {

// The end of a JPEG stream: its marker segments walked from the start-of-image
// marker to the end-of-image one, each scan's coded bytes passed over (a 0xFF
// there is followed by 0 or a restart marker). None when it does not get there.
std::optional<std::size_t> jpeg_end(std::string_view text, std::size_t start)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The caller keeps start within the text; otherwise the subtraction would wrap.
    if (text.size() - start < 2 || byte(start) != 0xFF || byte(start + 1) != 0xD8)
        return std::nullopt;
    std::size_t at = start + 2;
    while (at + 1 < text.size()) {
        if (byte(at) != 0xFF)
            return std::nullopt;
        while (at + 1 < text.size() && byte(at + 1) == 0xFF) // fill bytes
            ++at;
        if (at + 1 >= text.size())
            return std::nullopt;
        const unsigned char marker = byte(at + 1);
        at += 2;
        if (marker == 0xD9)
            return at;
        // These markers stand alone, with no length field after them, so the walk goes straight to
        // the next marker.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (at + 1 >= text.size())
            return std::nullopt;
        // The length is big-endian and counts its own two bytes, so anything below 2 is malformed,
        // and adding it to `at` lands on the next marker.
        const std::size_t length = std::size_t{byte(at)} << 8 | byte(at + 1);
        if (length < 2 || length > text.size() - at)
            return std::nullopt;
        at += length;
        if (marker != 0xDA)
            continue;
        // Only start-of-scan is followed by coded bytes of no stated length. The loop stops at the
        // first 0xFF that begins a real marker, and the outer loop takes it from there, so files
        // with several scans work too.
        while (at + 1 < text.size() &&
               !(byte(at) == 0xFF && byte(at + 1) != 0 && (byte(at + 1) < 0xD0 || byte(at + 1) > 0xD7)))
            ++at;
    }
    return std::nullopt;
}

// Where binary data read by a decoder that finds its own end stops: run-length
// data after its end byte, compressed data after the end of its stream, JPEG
// data after its end-of-image marker. None when the data does not reach its end.
std::optional<std::size_t> self_delimited_end(std::string_view text, std::size_t start, std::string_view filter)
{
    if (filter == "RunLengthDecode") {
        for (std::size_t at = start; at < text.size();) {
            const auto length = static_cast<unsigned char>(text[at]);
            if (length == 128)
                return at + 1;
            // A length byte below 128 is followed by length + 1 literal bytes, one above 128 by a
            // single byte to repeat. Length 4 thus moves on by 6, and length 250 by 2.
            at += length < 128 ? std::size_t{length} + 2 : 2;
        }
        return std::nullopt;
    }
    if (filter == "DCTDecode")
        return jpeg_end(text, start);
    // Other binary filters have no end that is looked for here, so read_raw_block refuses their
    // data unless an end string bounds it.
    if (filter != "FlateDecode")
        return std::nullopt;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + start));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(text.size() - start, 0x7FFFFFFF));
    char buf[65536];
    std::size_t produced = 0;
    int rc = Z_OK;
    // The stream is inflated only to find its end; its size is bounded as decoding is.
    while (rc == Z_OK && produced <= kMaxDecodedBytes) {
        // The same buffer is overwritten on each round, as the output is thrown away; only the
        // count of consumed input matters.
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += sizeof buf - z.avail_out;
    }
    // Has to be read before inflateEnd releases the stream's state. Input after the compressed
    // stream isn't counted, so start + used is the first byte of whatever follows.
    const std::size_t used = static_cast<std::size_t>(z.total_in);
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return start + used;
}

} // namespace

// Cuts the block out of the program text without decoding it. ps.position moves only on success,
// and the file isn't marked closed here: load_file does that once the bytes are in hand.
Result<std::string> read_raw_block(PsInterpreter& ps, const PsFile& file)
{
    if (file.closed)
        return fail("the embedded data was already read");
    const std::string_view text = ps.program;
    std::size_t start = std::min(ps.position, text.size());
    // Exactly one separator after the operator that starts the data is dropped, with a CR LF pair
    // counted as one. Skipping more could eat binary data that happens to begin with a white-space
    // byte.
    if (start < text.size() && text[start] == '\r')
        start += (start + 1 < text.size() && text[start + 1] == '\n') ? 2 : 1;
    else if (start < text.size() && is_ps_whitespace(static_cast<unsigned char>(text[start])))
        ++start;
    BlockEnd end{};
    // An explicit end string wins over what the first filter could find by itself. Only the first
    // filter matters, since it is the one that reads the raw text.
    if (file.end_string) {
        end = TRY(find_block_end(text, start, file));
    } else if (!file.filters.empty() && file.filters.front() == "ASCII85Decode") {
        const std::size_t hit = text.find("~>", start);
        if (hit == std::string_view::npos)
            return fail("ASCII85 data isn't terminated");
        // The marker is left out of the data but passed over in the program, so the scanner
        // doesn't meet it as a token.
        end = {hit, hit + 2};
    } else if (!file.filters.empty() && file.filters.front() == "ASCIIHexDecode") {
        const std::size_t hit = text.find('>', start);
        if (hit == std::string_view::npos)
            return fail("hex data isn't terminated");
        end = {hit, hit + 1};
    } else if (const auto stop = file.filters.empty() ? std::nullopt
                                                     : self_delimited_end(text, start, file.filters.front())) {
        // Nothing is cut off here, because the decoder needs the end byte or trailer that is part
        // of its own data.
        end = {*stop, *stop};
    } else {
        return fail("binary data in the file");
    }
    ps.position = end.after;
    return std::string(text.substr(start, end.data_end - start));
}

// Five characters, as base-85 digits, make four bytes. A short last group works too: "5l" has
// digits 20 and 75, padding gives 1090685999, and its top byte is 65, the letter A.
Result<std::string> decode_ascii85(std::string_view in)
{
    std::string out;
    out.reserve(in.size() / 5 * 4 + 4);
    std::uint32_t group[5];
    int n = 0;
    auto flush = [&](int count) -> Result<void> {
        // A partial group of k characters gives k - 1 bytes, padded with 'u'.
        std::uint64_t value = 0;
        for (int i = 0; i < 5; ++i)
            value = value * 85 + (i < count ? group[i] : 84);
        // Five digits can reach 85^5 - 1, which is above 32 bits; hence the 64-bit sum and this
        // check.
        if (value > 0xFFFFFFFFull)
            return fail("bad ASCII85 data");
        const int bytes = count == 5 ? 4 : count - 1;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (24 - 8 * i)) & 0xFF));
        return {};
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (is_ps_whitespace(c))
            continue;
        if (c == '~')
            break; // the end marker, when the data was bounded some other way
        // Stands for four zero bytes, but only between groups. Inside a group it falls through to
        // the range check and fails.
        if (c == 'z' && n == 0) {
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u')
            return fail("bad ASCII85 data");
        group[n++] = c - '!';
        if (n == 5) {
            TRY(flush(5));
            n = 0;
        }
    }
    // One character left over can't make up even a single byte.
    if (n == 1)
        return fail("bad ASCII85 data");
    if (n > 1)
        TRY(flush(n));
    return out;
}

std::string decode_ascii_hex(std::string_view in)
{
    std::string out;
    out.reserve(in.size() / 2 + 1);
    // The first digit of a pair while it waits for the second, or -1 when none is waiting.
    int high = -1;
    for (const char ch : in) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch == '>')
            break; // the end marker, when the data was bounded some other way
        else
            continue; // white space and stray characters are skipped
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        out.push_back(static_cast<char>(high << 4)); // an odd final digit is followed by 0
    return out;
}

// Input that ends early isn't an error: what was inflated so far is returned, and empty input
// gives an empty string. Corrupt data and output beyond the limit do fail, and each way out calls
// inflateEnd, since z_stream doesn't free its own state.
Result<std::string> decode_flate(std::string_view in, std::size_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return fail("bad compressed data");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 0x7FFFFFFF));
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            inflateEnd(&z);
            return fail("bad compressed data");
        }
        const std::size_t got = sizeof buf - z.avail_out;
        // Checked before appending, so the output never grows past the limit, even for a moment.
        if (out.size() + got > limit) {
            inflateEnd(&z);
            return fail("compressed data expands too far");
        }
        out.append(buf, got);
        // No progress: the input ran out before the stream's end; keep what came.
        if (rc == Z_BUF_ERROR || (got == 0 && z.avail_in == 0))
            break;
    }
    inflateEnd(&z);
    return out;
}

// Undoes the differencing applied before compression. Values of 1 or less mean none, 2 is the TIFF
// scheme, and 10 to 15 are the PNG schemes, which are handled alike because each row names its own
// filter.
Result<std::string> apply_predictor(std::string data, const PsPredictor& p)
{
    if (p.predictor <= 1)
        return data;
    const int bpc = p.bits_per_component, colors = p.colors;
    if ((bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || colors < 1 || colors > 32 ||
        p.columns < 1 || p.columns > (1 << 24))
        return fail("bad predictor parameters");
    const std::size_t bits_per_pixel = static_cast<std::size_t>(bpc) * static_cast<std::size_t>(colors);
    // Rows are padded to whole bytes: 3 columns of 3 one-bit colours are 9 bits and take 2 bytes.
    const std::size_t row = (bits_per_pixel * static_cast<std::size_t>(p.columns) + 7) / 8;
    // The distance back to the matching byte of the pixel on the left; pixels smaller than a byte
    // use 1.
    const std::size_t pixel_bytes = std::max<std::size_t>(1, bits_per_pixel / 8);
    if (p.predictor == 2) {
        // TIFF: each component is the difference from the same component to its left.
        for (std::size_t r = 0; r + row <= data.size(); r += row) {
            auto* b = reinterpret_cast<unsigned char*>(data.data() + r);
            if (bpc == 8) {
                for (std::size_t i = pixel_bytes; i < row; ++i)
                    b[i] = static_cast<unsigned char>(b[i] + b[i - pixel_bytes]);
            } else if (bpc == 16) {
                for (std::size_t i = pixel_bytes; i + 1 < row; i += 2) {
                    const unsigned v = ((b[i] << 8 | b[i + 1]) + (b[i - pixel_bytes] << 8 | b[i - pixel_bytes + 1])) & 0xFFFF;
                    b[i] = static_cast<unsigned char>(v >> 8);
                    b[i + 1] = static_cast<unsigned char>(v);
                }
            } else {
                const unsigned mask = (1u << bpc) - 1;
                const std::size_t samples = static_cast<std::size_t>(p.columns) * static_cast<std::size_t>(colors);
                auto get = [&](std::size_t k) {
                    const std::size_t bit = k * static_cast<std::size_t>(bpc);
                    // Samples are packed from the high bit down: with 4 bits, sample 1 starts at
                    // bit 4 and the shift is 0, which picks the low half of the byte.
                    return (b[bit / 8] >> (8 - bpc - bit % 8)) & mask;
                };
                auto set = [&](std::size_t k, unsigned v) {
                    const std::size_t bit = k * static_cast<std::size_t>(bpc);
                    const unsigned shift = 8 - static_cast<unsigned>(bpc) - bit % 8;
                    b[bit / 8] = static_cast<unsigned char>((b[bit / 8] & ~(mask << shift)) | ((v & mask) << shift));
                };
                for (std::size_t k = static_cast<std::size_t>(colors); k < samples; ++k)
                    set(k, get(k) + get(k - static_cast<std::size_t>(colors)));
            }
        }
        return data;
    }
    if (p.predictor < 10 || p.predictor > 15)
        return fail("bad predictor parameters");
    // PNG: every row starts with its own filter type byte.
    std::string out;
    out.reserve(data.size());
    // The row above the first one counts as all zeros.
    std::string previous(row, '\0');
    for (std::size_t r = 0; r < data.size(); r += row + 1) {
        const auto type = static_cast<unsigned char>(data[r]);
        // A short last row is decoded as far as it goes, and only those bytes are output.
        const std::size_t have = std::min(row, data.size() - r - 1);
        std::string current(row, '\0');
        for (std::size_t i = 0; i < have; ++i) {
            const unsigned x = static_cast<unsigned char>(data[r + 1 + i]);
            const unsigned a = i >= pixel_bytes ? static_cast<unsigned char>(current[i - pixel_bytes]) : 0;
            const unsigned up = static_cast<unsigned char>(previous[i]);
            const unsigned c = i >= pixel_bytes ? static_cast<unsigned char>(previous[i - pixel_bytes]) : 0;
            unsigned v;
            switch (type) {
            case 0: v = x; break;
            case 1: v = x + a; break;
            case 2: v = x + up; break;
            case 3: v = x + (a + up) / 2; break;
            case 4: {
                const int pa = std::abs(static_cast<int>(up) - static_cast<int>(c));
                const int pb = std::abs(static_cast<int>(a) - static_cast<int>(c));
                const int pc = std::abs(static_cast<int>(a) + static_cast<int>(up) - 2 * static_cast<int>(c));
                // The Paeth choice: of left, up and upper left, the one closest to left + up -
                // upper left, with ties going in that order. For 10, 20 and 12 the distances are
                // 8, 2 and 6, so up is used.
                v = x + ((pa <= pb && pa <= pc) ? a : (pb <= pc ? up : c));
                break;
            }
            default: return fail("bad predictor data");
            }
            current[i] = static_cast<char>(v & 0xFF);
        }
        out.append(current, 0, have);
        previous = std::move(current);
    }
    return out;
}

Result<std::string> decode_run_length(std::string_view in, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto length = static_cast<unsigned char>(in[i++]);
        if (length == 128)
            break;
        // 4 means five literal bytes, and 254 means three copies of the next byte.
        const std::size_t n = length < 128 ? std::size_t{length} + 1 : 257 - std::size_t{length};
        if (out.size() + n > limit)
            return fail("compressed data expands too far");
        if (length < 128) {
            // Input that stops in the middle of a literal run gives the bytes that are there.
            const std::size_t take = std::min(n, in.size() - i);
            out.append(in.substr(i, take));
            i += take;
        } else if (i < in.size()) {
            out.append(n, in[i++]);
        }
    }
    return out;
}

Result<std::string> decode_lzw(std::string_view in, bool early_change, std::size_t limit)
{
    // Codes of 9 to 12 bits, most significant first; 256 clears the table, 257 ends the data.
    std::vector<std::string> table;
    auto reset = [&] {
        // Entries 256 and 257 are empty placeholders, so that the first added string gets code
        // 258. Both codes are dealt with before any lookup.
        table.assign(258, {});
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] = std::string(1, static_cast<char>(i));
    };
    reset();
    std::string out;
    std::uint32_t buffer = 0;
    int held = 0, width = 9;
    constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t previous = kNone; // the code before this one since the last clear
    for (std::size_t i = 0;;) {
        while (held < width && i < in.size()) {
            // Bits already used are left in the high part and shift out in time; the mask below
            // hides them.
            buffer = (buffer << 8) | static_cast<unsigned char>(in[i++]);
            held += 8;
        }
        if (held < width)
            break;
        const std::uint32_t code = (buffer >> (held - width)) & ((1u << width) - 1);
        held -= width;
        if (code == 256) {
            reset();
            width = 9;
            previous = kNone;
            continue;
        }
        if (code == 257)
            break;
        std::string entry;
        if (code < table.size())
            entry = table[code];
        else if (code == table.size() && previous != kNone)
            entry = table[previous] + table[previous][0];
        else
            return fail("bad LZW data");
        if (out.size() + entry.size() > limit)
            return fail("compressed data expands too far");
        out += entry;
        // The first code after a clear adds nothing, having no predecessor. At 4096 entries the
        // table stops growing, as 12 bits can't name more.
        if (previous != kNone && table.size() < 4096)
            table.push_back(table[previous] + entry[0]);
        previous = code;
        // With early change the width grows one entry sooner: codes become 10 bits wide at 511
        // entries instead of 512. A wrong setting puts every later code out of step.
        const std::size_t next = table.size() + (early_change ? 1 : 0);
        width = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
    }
    return out;
}

// Applies the filters from first to last, each one working on the output of the one before. `jpeg`
// may be null and is only ever set to true, so the caller has to start it at false.
Result<std::string> decode_filters(std::string bytes, const PsFile& file, std::size_t limit, bool* jpeg)
{
    for (std::size_t i = 0; i < file.filters.size(); ++i) {
        const std::string& name = file.filters[i];
        const PsPredictor predictor = i < file.predictors.size() ? file.predictors[i] : PsPredictor{};
        if (name == "ASCII85Decode") {
            bytes = TRY(decode_ascii85(bytes));
        } else if (name == "ASCIIHexDecode") {
            bytes = decode_ascii_hex(bytes);
        } else if (name == "FlateDecode") {
            bytes = TRY(apply_predictor(TRY(decode_flate(bytes, limit)), predictor));
        } else if (name == "LZWDecode") {
            bytes = TRY(apply_predictor(TRY(decode_lzw(bytes, predictor.early_change, limit)), predictor));
        } else if (name == "RunLengthDecode") {
            bytes = TRY(decode_run_length(bytes, limit));
        } else if (name == "CCITTFaxDecode") {
            bytes = TRY(decode_ccitt_fax(bytes, predictor.fax, limit));
        } else if (name == "NullEncode") {
        } else if (name == "DCTDecode" && i + 1 == file.filters.size()) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
            if (bytes.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
                return fail("bad JPEG data");
            if (jpeg)
                *jpeg = true;
        } else {
            return fail(name + " image data");
        }
        // Also covers the decoders that take no limit themselves.
        if (bytes.size() > limit)
            return fail("compressed data expands too far");
    }
    return bytes;
}

namespace {

// Blocks up to this size are remembered with what their filters made of them.
constexpr std::size_t kMostRememberedBlockBytes = 16 * 1024;

// The bytes a file reads before its filters: the program text's block, its string
// or what its procedure gives, cut at the end string.
Result<std::string> undecoded_bytes(PsInterpreter& ps, Handle h)
{
    // A copy, so running the procedure below can't change or move the description being read.
    const PsFile file = ps.arena.file(h);
    if (!file.raw && !file.procedure)
        return read_raw_block(ps, file);
    std::string bytes;
    if (file.raw) {
        bytes = *file.raw;
    } else {
        // A procedure may read another such file, or its own: the nesting is bounded.
        if (ps.name_depth >= kMaxNameNesting)
            return fail(std::string(kNestsTooDeeply));
        const NestingLevel level{ps.name_depth};
        // The procedure is run again and again, each time leaving one string on the operand stack;
        // an empty string ends the data.
        for (;;) {
            const PsValue proc = *file.procedure;
            const OperatorOutcome outcome = ps.execute_value(proc);
            if (!outcome.is_continue())
                return fail(outcome.message().empty() ? std::string(kStoppedUnexpectedly) : outcome.message());
            const PsValue piece = TRY(ps.pop_operand());
            if (piece.kind != PsKind::string)
                return fail("a data procedure didn't return a string");
            const std::string_view text = ps.arena.string(piece.handle);
            if (text.empty())
                break;
            if (bytes.size() + text.size() > kMaxDecodedBytes)
                return fail("compressed data expands too far");
            bytes += text;
        }
    }
    if (file.end_string) {
        const BlockEnd end = TRY(find_block_end(bytes, 0, file));
        bytes.resize(end.data_end);
    }
    return bytes;
}

} // namespace

Result<void> load_file(PsInterpreter& ps, Handle h, std::size_t limit)
{
    // This test has to come before the one for closed: a successful load leaves the file both
    // closed and holding data. If decoding fails, the file is closed without data, and another
    // attempt reports it as already read.
    if (ps.arena.file(h).data)
        return {};
    if (ps.arena.file(h).closed)
        return fail("the embedded data was already read");
    std::string raw = TRY(undecoded_bytes(ps, h));
    close_file_chain(ps, h);
    bool jpeg = false;
    // A small block read again through the same filters (a glyph drawn as a
    // compressed picture at each use of its letter) is decoded once.
    std::string key;
    // The key holds the filter names, all their parameters and the raw bytes, so equal blocks with
    // different settings stay apart. An empty key means the block isn't remembered.
    if (raw.size() <= kMostRememberedBlockBytes && !ps.arena.file(h).filters.empty()) {
        for (std::size_t i = 0; i < ps.arena.file(h).filters.size(); ++i) {
            const PsFile& f = ps.arena.file(h);
            // The same default as in decode_filters, so the key describes the settings really
            // used.
            const PsPredictor p = i < f.predictors.size() ? f.predictors[i] : PsPredictor{};
            const PsFaxParameters& x = p.fax;
            key += f.filters[i];
            for (const int v : {p.predictor, p.colors, p.bits_per_component, p.columns, int{p.early_change}, x.k,
                                x.columns, x.rows, int{x.encoded_byte_align}, int{x.end_of_line},
                                int{x.end_of_block}, int{x.black_is_1}, x.damaged_rows_before_error})
                key += ' ' + std::to_string(v);
            key += '\n';
        }
        key += raw;
    }
    std::string decoded;
    if (const auto it = key.empty() ? ps.decoded_blocks.end() : ps.decoded_blocks.find(key);
        it != ps.decoded_blocks.end() && it->second.first.size() <= limit) {
        decoded = it->second.first;
        jpeg = it->second.second;
    } else {
        decoded = TRY(decode_filters(std::move(raw), ps.arena.file(h), limit, &jpeg));
        // Results above 256 KiB aren't kept, however small their input was.
        if (!key.empty() && decoded.size() <= kMostRememberedBlockBytes * 16) {
            ps.arena.note_bytes(key.size() + decoded.size());
            ps.decoded_blocks.insert_or_assign(std::move(key), std::pair{decoded, jpeg});
        }
    }
    ps.arena.note_bytes(decoded.size());
    PsFile& file = ps.arena.file(h);
    file.data = std::move(decoded);
    file.read_at = 0;
    file.jpeg = jpeg;
    return {};
}

// Hands out what hasn't been read yet and marks it all as read, so a second call gives an empty
// block, not an error.
Result<PsDataBlock> read_data_block(PsInterpreter& ps, Handle h, std::size_t limit)
{
    TRY(load_file(ps, h, limit));
    PsFile& file = ps.arena.file(h);
    PsDataBlock block;
    block.jpeg = file.jpeg;
    block.bytes = file.data->substr(std::min(file.read_at, file.data->size()));
    file.read_at = file.data->size();
    return block;
}

} // namespace tracer::postscript
