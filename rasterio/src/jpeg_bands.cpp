#include "jpeg_bands.h"

#include "tracer/fresh_pages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <numeric>
#include <optional>
#include <thread>

namespace kl::jpeg {
namespace {

// A Huffman table as the file defines it: for decoding, a look-up of the
// first bits and the canonical limits beyond; for stepping over an AC
// coefficient, what the same bits say about it with its value bits; for
// writing, each symbol's code.
struct Huffman {
    static constexpr int kFast = 12;
    bool defined = false;
    std::array<std::uint16_t, 1 << kFast> fast{}; // length << 8 | symbol; 0 = longer
    // Bits 0-3: the code's and the value's bits together; 4-8: coefficients
    // passed; kEnd: the end of the block; 0: not in the look-up's bits.
    static constexpr std::uint16_t kEnd = 1 << 10;
    std::array<std::uint16_t, 1 << kFast> step{};
    std::array<std::int32_t, 18> max_code{};      // largest code of each length, -1 if none
    std::array<std::int32_t, 17> first_index{};   // index into symbols of each length's first code
    std::array<std::int32_t, 17> first_code{};
    std::array<std::uint8_t, 256> symbols{};
    std::array<std::uint16_t, 256> code_of{};
    std::array<std::uint8_t, 256> length_of{}; // 0 = symbol absent
};

bool build(Huffman& h, const std::uint8_t* counts, const std::uint8_t* symbols, std::size_t total)
{
    h = Huffman{};
    std::copy(symbols, symbols + total, h.symbols.begin());
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        h.first_index[length] = std::int32_t(k);
        h.first_code[length] = std::int32_t(code);
        for (unsigned i = 0; i < counts[length - 1]; ++i, ++k, ++code) {
            if (code >= (1u << length))
                return false; // more codes than the length holds
            const std::uint8_t s = symbols[k];
            if (h.length_of[s] != 0)
                return false; // a symbol twice
            h.code_of[s] = std::uint16_t(code);
            h.length_of[s] = std::uint8_t(length);
            if (length <= Huffman::kFast) {
                const unsigned shift = Huffman::kFast - length;
                for (unsigned fill = 0; fill < (1u << shift); ++fill)
                    h.fast[(code << shift) | fill] = std::uint16_t(length << 8 | s);
            }
        }
        h.max_code[length] = counts[length - 1] ? std::int32_t(code - 1) : -1;
        code <<= 1;
    }
    for (std::size_t head = 0; head < h.fast.size(); ++head) {
        const std::uint16_t e = h.fast[head];
        if (e == 0)
            continue;
        const unsigned length = e >> 8, rs = e & 0xff, run = rs >> 4, bits = rs & 15;
        if (length + bits > unsigned(Huffman::kFast))
            continue;
        if (bits == 0)
            h.step[head] = std::uint16_t(length | (run == 15 ? 16u << 4 : Huffman::kEnd));
        else
            h.step[head] = std::uint16_t((length + bits) | (run + 1) << 4);
    }
    h.defined = true;
    return true;
}

// The symbol of `h` the bits `head` begin with, and its code's length; false
// where no code matches.
bool symbol_of(const Huffman& h, std::uint64_t head, unsigned& symbol, unsigned& length)
{
    if (const std::uint16_t e = h.fast[head >> (64 - Huffman::kFast)]; e != 0) {
        symbol = e & 0xff;
        length = e >> 8;
        return true;
    }
    for (unsigned l = Huffman::kFast + 1; l <= 16; ++l) {
        const std::int32_t code = std::int32_t(head >> (64 - l));
        if (code <= h.max_code[l]) {
            symbol = h.symbols[std::size_t(h.first_index[l] + code - h.first_code[l])];
            length = l;
            return true;
        }
    }
    return false;
}

// Writes coded data with its stuffing: every 0xFF byte is followed by a zero.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // Up to 32 bits; they reach `out` four bytes at a time, and all of them
    // by pad().
    void put(std::uint32_t bits, int n)
    {
        buffer_ = buffer_ << n | (bits & ((std::uint64_t(1) << n) - 1));
        held_ += n;
        if (held_ >= 32) {
            held_ -= 32;
            const std::uint32_t word = std::uint32_t(buffer_ >> held_);
            // No byte of it 0xFF (none of ~word zero): the four at once.
            if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
                const std::uint32_t bytes = __builtin_bswap32(word);
                const std::size_t at = out_.size();
                out_.resize(at + 4);
                std::memcpy(out_.data() + at, &bytes, 4);
            } else {
                for (int shift = 24; shift >= 0; shift -= 8)
                    byte(std::uint8_t(word >> shift));
            }
        }
    }
    // Bits [from, to) of `data`, which has 8 bytes of room past its end.
    void copy(const std::uint8_t* data, std::size_t from, std::size_t to)
    {
        while (from < to) {
            const int n = int(std::min<std::size_t>(32, to - from));
            std::uint64_t word;
            std::memcpy(&word, data + from / 8, 8);
            word = __builtin_bswap64(word);
            put(std::uint32_t((word << (from % 8)) >> (64 - n)), n);
            from += std::size_t(n);
        }
    }
    // Ones up to the byte's end, as an encoder leaves the last byte.
    void pad()
    {
        if (held_ % 8)
            put((1u << (8 - held_ % 8)) - 1, int(8 - held_ % 8));
        while (held_ >= 8) {
            held_ -= 8;
            byte(std::uint8_t(buffer_ >> held_));
        }
    }

