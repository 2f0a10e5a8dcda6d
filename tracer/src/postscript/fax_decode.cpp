#include "tracer/postscript/fax_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tracer::postscript {

namespace {

struct Code {
    const char* bits;
    int value;
};

// Run lengths of white and of black: terminating codes (0..63), then make-up codes.
constexpr Code kWhiteCodes[] = {
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5},
    {"1110", 6}, {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11},
    {"001000", 12}, {"000011", 13}, {"110100", 14}, {"110101", 15}, {"101010", 16},
    {"101011", 17}, {"0100111", 18}, {"0001100", 19}, {"0001000", 20}, {"0010111", 21},
    {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25}, {"0010011", 26},
    {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30}, {"00011010", 31},
    {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35}, {"00010101", 36},
    {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46},
    {"00001010", 47}, {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51},
    {"01010101", 52}, {"00100100", 53}, {"00100101", 54}, {"01011000", 55}, {"01011001", 56},
    {"01011010", 57}, {"01011011", 58}, {"01001010", 59}, {"01001011", 60}, {"00110010", 61},
    {"00110011", 62}, {"00110100", 63},
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320},
    {"00110111", 384}, {"01100100", 448}, {"01100101", 512}, {"01101000", 576},
    {"01100111", 640}, {"011001100", 704}, {"011001101", 768}, {"011010010", 832},
    {"011010011", 896}, {"011010100", 960}, {"011010101", 1024}, {"011010110", 1088},
    {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664}, {"010011011", 1728},
};

constexpr Code kBlackCodes[] = {
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5},
    {"0010", 6}, {"00011", 7}, {"000101", 8}, {"000100", 9}, {"0000100", 10},
    {"0000101", 11}, {"0000111", 12}, {"00000100", 13}, {"00000111", 14}, {"000011000", 15},
    {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18}, {"00001100111", 19},
    {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23},
    {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448},
    {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832},
    {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216},
    {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600},
    {"0000001100100", 1664}, {"0000001100101", 1728},
};

