#include "jpeg_bands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

namespace kl::jpeg {
namespace {

unsigned be16(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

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
    void put(std::uint32_t bits, int n)
    {
        buffer_ = buffer_ << n | (bits & ((std::uint64_t(1) << n) - 1));
        held_ += n;
        while (held_ >= 8) {
            const std::uint8_t byte = std::uint8_t(buffer_ >> (held_ - 8));
            out_.push_back(byte);
            if (byte == 0xff)
                out_.push_back(0);
            held_ -= 8;
        }
    }
    // Bits [from, to) of `data`, which has 8 bytes of room past its end.
    void copy(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t to)
    {
        while (from < to) {
            const int n = int(std::min<std::size_t>(32, to - from));
            std::uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word = word << 8 | data[from / 8 + std::size_t(i)];
            put(std::uint32_t((word << (from % 8)) >> (64 - n)), n);
            from += std::size_t(n);
        }
    }
    // Ones up to the byte's end, as an encoder leaves the last byte.
    void pad()
    {
        if (held_ % 8)
            put((1u << (8 - held_ % 8)) - 1, int(8 - held_ % 8));
    }

private:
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
    std::vector<Component> components; // in the scan's order
    std::array<Huffman, 4> dc, ac;
};

// The markers up to the coded data; nothing where the file is not one
// sequential Huffman-coded scan of 8-bit grey or three components.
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
        const std::size_t length = be16(data + pos + 2);
        if (length < 2 || pos + 2 + length > size)
            return std::nullopt;
        const std::uint8_t* seg = data + pos + 4;
        const std::size_t body = length - 2;
        if (marker == 0xc0 || marker == 0xc1) {
            if (!frame.empty() || body < 6 || seg[0] != 8)
                return std::nullopt;
            layout.sof_height_at = pos + 5;
            layout.height = be16(seg + 1);
            layout.width = be16(seg + 3);
            const unsigned count = seg[5];
            if ((count != 1 && count != 3) || body != 6 + 3 * std::size_t(count) || layout.width == 0 || layout.height == 0)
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
            if (body != 2 || be16(seg) != 0)
                return std::nullopt; // restart markers: the whole-file decode reads them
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
// file's single scan: only the end-of-image marker may follow it.
std::optional<std::vector<std::uint8_t>> coded_data(const std::uint8_t* data, std::size_t size, std::size_t from)
{
    std::vector<std::uint8_t> out;
    out.reserve(size - from + 8);
    for (std::size_t i = from; i < size;) {
        const void* ff = std::memchr(data + i, 0xff, size - i);
        const std::size_t stop = ff ? std::size_t(static_cast<const std::uint8_t*>(ff) - data) : size;
        out.insert(out.end(), data + i, data + stop);
        if (stop + 1 >= size)
            return std::nullopt;
        std::size_t m = stop + 1;
        if (data[m] == 0) {
            out.push_back(0xff);
            i = m + 1;
            continue;
        }
        while (m < size && data[m] == 0xff)
            ++m;
        if (m >= size || data[m] != 0xd9)
            return std::nullopt; // a restart, another scan or anything else
        out.insert(out.end(), kCodedRoom, 0); // room for reads of whole words past the end
        return out;
    }
    return std::nullopt;
}

struct RowStart {
    std::size_t bit = 0;
    std::array<int, 3> prediction{};
};

// Reads coded data (its stuffing removed, with room past its end) from a
// word of bits held in a register, the next bit in its top bit.
class Bits {
public:
    explicit Bits(const std::uint8_t* data) : data_(data) { refill(); }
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

constexpr std::size_t kFailed = ~std::size_t(0);

// Reads every block's codes into `rows` (one more than the rows of MCUs: the
// end of the data), telling `read` how many of them are there as they come,
// waking its waiters where `wake` says; kFailed where the codes do not read
// as a whole image.
void find_rows(const Layout& layout, const std::vector<std::uint8_t>& coded, std::size_t mcus_across,
               std::vector<RowStart>& rows, const std::vector<bool>& wake, std::atomic<std::size_t>& read)
{
    const std::size_t mcu_rows = rows.size() - 1;
    const auto fail = [&] {
        read.store(kFailed, std::memory_order_release);
        read.notify_all();
    };
    const std::size_t data_bits = (coded.size() - kCodedRoom) * 8;
    std::array<int, 3> prediction{};
    const bool single = layout.components.size() == 1;
    Bits in(coded.data());
    for (std::size_t row = 0; row < mcu_rows; ++row) {
        rows[row] = {in.position(), prediction};
        read.store(row + 1, std::memory_order_release);
        if (wake[row])
            read.notify_all();
        for (std::size_t mcu = 0; mcu < mcus_across; ++mcu) {
            for (std::size_t c = 0; c < layout.components.size(); ++c) {
                const Component& comp = layout.components[c];
                const Huffman& dc = layout.dc[comp.dc];
                const Huffman& ac = layout.ac[comp.ac];
                const unsigned blocks = single ? 1 : comp.h * comp.v;
                for (unsigned b = 0; b < blocks; ++b) {
                    unsigned s = 0, length = 0;
                    in.refill();
                    if (!symbol_of(dc, in.head(), s, length) || s > 11)
                        return fail();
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
                                return fail();
                            const unsigned run = rs >> 4, bits = rs & 15;
                            in.skip(length);
                            in.refill();
                            in.skip(bits);
                            if (bits == 0 && run != 15)
                                break; // end of block
                            k += bits == 0 ? 16 : run + 1;
                        }
                        if (k > 64)
                            return fail();
                    }
                }
            }
            // An MCU reads at most a few thousand bits: past the data and
            // its room, the codes are not the image's.
            if (in.position() > data_bits + 64)
                return fail();
        }
    }
    // Only the padding of the last byte may be left.
    const std::size_t end = in.position();
    if (end > data_bits || data_bits - end >= 8)
        return fail();
    rows[mcu_rows] = {end, prediction};
    read.store(mcu_rows + 1, std::memory_order_release);
    read.notify_all();
}

// A row of MCUs whose blocks are flat, their DC changes adding up to
// `target` for every component; false where the tables cannot say it.
bool write_lead_row(BitWriter& out, const Layout& layout, std::size_t mcus_across, const std::array<int, 3>& target)
{
    const bool single = layout.components.size() == 1;
    std::array<int, 3> now{};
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
    if (single && (layout->components[0].h != 1 || layout->components[0].v != 1))
        return Banded::declined;
    const std::size_t mcu_w = single ? 8 : 8 * hmax, mcu_h = single ? 8 : 8 * vmax;
    const std::size_t mcus_across = (layout->width + mcu_w - 1) / mcu_w;
    const std::size_t mcu_rows = (layout->height + mcu_h - 1) / mcu_h;
    // Twice as many bands as threads, so that the last, decoded only once
    // every code is read, is short; each is worth its extra rows only when
    // it has many of its own.
    const std::size_t count = std::min(2 * threads, mcu_rows / 8);
    if (count < 2)
        return Banded::declined;
    const auto coded = coded_data(data, size, layout->header_end);
    if (!coded)
        return Banded::declined;

    // Band b has rows of MCUs [r0, r1) and reads [s, e): one more either side.
    struct Span {
        std::size_t r0, r1, s, e;
    };
    std::vector<Span> spans(count);
    std::vector<bool> wake(mcu_rows, false);
    for (std::size_t b = 0; b < count; ++b) {
        Span& span = spans[b];
        span.r0 = mcu_rows * b / count;
        span.r1 = mcu_rows * (b + 1) / count;
        span.s = span.r0 > 0 ? span.r0 - 1 : 0;
        span.e = span.r1 < mcu_rows ? span.r1 + 1 : mcu_rows;
        if (span.e < mcu_rows)
            wake[span.e] = true; // rows[e] is there once row e is begun
    }
    std::vector<RowStart> rows(mcu_rows + 1);
    std::atomic<std::size_t> read = 0;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> ok = true;
    const auto work = [&] {
        for (std::size_t b; ok.load(std::memory_order_relaxed) && (b = next.fetch_add(1)) < count;) {
            const Span& span = spans[b];
            for (std::size_t now; (now = read.load(std::memory_order_acquire)) <= span.e;)
                read.wait(now, std::memory_order_acquire);
            if (read.load(std::memory_order_acquire) == kFailed)
                return;
            const std::size_t lead = span.s > 0 ? mcu_h : 0;
            const std::size_t height =
                lead + (span.e == mcu_rows ? layout->height - span.s * mcu_h : (span.e - span.s) * mcu_h);
            Band band;
            band.height = height;
            band.first = span.r0 * mcu_h;
            band.rows = std::min<std::size_t>(span.r1 * mcu_h, layout->height) - band.first;
            band.skip = lead + (span.r0 - span.s) * mcu_h;
            const std::size_t from = rows[span.s].bit, to = rows[span.e].bit;
            std::vector<std::uint8_t>& out = band.stream;
            out.reserve(layout->header_end + (to - from) / 8 * 102 / 100 + mcus_across * 64 + 64);
            out.assign(data, data + layout->header_end);
            out[layout->sof_height_at] = std::uint8_t(height >> 8);
            out[layout->sof_height_at + 1] = std::uint8_t(height & 0xff);
            BitWriter bits(out);
            if (height > 0xffff || (lead && !write_lead_row(bits, *layout, mcus_across, rows[span.s].prediction))) {
                ok = false;
                return;
            }
            bits.copy(*coded, from, to);
            bits.pad();
            out.push_back(0xff);
            out.push_back(0xd9);
            if (!decode(band))
                ok = false;
        }
    };
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (...) {
            break; // fewer threads; this one decodes what is left
        }
    }
    find_rows(*layout, *coded, mcus_across, rows, wake, read);
    work();
    workers.clear();
    return read.load() == kFailed || !ok.load() ? Banded::failed : Banded::done;
}

} // namespace kl::jpeg