private:
    void byte(std::uint8_t b)
    {
        out_.push_back(b);
        if (b == 0xff)
            out_.push_back(0);
    }

    std::vector<std::uint8_t>& out_;
    std::uint64_t buffer_ = 0;
    int held_ = 0;
};

struct Component {
    unsigned id = 0, h = 1, v = 1;
    unsigned dc = 0, ac = 0; // tables of the scan
};

struct Layout {
    std::size_t sof_height_at = 0; // where the frame's height is, in the file
    std::size_t header_end = 0;    // the end of the scan's header: coded data follows
    unsigned width = 0, height = 0;
    unsigned restart = 0; // MCUs between restart markers; 0 = none
    std::vector<Component> components; // in the scan's order
    std::array<Huffman, 4> dc, ac;
};

// The markers up to the coded data; nothing where the file is not one
// sequential Huffman-coded scan of 8-bit grey, three or four components.
std::optional<Layout> read_layout(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xff || data[1] != 0xd8)
        return std::nullopt;
    Layout layout;
    std::vector<Component> frame;
    for (std::size_t pos = 2;;) {
        if (pos + 4 > size || data[pos] != 0xff)
            return std::nullopt;
        while (pos + 4 <= size && data[pos + 1] == 0xff)
            ++pos; // fill bytes
        const std::uint8_t marker = data[pos + 1];
        if (marker == 0xd8 || marker == 0xd9 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            return std::nullopt;
        const auto segment = segment_at(data, size, pos);
        if (!segment)
            return std::nullopt;
        const std::uint8_t* seg = segment->body;
        const std::size_t body = segment->size, length = segment->length;
        if (marker == 0xc0 || marker == 0xc1) {
            if (!frame.empty() || body < 6 || seg[0] != 8)
                return std::nullopt;
            layout.sof_height_at = pos + 5;
            layout.height = be16(seg + 1);
            layout.width = be16(seg + 3);
            const unsigned count = seg[5];
            if ((count != 1 && count != 3 && count != 4) || body != 6 + 3 * std::size_t(count) || layout.width == 0 || layout.height == 0)
                return std::nullopt;
            for (unsigned i = 0; i < count; ++i) {
                const std::uint8_t* c = seg + 6 + 3 * i;
                Component comp{c[0], unsigned(c[1] >> 4), unsigned(c[1] & 15)};
                if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4)
                    return std::nullopt;
                frame.push_back(comp);
            }
        } else if ((marker >= 0xc2 && marker <= 0xcf && marker != 0xc4) || marker == 0xdc) {
            return std::nullopt; // progressive, lossless, arithmetic coding, a height given later
        } else if (marker == 0xc4) {
            for (std::size_t at = 0; at < body;) {
                if (at + 17 > body)
                    return std::nullopt;
                const unsigned kind = seg[at] >> 4, index = seg[at] & 15;
                std::size_t total = 0;
                for (int i = 0; i < 16; ++i)
                    total += seg[at + 1 + std::size_t(i)];
                if (kind > 1 || index > 3 || total > 256 || at + 17 + total > body)
                    return std::nullopt;
                Huffman& h = kind == 0 ? layout.dc[index] : layout.ac[index];
                if (!build(h, seg + at + 1, seg + at + 17, total))
                    return std::nullopt;
                at += 17 + total;
            }
        } else if (marker == 0xdd) {
            if (body != 2)
                return std::nullopt;
            layout.restart = be16(seg);
        } else if (marker == 0xda) {
            if (frame.empty() || body < 1)
                return std::nullopt;
            const unsigned count = seg[0];
            if (count != frame.size() || body != 1 + 2 * std::size_t(count) + 3)
                return std::nullopt;
            for (unsigned i = 0; i < count; ++i) {
                const std::uint8_t* c = seg + 1 + 2 * i;
                const auto found = std::ranges::find(frame, unsigned(c[0]), &Component::id);
                if (found == frame.end())
                    return std::nullopt;
                Component comp = *found;
                comp.dc = c[1] >> 4;
                comp.ac = c[1] & 15;
                if (comp.dc > 3 || comp.ac > 3 || !layout.dc[comp.dc].defined || !layout.ac[comp.ac].defined)
                    return std::nullopt;
                layout.components.push_back(comp);
            }
            const std::uint8_t* tail = seg + 1 + 2 * count;
            if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0)
                return std::nullopt;
            layout.header_end = pos + 2 + length;
            return layout;
        }
        pos += 2 + length;
    }
}