// The make-up codes of long runs, the same for both colours.
constexpr Code kLongMakeUpCodes[] = {
    {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920}, {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The two-dimensional modes; vertical modes carry the offset of a1 from b1.
enum Mode : int { kPass = 100, kHorizontal, kExtension };
constexpr Code kModeCodes[] = {
    {"0001", kPass}, {"001", kHorizontal}, {"1", 0}, {"011", 1}, {"000011", 2}, {"0000011", 3},
    {"010", -1}, {"000010", -2}, {"0000010", -3}, {"0000001", kExtension},
};

constexpr int kLookupBits = 13; // the longest code

// Every code of up to 13 bits found by one look-up of the next 13 bits.
struct Entry {
    std::int16_t value = -1000; // -1000: no code starts so
    std::uint8_t length = 0;
};
using Lookup = std::vector<Entry>;

Lookup make_lookup(std::initializer_list<std::span<const Code>> sets)
{
    Lookup table(std::size_t{1} << kLookupBits);
    for (const auto& set : sets)
        for (const Code& c : set) {
            const std::string_view bits = c.bits;
            unsigned code = 0;
            for (const char b : bits)
                code = code << 1 | (b == '1' ? 1u : 0u);
            const int spare = kLookupBits - static_cast<int>(bits.size());
            for (unsigned low = 0; low < (1u << spare); ++low)
                table[code << spare | low] = {static_cast<std::int16_t>(c.value), static_cast<std::uint8_t>(bits.size())};
        }
    return table;
}

const Lookup& white_lookup()
{
    static const Lookup table = make_lookup({kWhiteCodes, kLongMakeUpCodes});
    return table;
}
const Lookup& black_lookup()
{
    static const Lookup table = make_lookup({kBlackCodes, kLongMakeUpCodes});
    return table;
}
const Lookup& mode_lookup()
{
    static const Lookup table = make_lookup({kModeCodes});
    return table;
}

class Bits {
public:
    explicit Bits(std::string_view in) : in_(in)
    {
        for (std::size_t b = in.size() * 8; b > 0; --b)
            if (bit(b - 1)) {
                last_one_ = b - 1;
                break;
            }
    }

    // The next `n` bits (n <= 24), zeros past the end.
    [[nodiscard]] unsigned peek(int n) const
    {
        unsigned v = 0;
        std::size_t byte = at_ / 8;
        for (int i = 0; i < 4; ++i, ++byte)
            v = v << 8 | (byte < in_.size() ? static_cast<unsigned char>(in_[byte]) : 0u);
        return (v << (at_ % 8)) >> (32 - n);
    }
    void skip(std::size_t n) { at_ += n; }
    void align() { at_ = (at_ + 7) / 8 * 8; }
    [[nodiscard]] bool at_end() const { return at_ >= in_.size() * 8; }
    // Only zero bits (fill) are left.
    [[nodiscard]] bool only_fill_left() const { return !last_one_ || at_ > *last_one_; }

    // An end-of-line code (eleven or more zeros, then a one) is next: consumes it.
    bool take_end_of_line()
    {
        std::size_t b = at_;
        while (b < in_.size() * 8 && !bit(b))
            ++b;
        if (b >= in_.size() * 8 || b - at_ < 11)
            return false;
        at_ = b + 1;
        return true;
    }
    [[nodiscard]] bool end_of_line_next() const { return Bits(*this).take_end_of_line(); }

    // Moves past the next end-of-line code, if any.
    void seek_end_of_line()
    {
        while (!at_end()) {
            std::size_t b = at_;
            while (b < in_.size() * 8 && !bit(b))
                ++b;
            const bool found = b < in_.size() * 8 && b - at_ >= 11;
            at_ = b + 1;
            if (found)
                return;
        }
    }

private:
    [[nodiscard]] bool bit(std::size_t b) const { return (static_cast<unsigned char>(in_[b / 8]) >> (7 - b % 8)) & 1; }

    std::string_view in_;
    std::size_t at_ = 0;
    std::optional<std::size_t> last_one_;
};

// Colour changes of one row: positions where white turns black (even indices)
// and black turns white (odd indices), ascending.
using Changes = std::vector<int>;

class Decoder {
public:
    Decoder(std::string_view in, const PsFaxParameters& p) : bits_(in), p_(p) {}

    Result<std::string> run(std::size_t limit)
    {
        const std::size_t row_bytes = (static_cast<std::size_t>(p_.columns) + 7) / 8;
        std::string out;
        Changes reference; // an all-white line above the first row
        int damaged = 0;
        int row = 0;
        for (; p_.rows <= 0 || row < p_.rows; ++row) {
            // Without a tag bit, mixed data has one one-dimensional row in every K.
            bool two_dimensional = p_.k < 0 || (p_.k > 0 && row % p_.k != 0);
            if (!start_row(two_dimensional))
                break;
            Changes changes;
            bool ok = two_dimensional ? decode_2d(reference, changes) : decode_1d(changes);
            // Where rows end in end-of-line codes, one must follow: otherwise the row was misread.
            if (ok && p_.end_of_line && p_.k >= 0 && !bits_.only_fill_left() && !bits_.end_of_line_next())
                ok = false;
            if (!ok) {
                // Rows framed by end-of-line codes can be skipped to the next one.
                if (!p_.end_of_line || p_.k < 0 || damaged >= p_.damaged_rows_before_error)
                    return fail("bad CCITTFaxDecode data (row " + std::to_string(row + 1) + ")");
                ++damaged;
                bits_.seek_end_of_line();
                resumed_ = true;
                changes = reference;
            }
            if (out.size() + row_bytes > limit)
                return fail("compressed data expands too far");
            append_row(out, changes, row_bytes);
            reference = std::move(changes);
        }
        if (p_.rows > 0 && row < p_.rows)
            return fail("CCITTFaxDecode data ends after " + std::to_string(row) + " of " + std::to_string(p_.rows) +
                        " rows");
        return out;
    }

private:
    Bits bits_;
    PsFaxParameters p_;
    bool resumed_ = false; // a damaged row was skipped up to and past an end-of-line code

    // Reads what comes before a row (fill, end-of-line codes, the tag bit); false at the end of the data.
    bool start_row(bool& two_dimensional)
    {
        int lines = resumed_ ? 1 : 0;
        if (resumed_)
            skip_tag_before_end_of_line();
        resumed_ = false;
        // Aligned rows without end-of-line codes start at the next byte: the fill's zeros
        // and the row's first zeros must not pass for an end-of-line code.
        if (p_.encoded_byte_align && (p_.k < 0 || !p_.end_of_line))
            bits_.align();
        // Fill before an end-of-line code is any number of zeros, so aligned codes need no more.
        while (bits_.take_end_of_line()) {
            ++lines;
            skip_tag_before_end_of_line();
        }
        if (bits_.at_end() || bits_.only_fill_left())
            return false;
        // Two end-of-line codes in a row end the block.
        if (p_.end_of_block && lines >= 2)
            return false;
        // The tag bit follows an end-of-line code: 1 for a one-dimensional row.
        if (p_.k > 0 && lines > 0) {
            two_dimensional = bits_.peek(1) == 0;
            bits_.skip(1);
        }
        return true;
    }

    // In tagged data the end of the block is end-of-line codes each followed by its tag bit.
    void skip_tag_before_end_of_line()
    {
        if (p_.k <= 0)
            return;
        Bits probe = bits_;
        probe.skip(1);
        if (probe.end_of_line_next())
            bits_.skip(1);
    }

    // One run: make-up codes, then a terminating code. -1 when no code matches.
    int read_run(bool black)
    {
        const Lookup& table = black ? black_lookup() : white_lookup();
        int total = 0;
        for (;;) {
            if (bits_.at_end())
                return -1;
            const Entry e = table[bits_.peek(kLookupBits)];
            if (e.length == 0)
                return -1;
            bits_.skip(e.length);
            total += e.value;
            if (total > p_.columns)
                return -1;
            if (e.value < 64)
                return total;
        }
    }

    // Uncompressed mode, entered at `at`: each code gives pixels as they are, up to
    // an exit code, whose tag bit is the colour of what follows. Changes are added
    // where a pixel's colour differs from the one before; `black` becomes the tag.
    bool decode_uncompressed(Changes& changes, int& at, bool& black)
    {
        auto paint = [&](int count, bool colour) {
            if (count <= 0)
                return true;
            if (at + count > p_.columns)
                return false;
            if ((changes.size() % 2 == 1) != colour)
                changes.push_back(at);
            at += count;
            return true;
        };
        for (;;) {
            if (bits_.at_end())
                return false;
            // Codes are zeros then a one: 0-4 zeros, that many white pixels and a
            // black one; 5, five white pixels; 6-10, 0-4 white pixels and the exit.
            const unsigned next = bits_.peek(12);
            int zeros = 0;
            while (zeros < 12 && !(next & (0x800u >> zeros)))
                ++zeros;
            if (zeros > 10)
                return false;
            bits_.skip(static_cast<std::size_t>(zeros) + 1);
            if (zeros <= 4) {
                if (!paint(zeros, false) || !paint(1, true))
                    return false;
            } else if (zeros == 5) {
                if (!paint(5, false))
                    return false;
            } else {
                if (!paint(zeros - 6, false) || bits_.at_end())
                    return false;
                black = bits_.peek(1) == 1;
                bits_.skip(1);
                if ((changes.size() % 2 == 1) != black)
                    changes.push_back(at);
                return true;
            }
        }
    }

    bool decode_1d(Changes& changes)
    {
        int at = 0;
        bool black = false;
        while (at < p_.columns) {
            // The extension code 000000001 with 111 enters uncompressed mode.
            if (bits_.peek(12) == 0x00Fu) {
                bits_.skip(12);
                if (!decode_uncompressed(changes, at, black))
                    return false;
                continue;
            }
            const int run = read_run(black);
            if (run < 0 || at + run > p_.columns)
                return false;
            at += run;
            changes.push_back(at);
            black = !black;
        }
        finish(changes);
        return true;
    }

    bool decode_2d(const Changes& reference, Changes& changes)
    {
        const int columns = p_.columns;
        auto ref = [&](std::size_t i) { return i < reference.size() ? reference[i] : columns; };
        int a0 = -1; // the imaginary white pixel before the row
        bool black = false;
        std::size_t i = 0;
        while (a0 < columns) {
            // b1: the first change on the line above, right of a0, to the colour opposite a0's.
            while (i < reference.size() && (reference[i] <= a0 || (i % 2 == 1) != black))
                ++i;
            const int b1 = ref(i), b2 = ref(i + 1);
            if (bits_.at_end())
                return false;
            const Entry e = mode_lookup()[bits_.peek(kLookupBits)];
            if (e.length == 0)
                return false;
            if (e.value == kExtension) {
                // 0000001 with 111 enters uncompressed mode at a0; no other extension is defined.
                if (bits_.peek(10) != 0x00Fu)
                    return false;
                bits_.skip(10);
                int at = std::max(a0, 0);
                if (!decode_uncompressed(changes, at, black))
                    return false;
                a0 = at;
                i = 0;
                continue;
            }
            bits_.skip(e.length);
            if (e.value == kPass) {
                a0 = b2;
            } else if (e.value == kHorizontal) {
                const int first = read_run(black);
                const int second = first < 0 ? -1 : read_run(!black);
                if (second < 0)
                    return false;
                const int a1 = std::max(a0, 0) + first, a2 = a1 + second;
                if (a2 > columns)
                    return false;
                changes.push_back(a1);
                changes.push_back(a2);
                a0 = a2;
            } else {
                const int a1 = b1 + e.value;
                if (a1 < std::max(a0, 0) || a1 > columns)
                    return false;
                changes.push_back(a1);
                a0 = a1;
                black = !black;
            }
            // The next b1 is at most one change back: a1 may lie left of this b1.
            if (i > 0)
                --i;
        }
        finish(changes);
        return true;
    }

    // Drops changes at the right edge and empty runs (two equal changes cancel).
    void finish(Changes& changes) const
    {
        std::size_t kept = 0;
        for (const int c : changes) {
            if (c >= p_.columns)
                break;
            if (kept > 0 && changes[kept - 1] == c)
                --kept;
            else
                changes[kept++] = c;
        }
        changes.resize(kept);
    }

    void append_row(std::string& out, const Changes& changes, std::size_t row_bytes) const
    {
        const std::size_t at = out.size();
        // Black is a 0 bit unless BlackIs1.
        out.append(row_bytes, p_.black_is_1 ? '\0' : '\xFF');
        auto* row = reinterpret_cast<unsigned char*>(out.data() + at);
        for (std::size_t c = 0; c < changes.size(); c += 2) {
            const int to = c + 1 < changes.size() ? changes[c + 1] : p_.columns;
            for (int x = changes[c]; x < to; ++x) {
                const auto bit = static_cast<unsigned char>(0x80u >> (x % 8));
                row[x / 8] = p_.black_is_1 ? static_cast<unsigned char>(row[x / 8] | bit)
                                           : static_cast<unsigned char>(row[x / 8] & ~bit);
            }
        }
    }
};

} // namespace

Result<std::string> decode_ccitt_fax(std::string_view in, const PsFaxParameters& parameters, std::size_t limit)
{
    if (parameters.columns < 1 || parameters.columns > (1 << 20) || parameters.rows < 0 ||
        parameters.damaged_rows_before_error < 0)
        return fail("bad CCITTFaxDecode parameters");
    return Decoder(in, parameters).run(limit);
}

} // namespace tracer::postscript