// Zeros after the coded data: more than one MCU's codes can be (ten blocks
// of 64 codes of at most 26 bits) and a word read past them.
constexpr std::size_t kCodedRoom = 4096;

// The coded data from `from` with its stuffing removed, and the end of the
// file's single scan: only the end-of-image marker may follow it. Made on
// several threads: each chunk of the file counts what it gives and finds any
// marker in it (count), then, once the chunks' places are known (place),
// copies its bytes there (copy).
class CodedData {
public:
    CodedData(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t threads)
        : data_(data), size_(size), from_(from),
          chunks_(std::clamp<std::size_t>((size - from) / kChunkBytes, 1, 4 * threads)), found_(chunks_)
    {
    }

    std::size_t chunks() const { return chunks_; }

    void count(std::size_t c)
    {
        Chunk& chunk = found_[c];
        const std::size_t end = at(c + 1);
        std::size_t i = at(c);
        if (stuffing(i))
            ++i, ++chunk.dropped;
        while (i < end) {
            const void* ff = std::memchr(data_ + i, 0xff, end - i);
            if (!ff)
                break;
            const std::size_t m = std::size_t(static_cast<const std::uint8_t*>(ff) - data_);
            if (m + 1 < size_ && data_[m + 1] == 0) {
                if (m + 1 < end)
                    ++chunk.dropped; // else the next chunk's to drop
                i = m + 2;
                continue;
            }
            chunk.marker = m;
            break;
        }
    }

    // Where each chunk's bytes go, and room for them; false where the coded
    // data does not end in the end of the image, or no room can be had.
    bool place() noexcept
    {
        std::size_t total = 0;
        std::size_t last = chunks_;
        for (std::size_t c = 0; c < chunks_; ++c) {
            found_[c].to = total;
            if (found_[c].marker != kNone) {
                total += found_[c].marker - at(c) - found_[c].dropped;
                last = c;
                break;
            }
            total += at(c + 1) - at(c) - found_[c].dropped;
        }
        if (last == chunks_)
            return false;
        std::size_t m = found_[last].marker + 1;
        while (m < size_ && data_[m] == 0xff)
            ++m;
        if (m >= size_ || data_[m] != 0xd9)
            return false; // a restart, another scan or anything else
        used_ = last + 1;
        try {
            bytes.resize(total + kCodedRoom);
        } catch (...) {
            return false;
        }
        std::memset(bytes.data() + total, 0, kCodedRoom); // room for reads of whole words past the end
        return true;
    }

    std::size_t used_chunks() const { return used_; }

    void copy(std::size_t c)
    {
        const Chunk& chunk = found_[c];
        const std::size_t end = chunk.marker != kNone ? chunk.marker : at(c + 1);
        std::uint8_t* out = bytes.data() + chunk.to;
        std::size_t i = at(c);
        if (stuffing(i))
            ++i;
        while (i < end) {
            const void* ff = std::memchr(data_ + i, 0xff, end - i);
            const std::size_t stop = ff ? std::size_t(static_cast<const std::uint8_t*>(ff) - data_) + 1 : end;
            std::memcpy(out, data_ + i, stop - i);
            out += stop - i;
            i = stop + (ff && stop < end ? 1 : 0); // the zero after 0xFF
        }
    }

    // The data without its stuffing, then kCodedRoom zeros.
    tracer::FreshBytes bytes;

private:
    static constexpr std::size_t kNone = ~std::size_t(0);
    static constexpr std::size_t kChunkBytes = std::size_t(256) << 10;
    struct Chunk {
        std::size_t dropped = 0;    // stuffing zeros in the chunk before any marker
        std::size_t marker = kNone; // the first marker's 0xFF
        std::size_t to = 0;         // where its bytes go
    };
    std::size_t at(std::size_t c) const { return from_ + (size_ - from_) * c / chunks_; }
    // The zero an encoder wrote after a 0xFF of the data.
    bool stuffing(std::size_t i) const { return i > from_ && i < size_ && data_[i] == 0 && data_[i - 1] == 0xff; }

    const std::uint8_t* data_;
    std::size_t size_, from_, chunks_, used_ = 0;
    std::vector<Chunk> found_;
};

// The restart markers of the coded data from `from`, found on several
// threads: each chunk of the file lists those in it, and the first marker of
// any other kind (scan). Then the list is checked (check): one marker after
// each interval but the last, numbered in turn, and the end of the image
// after the last.
class RestartMarkers {
public:
    RestartMarkers(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t threads)
        : data_(data), size_(size), from_(from),
          chunks_(std::clamp<std::size_t>((size - from) / kChunkBytes, 1, 4 * threads)), found_(chunks_)
    {
    }

    std::size_t chunks() const { return chunks_; }

    void scan(std::size_t c)
    {
        Chunk& chunk = found_[c];
        for (std::size_t i = at(c), end = at(c + 1); i < end;) {
            const void* ff = std::memchr(data_ + i, 0xff, end - i);
            if (!ff)
                break;
            const std::size_t m = std::size_t(static_cast<const std::uint8_t*>(ff) - data_);
            const unsigned next = m + 1 < size_ ? data_[m + 1] : 0x100;
            if (next >= 0xd0 && next <= 0xd7) {
                chunk.restarts.push_back(m);
            } else if (next != 0) {
                chunk.other = m;
                break;
            }
            i = m + 2;
        }
    }

    bool check(std::size_t total_mcus, std::size_t interval) noexcept
    {
        std::size_t last = 0;
        while (last < chunks_ && found_[last].other == kNone)
            ++last;
        if (last == chunks_)
            return false;
        std::size_t m = found_[last].other + 1;
        while (m < size_ && data_[m] == 0xff)
            ++m;
        if (m >= size_ || data_[m] != 0xd9)
            return false; // another scan or anything else
        end = found_[last].other;
        const std::size_t intervals = (total_mcus + interval - 1) / interval;
        try {
            markers.reserve(intervals);
        } catch (...) {
            return false;
        }
        for (std::size_t c = 0; c <= last; ++c)
            for (const std::size_t at : found_[c].restarts) {
                if (markers.size() + 1 >= intervals || data_[at + 1] != std::size_t(0xd0) + markers.size() % 8)
                    return false;
                markers.push_back(at);
            }
        return markers.size() + 1 == intervals;
    }

    // Where interval j's bytes start and end.
    std::size_t start(std::size_t j) const { return j == 0 ? from_ : markers[j - 1] + 2; }
    std::size_t stop(std::size_t j) const { return j < markers.size() ? markers[j] : end; }

    std::vector<std::size_t> markers; // each one's 0xFF
    std::size_t end = 0;              // the end of the image's 0xFF

private:
    static constexpr std::size_t kNone = ~std::size_t(0);
    static constexpr std::size_t kChunkBytes = std::size_t(256) << 10;
    struct Chunk {
        std::vector<std::size_t> restarts;
        std::size_t other = kNone;
    };
    std::size_t at(std::size_t c) const { return from_ + (size_ - from_) * c / chunks_; }

    const std::uint8_t* data_;
    std::size_t size_, from_, chunks_;
    std::vector<Chunk> found_;
};

struct RowStart {
    std::size_t bit = 0;
    std::array<int, 4> prediction{};
    std::size_t ahead = 0; // MCUs to read from here to the row's start
};

// Reads coded data (its stuffing removed, with room past its end) from a
// word of bits held in a register, the next bit in its top bit.
class Bits {
public:
    // From bit `at` of `data`.
    Bits(const std::uint8_t* data, std::size_t at) : data_(data), next_(at / 8)
    {
        refill();
        skip(unsigned(at % 8));
        refill();
    }
    std::size_t position() const { return next_ * 8 - held_; }
    std::uint64_t head() const { return buffer_; }
    void skip(unsigned n)
    {
        buffer_ <<= n;
        held_ -= n;
    }
    // At least 32 bits held, as a symbol with its value bits needs.
    void refill()
    {
        if (held_ < 32) {
            std::uint32_t word;
            std::memcpy(&word, data_ + next_, 4);
            buffer_ |= std::uint64_t(__builtin_bswap32(word)) << (32 - held_);
            next_ += 4;
            held_ += 32;
        }
    }

private:
    const std::uint8_t* data_;
    std::uint64_t buffer_ = 0;
    unsigned held_ = 0;
    std::size_t next_ = 0;
};

// Reads one MCU's codes, adding its DC changes to `prediction`; false where
// they do not read.
bool read_mcu(const Layout& layout, Bits& in, std::array<int, 4>& prediction)
{
    const bool single = layout.components.size() == 1;
    for (std::size_t c = 0; c < layout.components.size(); ++c) {
        const Component& comp = layout.components[c];
        const Huffman& dc = layout.dc[comp.dc];
        const Huffman& ac = layout.ac[comp.ac];
        const unsigned blocks = single ? 1 : comp.h * comp.v;
        for (unsigned b = 0; b < blocks; ++b) {
            unsigned s = 0, length = 0;
            in.refill();
            if (!symbol_of(dc, in.head(), s, length) || s > 11)
                return false;
            if (s) {
                int diff = int((in.head() << length) >> (64 - s));
                if (diff < (1 << (s - 1)))
                    diff -= (1 << s) - 1;
                prediction[c] += diff;
            }
            in.skip(length + s);
            for (unsigned k = 1; k < 64;) {
                in.refill();
                if (const std::uint16_t e = ac.step[in.head() >> (64 - Huffman::kFast)]; e != 0) {
                    in.skip(e & 15);
                    if (e & Huffman::kEnd)
                        break;
                    k += (e >> 4) & 31;
                } else {
                    unsigned rs = 0;
                    if (!symbol_of(ac, in.head(), rs, length))
                        return false;
                    const unsigned run = rs >> 4, bits = rs & 15;
                    in.skip(length);
                    in.refill();
                    in.skip(bits);
                    if (bits == 0 && run != 15)
                        break; // end of block
                    k += bits == 0 ? 16 : run + 1;
                }
                if (k > 64)
                    return false;
            }
        }
    }
    return true;
}

// Where an MCU began, as a reader that started at some bit saw it: how many
// MCUs it had read before, and its DC predictions, both counted from its
// start. Once one of them falls where a true MCU begins, every later one is
// true but for those two offsets: the codes from an MCU's start read the same.
struct Mark {
    std::size_t bit = 0;
    std::size_t mcu = 0;
    std::array<int, 4> prediction{};
};

// A part's reader notes every kEvery-th MCU start: from one of them, the
// starts between are soon read again.
constexpr std::size_t kEvery = 32;

// What a reader finds from bit `from`, taken as an MCU's start, until the
// first MCU start at or past `stop`: the start of every kEvery-th MCU it
// reads (starts[i] that of MCU i * kEvery), and that last one. After codes that do not read it takes the next bit as a
// start and begins again; `clean` is the last start it had to take. Codes
// that do not read in the last byte of the data end it: the true end is there.
struct Part {
    std::vector<RowStart> starts;
    Mark end;
    std::size_t clean = 0;
};

Part read_part(const Layout& layout, const std::uint8_t* data, std::size_t from, std::size_t stop, std::size_t data_bits,
               std::size_t limit, std::size_t expected)
{
    Part part;
    part.starts.reserve(expected);
    part.clean = from;
    Mark now{from, 0, {}};
    Bits in(data, from);
    // Data that reads a long way from nearly every bit before it fails would
    // have every start tried for long: past a few times the part's length the
    // part is left to the true reading.
    const std::size_t budget = 4 * (std::min(stop, limit) - std::min(from, limit)) + (std::size_t(1) << 20);
    std::size_t spent = 0;
    while (now.bit < stop && now.bit <= limit) {
        if (now.mcu % kEvery == 0)
            part.starts.push_back({now.bit, now.prediction});
        const std::size_t began = now.bit;
        const bool read = read_mcu(layout, in, now.prediction);
        spent += in.position() - began;
        if (read) {
            now.bit = in.position();
            ++now.mcu;
        } else if (began + 8 > data_bits) {
            break;
        } else if (spent > budget) {
            part.starts.clear();
            part.clean = from;
            break;
        } else {
            now = Mark{began + 1, 0, {}};
            part.starts.clear();
            part.clean = now.bit;
            in = Bits(data, now.bit);
        }
    }
    part.end = now;
    return part;
}

// Reads MCUs from the true start `now` up to MCU `last` or bit `to`, putting
// each row's start in `rows`; false where the codes do not read.
bool read_true(const Layout& layout, const std::uint8_t* data, Mark& now, std::size_t last, std::size_t to,
               std::size_t limit, std::size_t mcus_across, std::vector<RowStart>& rows)
{
    Bits in(data, now.bit);
    while (now.mcu < last && now.bit < to) {
        if (now.mcu % mcus_across == 0)
            rows[now.mcu / mcus_across] = {now.bit, now.prediction};
        if (!read_mcu(layout, in, now.prediction) || in.position() > limit)
            return false;
        now.bit = in.position();
        ++now.mcu;
    }
    return true;
}

// The start of each row of MCUs (and in the last, the end of the data),
// found on several threads: the coded data is cut into parts read at once,
// each from an arbitrary bit, noting every MCU start. A reader that starts
// inside an MCU soon falls into step with the codes. Where the part before
// ends, the true reading goes on until it meets one of the part's starts,
// which gives the offsets of its counts (`join`); from there the part's
// starts are the true ones, and its rows are among them.
class RowFinder {
public:
    RowFinder(const Layout& layout, const std::uint8_t* coded, std::size_t coded_bytes, std::size_t mcus_across,
              std::size_t mcu_rows, std::size_t parts)
        : layout_(layout), data_(coded), mcus_across_(mcus_across), total_(mcus_across * mcu_rows),
          data_bits_(coded_bytes * 8), limit_(data_bits_ + 64),
          parts_(std::clamp<std::size_t>(parts, 1, data_bits_ / (std::size_t(1) << 16) + 1)), found_(parts_),
          rows(mcu_rows + 1)
    {
    }

    std::size_t parts() const { return parts_; }

    // Part p read from its cut.
    void read(std::size_t p)
    {
        if (p < parts_)
            found_[p] = read_part(layout_, data_, cut(p), p + 1 < parts_ ? cut(p + 1) : limit_ + 1, data_bits_, limit_,
                                  (total_ / parts_ + total_ / parts_ / 4) / kEvery + 16);
    }

    // Every row's start from the parts, and the end of the data: every MCU
    // read, and only the padding of the last byte left; false where the
    // codes do not read as one image.
    bool join() noexcept
    {
        Mark now{};
        bool ended = false;
        for (std::size_t p = 0; p < parts_; ++p) {
            const Part& part = found_[p];
            // The true reading up to this part's clean start, then MCU by MCU
            // until it meets one of the part's starts.
            if (!read_true(layout_, data_, now, total_, part.clean, limit_, mcus_across_, rows))
                return false;
            const std::vector<RowStart>& starts = part.starts;
            std::size_t j = 0;
            bool met = false;
            while (now.mcu < total_ && !starts.empty() && now.bit <= starts.back().bit) {
                while (starts[j].bit < now.bit)
                    ++j;
                if (starts[j].bit == now.bit) {
                    met = true;
                    break;
                }
                if (!read_true(layout_, data_, now, now.mcu + 1, limit_ + 1, limit_, mcus_across_, rows))
                    return false;
            }
            if (!met)
                continue; // the next part's reading starts from here
            // starts[i] is the start of true MCU i * kEvery + shift, its
            // predictions off by `offset`.
            const std::size_t shift = now.mcu - j * kEvery;
            std::array<int, 4> offset{};
            for (std::size_t c = 0; c < 4; ++c)
                offset[c] = now.prediction[c] - starts[j].prediction[c];
            const auto true_start = [&](std::size_t i) {
                RowStart r = starts[i / kEvery];
                for (std::size_t c = 0; c < 4; ++c)
                    r.prediction[c] += offset[c];
                r.ahead = i % kEvery;
                return r;
            };
            Mark end = part.end;
            end.mcu += shift;
            for (std::size_t c = 0; c < 4; ++c)
                end.prediction[c] += offset[c];
            if (p + 1 < parts_ && end.mcu > total_)
                return false; // more MCUs than the image has: not its codes
            for (std::size_t r = (now.mcu + mcus_across_ - 1) / mcus_across_;
                 r < rows.size() && r * mcus_across_ < end.mcu; ++r)
                rows[r] = true_start(r * mcus_across_ - shift);
            ended = ended || end.mcu > total_;
            now = end;
        }
        if (!ended) {
            if (!read_true(layout_, data_, now, total_, limit_ + 1, limit_, mcus_across_, rows) || now.mcu != total_)
                return false;
            rows.back() = {now.bit, now.prediction};
        }
        if (!resolve(rows.back()))
            return false;
        const std::size_t at = rows.back().bit;
        return at <= data_bits_ && data_bits_ - at < 8;
    }

    // `start` read on to the row's start it leads to.
    bool resolve(RowStart& start) const noexcept
    {
        Bits in(data_, start.bit);
        for (; start.ahead > 0; --start.ahead)
            if (!read_mcu(layout_, in, start.prediction) || in.position() > limit_)
                return false;
        start.bit = in.position();
        return true;
    }

private:
    std::size_t cut(std::size_t p) const { return data_bits_ * p / parts_; }

    const Layout& layout_;
    const std::uint8_t* data_;
    std::size_t mcus_across_, total_, data_bits_, limit_, parts_;
    std::vector<Part> found_;

public:
    std::vector<RowStart> rows;
};

// A row of MCUs whose blocks are flat, their DC changes adding up to
// `target` for every component; false where the tables cannot say it.
bool write_lead_row(BitWriter& out, const Layout& layout, std::size_t mcus_across, const std::array<int, 4>& target)
{
    const bool single = layout.components.size() == 1;
    std::array<int, 4> now{};
    for (std::size_t mcu = 0; mcu < mcus_across; ++mcu)
        for (std::size_t c = 0; c < layout.components.size(); ++c) {
            const Component& comp = layout.components[c];
            const Huffman& dc = layout.dc[comp.dc];
            const Huffman& ac = layout.ac[comp.ac];
            if (ac.length_of[0] == 0)
                return false; // no end-of-block code
            const unsigned blocks = single ? 1 : comp.h * comp.v;
            for (unsigned b = 0; b < blocks; ++b) {
                const int left = target[c] - now[c];
                const int size = left < 0 ? -left : left;
                // The largest step toward the target the table has a size for;
                // past it by the smallest where none fits.
                int step = 0;
                unsigned category = 0;
                bool found = false;
                if (left == 0 && dc.length_of[0]) {
                    found = true;
                } else {
                    for (unsigned s = 11; s >= 1 && !found; --s)
                        if (dc.length_of[s] && (1 << (s - 1)) <= size) {
                            category = s;
                            step = std::min(size, (1 << s) - 1);
                            found = true;
                        }
                    for (unsigned s = 1; s <= 11 && !found; ++s)
                        if (dc.length_of[s]) {
                            category = s;
                            step = 1 << (s - 1);
                            found = true;
                        }
                }
                if (!found)
                    return false;
                const int diff = left < 0 || (left == 0 && category) ? -step : step;
                out.put(dc.code_of[category], dc.length_of[category]);
                if (category)
                    out.put(std::uint32_t(diff < 0 ? diff + (1 << category) - 1 : diff), int(category));
                out.put(ac.code_of[0], ac.length_of[0]);
                now[c] += diff;
            }
        }
    return now == target;
}

// `intervals` restart intervals of `interval` flat MCUs, each followed by
// its restart marker, numbered from 0; false where the tables cannot say it.
bool write_flat_intervals(std::vector<std::uint8_t>& out, const Layout& layout, std::size_t intervals,
                          std::size_t interval)
{
    const bool single = layout.components.size() == 1;
    for (std::size_t k = 0; k < intervals; ++k) {
        BitWriter bits(out);
        for (std::size_t mcu = 0; mcu < interval; ++mcu)
            for (const Component& comp : layout.components) {
                const Huffman& dc = layout.dc[comp.dc];
                const Huffman& ac = layout.ac[comp.ac];
                if (dc.length_of[0] == 0 || ac.length_of[0] == 0)
                    return false;
                for (unsigned b = 0, blocks = single ? 1 : comp.h * comp.v; b < blocks; ++b) {
                    bits.put(dc.code_of[0], dc.length_of[0]);
                    bits.put(ac.code_of[0], ac.length_of[0]);
                }
            }
        bits.pad();
        out.push_back(0xff);
        out.push_back(std::uint8_t(0xd0 + k % 8));
    }
    return true;
}

} // namespace

Banded decode_in_bands(const std::uint8_t* data, std::size_t size, std::size_t threads,
                       const std::function<bool(const Band&)>& decode)
{
    const auto layout = read_layout(data, size);
    if (!layout || threads < 2)
        return Banded::declined;
    const bool single = layout->components.size() == 1;
    unsigned hmax = 1, vmax = 1;
    for (const Component& c : layout->components) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    // A grey image's sampling factors change nothing: its MCU is a block
    // whatever they say, and its rows of blocks are the rows cut here.
    const std::size_t mcu_w = single ? 8 : 8 * hmax, mcu_h = single ? 8 : 8 * vmax;
    const std::size_t mcus_across = (layout->width + mcu_w - 1) / mcu_w;
    const std::size_t mcu_rows = (layout->height + mcu_h - 1) / mcu_h;
    // Smooth upsampling of a component with fewer rows reads its rows above
    // and below: then each band holds a row of blocks either side, decoded
    // and dropped. Without it, only a flat row for the predictions.
    const bool context = std::ranges::any_of(layout->components, [&](const Component& c) { return c.v < vmax; });
    // As many bands as threads, or twice as many so that decodes of unequal
    // cost end close together, a whole number of rounds either way; each is
    // worth its extra rows only when it has many of its own. An image of few
    // rows (a wide banner) has bands of fewer, down to a few, until every
    // thread has one: their extra rows cost less than threads left idle.
    const std::size_t workers = threads + 1;
    const std::size_t most = std::min(2 * workers, mcu_rows / (context ? 16 : 8));
    std::size_t count = most >= workers ? most / workers * workers : most;
    if (count < workers)
        count = std::min(workers, mcu_rows / (context ? 4 : 2));
    if (count < 2)
        return Banded::declined;
    // With restart markers a band starts at a restart, after flat intervals
    // that take it back to the start of a row: at most a few rows of them.
    const std::size_t interval = layout->restart;
    if (interval && std::lcm(interval, mcus_across) > 4 * mcus_across)
        return Banded::declined;
    RestartMarkers restarts(data, size, layout->header_end, workers);
    CodedData coded(data, size, layout->header_end, workers);
    std::optional<RowFinder> finder;
    const auto rows = [&]() -> const std::vector<RowStart>& { return finder->rows; };

    // One set of threads does it all, in steps: the coded data's chunks
    // counted, placed on one thread and copied; the parts read from their
    // cuts, joined on one thread; the bands decoded. With restart markers,
    // the chunks' markers found and checked, then the bands decoded.
    enum class Step { unstuffing, reading, decoding, declined, failed };
    std::atomic<Step> step = Step::unstuffing;
    std::atomic<std::size_t> next_count = 0, next_copy = 0, next_part = 0, next_band = 0;
    // A step that runs out of memory on any thread ends the bands: the
    // whole-file decode, or the library, then has its say.
    std::atomic<bool> short_of_memory = false;
    int stage = 0;
    const auto between = [&]() noexcept {
        const int now = stage++;
        if (short_of_memory)
            step = Step::declined;
        if (step != Step::unstuffing && step != Step::reading)
            return;
        if (now == 0 && interval) {
            step = restarts.check(mcus_across * mcu_rows, interval) ? Step::decoding : Step::declined;
        } else if (now == 0) {
            if (!coded.place())
                step = Step::declined;
        } else if (now == 1) {
            try {
                finder.emplace(*layout, coded.bytes.data(), coded.bytes.size() - kCodedRoom, mcus_across, mcu_rows,
                               workers);
                step = Step::reading;
            } catch (...) {
                step = Step::declined;
            }
        } else if (now == 2) {
            step = finder->join() ? Step::decoding : Step::declined;
        }
    };
    std::barrier sync(std::ptrdiff_t(workers), between);
    const auto band_of = [&](std::size_t b, Band& band) {
        // Band b has rows of MCUs [r0, r1) and reads [s, e), with its context.
        const std::size_t r0 = mcu_rows * b / count, r1 = mcu_rows * (b + 1) / count;
        const std::size_t s = r0 > 0 && context ? r0 - 1 : r0, e = r1 < mcu_rows && context ? r1 + 1 : r1;
        const std::size_t lead = s > 0 ? mcu_h : 0;
        band.height = lead + (e == mcu_rows ? layout->height - s * mcu_h : (e - s) * mcu_h);
        band.first = r0 * mcu_h;
        band.rows = std::min<std::size_t>(r1 * mcu_h, layout->height) - band.first;
        band.skip = lead + (r0 - s) * mcu_h;
        RowStart start = rows()[s], stop = rows()[e];
        if (!finder->resolve(start) || !finder->resolve(stop))
            return false;
        const std::size_t from = start.bit, to = stop.bit;
        std::vector<std::uint8_t>& out = band.stream;
        out.reserve(layout->header_end + (to - from) / 8 * 102 / 100 + mcus_across * 64 + 64);
        out.assign(data, data + layout->header_end);
        out[layout->sof_height_at] = std::uint8_t(band.height >> 8);
        out[layout->sof_height_at + 1] = std::uint8_t(band.height & 0xff);
        BitWriter bits(out);
        if (band.height > 0xffff || (lead && !write_lead_row(bits, *layout, mcus_across, start.prediction)))
            return false;
        bits.copy(coded.bytes.data(), from, to);
        bits.pad();
        out.push_back(0xff);
        out.push_back(0xd9);
        return true;
    };
    const auto restart_band_of = [&](std::size_t b, Band& band) {
        const std::size_t r0 = mcu_rows * b / count, r1 = mcu_rows * (b + 1) / count;
        const std::size_t s = r0 > 0 && context ? r0 - 1 : r0, e = r1 < mcu_rows && context ? r1 + 1 : r1;
        // The band reads the intervals from the one row s is in; before
        // them, `flat` intervals from row `top`.
        const std::size_t first_interval = s * mcus_across / interval;
        const std::size_t period = std::lcm(interval, mcus_across);
        const std::size_t top = first_interval * interval / period * period / mcus_across;
        const std::size_t flat = (first_interval * interval - top * mcus_across) / interval;
        const std::size_t last_interval = (e * mcus_across - 1) / interval;
        band.height = e == mcu_rows ? layout->height - top * mcu_h : (e - top) * mcu_h;
        band.first = r0 * mcu_h;
        band.rows = std::min<std::size_t>(r1 * mcu_h, layout->height) - band.first;
        band.skip = (r0 - top) * mcu_h;
        // The band's last interval goes on into the next band's rows, whose
        // decode reads all of it.
        band.complete = e == mcu_rows || e * mcus_across % interval == 0;
        const std::size_t from = restarts.start(first_interval), to = restarts.stop(last_interval);
        std::vector<std::uint8_t>& out = band.stream;
        out.reserve(layout->header_end + (to - from) + flat * (interval * 64 + 2) + 2);
        out.assign(data, data + layout->header_end);
        out[layout->sof_height_at] = std::uint8_t(band.height >> 8);
        out[layout->sof_height_at + 1] = std::uint8_t(band.height & 0xff);
        if (band.height > 0xffff || !write_flat_intervals(out, *layout, flat, interval))
            return false;
        const std::size_t at = out.size();
        out.insert(out.end(), data + from, data + to);
        for (std::size_t j = first_interval; j < last_interval; ++j)
            out[at + restarts.markers[j] + 1 - from] = std::uint8_t(0xd0 + (flat + j - first_interval) % 8);
        out.push_back(0xff);
        out.push_back(0xd9);
        return true;
    };
    const auto guarded = [&](const auto& body) {
        try {
            body();
        } catch (...) {
            short_of_memory = true;
        }
    };
    const auto work = [&] {
        guarded([&] {
            if (interval)
                for (std::size_t c; (c = next_count.fetch_add(1)) < restarts.chunks();)
                    restarts.scan(c);
            else
                for (std::size_t c; (c = next_count.fetch_add(1)) < coded.chunks();)
                    coded.count(c);
        });
        sync.arrive_and_wait();
        if (step == Step::unstuffing)
            for (std::size_t c; (c = next_copy.fetch_add(1)) < coded.used_chunks();)
                coded.copy(c);
        sync.arrive_and_wait();
        guarded([&] {
            if (step == Step::reading)
                for (std::size_t p; (p = next_part.fetch_add(1)) < finder->parts();)
                    finder->read(p);
        });
        sync.arrive_and_wait();
        guarded([&] {
            for (std::size_t b; step == Step::decoding && (b = next_band.fetch_add(1)) < count;) {
                Band band;
                if (!(interval ? restart_band_of(b, band) : band_of(b, band)) || !decode(band))
                    step = Step::failed;
            }
        });
        if (short_of_memory && step == Step::decoding)
            step = Step::failed;
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            sync.arrive_and_drop(); // one fewer; the others take its share
        }
    }
    work();
    helpers.clear();
    return step == Step::decoding ? Banded::done : step == Step::failed ? Banded::failed : Banded::declined;
}

} // namespace kl::jpeg
