// Table-driven Huffman decoding from a 64-bit bit buffer, filled a word at a
// time; back references copied a word at a time into the slack past the
// current end. Every table is built from the stream's code lengths with the
// codes checked for over- and under-subscription, every distance against the
// output so far, every length against the room left. A stream can also be
// inflated in pieces on several threads: a scout finds where each piece
// begins (the bit reader's state, the block's tables, the 32 KB before it),
// and each piece is decoded from there into its own part of the output.
// Or it is cut into sections of its input, each begun at a block boundary
// found by search and decoded on a thread of its own (see Sections).
#include "inflate.h"

#include <tracer/fresh_pages.h>

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace kl::inflate {
namespace {

// A table entry: bits 0-3 the bits it takes, 4-6 its kind, 8-12 the extra
// bits that follow (or a subtable's index bits), 16-31 its value (literal,
// base, or subtable start).
enum Kind : std::uint32_t { kLiteral = 0, kBase = 1, kEnd = 2, kSubtable = 3, kInvalid = 4 };

constexpr std::uint32_t entry(std::uint32_t value, std::uint32_t extra, Kind kind, std::uint32_t bits)
{
    return value << 16 | extra << 8 | std::uint32_t(kind) << 4 | bits;
}
constexpr unsigned bits_of(std::uint32_t e) { return e & 15; }
constexpr Kind kind_of(std::uint32_t e) { return Kind((e >> 4) & 7); }
constexpr unsigned extra_of(std::uint32_t e) { return (e >> 8) & 31; }
constexpr unsigned value_of(std::uint32_t e) { return e >> 16; }

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code length code's lengths come in.
constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kLitBits = 10, kDistBits = 8, kPrecodeBits = 7;

// What a symbol of each code means.
std::uint32_t literal_meaning(unsigned symbol, unsigned bits)
{
    if (symbol < 256)
        return entry(symbol, 0, kLiteral, bits);
    if (symbol == 256)
        return entry(0, 0, kEnd, bits);
    if (symbol - 257 < kLengthBase.size())
        return entry(kLengthBase[symbol - 257], kLengthExtra[symbol - 257], kBase, bits);
    return entry(0, 0, kInvalid, bits);
}

std::uint32_t distance_meaning(unsigned symbol, unsigned bits)
{
    if (symbol < kDistanceBase.size())
        return entry(kDistanceBase[symbol], kDistanceExtra[symbol], kBase, bits);
    return entry(0, 0, kInvalid, bits);
}

std::uint32_t precode_meaning(unsigned symbol, unsigned bits) { return entry(symbol, 0, kLiteral, bits); }

unsigned reversed(unsigned code, unsigned bits)
{
    unsigned out = 0;
    for (unsigned i = 0; i < bits; ++i, code >>= 1)
        out = out << 1 | (code & 1);
    return out;
}

// Builds the decoding table of the canonical code with `lengths` (one per
// symbol, 0 for unused) into `table`: a main table indexed by `main_bits`
// bits, subtables behind it for longer codes. An incomplete code is taken
// only where `sparse`, and then only with no symbol or one of one bit; its unused entries
// decode as invalid. False for any other code that is not exactly complete.
// (The other readers of these streams take no more than this.)
template <class Meaning>
bool build(const std::uint8_t* lengths, unsigned symbols, unsigned main_bits, bool sparse, Meaning meaning,
           std::vector<std::uint32_t>& table)
{
    std::array<unsigned, 16> count{};
    for (unsigned s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    unsigned used = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        left = left * 2 - int(count[len]);
        if (left < 0)
            return false; // over-subscribed
        used += count[len];
    }
    if (left > 0 && !(sparse && (used == 0 || (used == 1 && count[1] == 1))))
        return false; // incomplete
    table.assign(std::size_t(1) << main_bits, entry(0, 0, kInvalid, 1));
    if (used == 0)
        return true;
    std::array<unsigned, 16> next{};
    for (unsigned len = 1, code = 0; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    // Subtables: for each main index, the longest code that starts with it.
    std::vector<std::uint8_t> longest;
    std::array<unsigned, 16> start = next;
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned len = lengths[s];
        if (len <= main_bits)
            continue;
        if (longest.empty())
            longest.assign(std::size_t(1) << main_bits, 0);
        const unsigned low = reversed(start[len]++, len) & ((1u << main_bits) - 1);
        longest[low] = std::uint8_t(std::max<unsigned>(longest[low], len));
    }
    if (!longest.empty()) {
        for (unsigned low = 0; low < longest.size(); ++low) {
            if (!longest[low])
                continue;
            const unsigned sub_bits = longest[low] - main_bits;
            table[low] = entry(std::uint32_t(table.size()), sub_bits, kSubtable, main_bits);
            table.resize(table.size() + (std::size_t(1) << sub_bits), entry(0, 0, kInvalid, 1));
        }
        if (table.size() > 0xffff)
            return false;
    }
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned len = lengths[s];
        if (!len)
            continue;
        const unsigned code = reversed(next[len]++, len);
        if (len <= main_bits) {
            const std::uint32_t e = meaning(s, len);
            for (unsigned i = code; i < (1u << main_bits); i += 1u << len)
                table[i] = e;
        } else {
            const std::uint32_t pointer = table[code & ((1u << main_bits) - 1)];
            const unsigned sub_bits = extra_of(pointer), rest = len - main_bits;
            const std::uint32_t e = meaning(s, rest);
            for (unsigned i = code >> main_bits; i < (1u << sub_bits); i += 1u << rest)
                table[value_of(pointer) + i] = e;
        }
    }
    return true;
}

// The table entry of the next code in `buffer` (`main_bits` index the main
// table), its bits and a subtable's index bits taken.
inline std::uint32_t next_entry(const std::uint32_t* table, unsigned main_bits, std::uint64_t& buffer, unsigned& bits)
{
    std::uint32_t e = table[buffer & ((std::uint64_t(1) << main_bits) - 1)];
    if (kind_of(e) == kSubtable) {
        buffer >>= main_bits;
        bits -= main_bits;
        e = table[value_of(e) + (buffer & ((std::uint64_t(1) << extra_of(e)) - 1))];
    }
    buffer >>= bits_of(e);
    bits -= bits_of(e);
    return e;
}

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

void copy8(std::uint8_t* to, const std::uint8_t* from)
{
    std::uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

void copy16(std::uint8_t* to, const std::uint8_t* from)
{
    std::uint8_t v[16];
    std::memcpy(v, from, 16);
    std::memcpy(to, v, 16);
}

constexpr std::size_t kWindow = std::size_t(32) << 10; // the farthest a reference reaches back

// What a decoder needs to take the stream up at a symbol boundary: the bit
// reader's state, the block it is in, and the output just before.
struct Resume {
    std::size_t position = 0; // output bytes before it
    std::uint64_t bit = 0;    // input bits before it
    const std::uint8_t* in = nullptr;
    std::uint64_t buffer = 0;
    unsigned bits = 0, padding = 0;
    bool last = false;      // the block it is in is the stream's last
    bool in_stored = false; // a stored block, with stored_left bytes to go
    std::size_t stored_left = 0;
    std::vector<std::uint32_t> literals, distances;
    std::vector<std::uint8_t> window; // up to kWindow bytes
};

// One stream inflated in pieces: a scout decodes it into a small ring that
// stays in cache and records where each piece begins; each piece is decoded
// into its own part of the output from there, the window before it taken
// from the scout's copy.
struct Pieces {
    static constexpr std::size_t kFailed = std::size_t(-1);

    Pieces(std::uint8_t* out, std::size_t size, std::size_t spacing, std::atomic<std::size_t>* produced)
        : out(out), size(size), spacing(spacing), count(std::max<std::size_t>(size / spacing, 1)), resumes(count),
          ends(count, 0), progress(count, 0), complete(count, 0), produced(produced)
    {
    }

    // Piece k (k > 0) begins where the scout passed k * spacing output bytes.
    std::size_t target(std::size_t k) const { return k * spacing; }

    void fail()
    {
        failed.store(true);
        recorded.store(kFailed);
        recorded.notify_all();
    }
    // Resumes 1 to k are ready.
    void publish_recorded(std::size_t k)
    {
        std::size_t now = recorded.load();
        while (now != kFailed && !recorded.compare_exchange_weak(now, k)) {
        }
        recorded.notify_all();
    }
    // Waits until resumes 1 to k are ready; false once anything failed.
    bool wait_recorded(std::size_t k)
    {
        for (;;) {
            const std::size_t now = recorded.load(std::memory_order_acquire);
            if (now == kFailed || failed.load())
                return false;
            if (now >= k)
                return true;
            recorded.wait(now, std::memory_order_acquire);
        }
    }
    // Piece k has `bytes` in place (and is done, where `done`): what lies
    // finished from the start is reported.
    void report(std::size_t k, std::size_t bytes, bool done, std::size_t end)
    {
        const std::lock_guard lock(mutex);
        progress[k] = bytes;
        if (done) {
            complete[k] = 1;
            ends[k] = end;
        }
        while (front < count && complete[front])
            ++front;
        const std::size_t run = front == count ? size : (front ? ends[front - 1] : 0) + progress[front];
        if (produced && run > published) {
            published = run;
            produced->store(run, std::memory_order_release);
            produced->notify_all();
        }
    }

    std::uint8_t* const out;
    const std::size_t size, spacing, count;
    std::vector<Resume> resumes; // [0] unused
    std::atomic<std::size_t> recorded = 0;
    std::atomic<bool> failed = false;
    std::uint32_t checksum = 0; // stated at the end, found by the last piece

    std::mutex mutex;
    std::vector<std::size_t> ends, progress;
    std::vector<char> complete;
    std::size_t front = 0, published = 0;
    std::atomic<std::size_t>* const produced;
};

// The 64 bits of the stream from bit `bit` on; the stream must hold 16
// bytes from the byte it falls in.
std::uint64_t bits_at(const std::uint8_t* in, std::uint64_t bit)
{
    const std::uint8_t* const p = in + (bit >> 3);
    const unsigned shift = unsigned(bit & 7);
    const std::uint64_t low = load64(p) >> shift;
    return shift ? low | load64(p + 8) << (64 - shift) : low;
}

// Whether bit `bit` of the stream may begin a block of dynamic codes: its
// type, counts in range and a complete code length code. Only a quick
// sieve: what passes is tried by decoding.
bool may_begin_block(const std::uint8_t* in, std::size_t length, std::uint64_t bit)
{
    if ((bit >> 3) + 24 > length)
        return false;
    const std::uint64_t head = bits_at(in, bit);
    if (((head >> 1) & 3) != 2 || ((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29)
        return false;
    const unsigned count = unsigned((head >> 13) & 15) + 4;
    const std::uint64_t lengths = bits_at(in, bit + 17);
    unsigned kraft = 0;
    for (unsigned i = 0; i < count; ++i)
        if (const unsigned l = unsigned(lengths >> (3 * i)) & 7)
            kraft += 128u >> l;
    return kraft == 128;
}

// One stream inflated in sections of its input, each on a thread of its
// own. Section k (k > 0) begins at the first block boundary in its share of
// the input, found by trying each bit that may begin a block and decoding
// from there. What the 32 KB before a section hold is not known until the
// sections before it are in place, so its output starts as 16-bit values, a
// reference into that window kept as 256 + its place there, until 32 KB in a
// row are plain bytes; it is bytes from there on. Each section decodes on
// until it meets where the next one began: a start it passes without meeting
// was no block boundary, and that section's work is dropped. Once every
// section is done they are put in place in order, the window references
// looked up in what lies before. Only the first section, which begins at the
// stream's start, decodes straight into the output.
struct Sections {
    static constexpr std::uint64_t kUnknown = ~std::uint64_t(0), kNone = kUnknown - 1, kGone = kUnknown - 2;

    struct Section {
        std::uint64_t from_bit = 0;                 // where its share of the input begins
        std::atomic<std::uint64_t> start{kUnknown}; // where it begins, kNone where it does not
        std::atomic<bool> dropped{false};           // a section before it passed its start
        tracer::FreshVector<std::uint16_t> marked;  // its first output, window references kept
        tracer::FreshBytes plain;                   // the 32 KB before its plain output, and that output
        std::size_t marked_count = 0, count = 0;    // its values marked, and all its output
        std::size_t ends_at = 0;                    // the section it stopped at (all: the stream's end)
        bool done = false;
        std::uint32_t checksum = 0; // stated at the stream's end, where it reaches it
    };

    Sections(std::size_t count, std::size_t length, std::size_t size)
        : count(count), size(size), sections(new Section[count])
    {
        // The shares begin after the zlib header.
        for (std::size_t k = 0; k < count; ++k)
            sections[k].from_bit = (2 + k * ((length - 2) / count)) * 8;
    }

    void publish(std::size_t k, std::uint64_t start)
    {
        std::uint64_t unknown = kUnknown;
        sections[k].start.compare_exchange_strong(unknown, start);
        sections[k].start.notify_all();
    }
    void fail()
    {
        failed.store(true);
        for (std::size_t k = 0; k < count; ++k)
            publish(k, kGone);
    }
    // Where section k begins, once known; false once anything failed.
    bool wait_start(std::size_t k, std::uint64_t& start)
    {
        for (;;) {
            start = sections[k].start.load(std::memory_order_acquire);
            if (start == kGone || failed.load())
                return false;
            if (start != kUnknown)
                return true;
            sections[k].start.wait(kUnknown, std::memory_order_acquire);
        }
    }

    const std::size_t count;
    const std::size_t size;
    std::unique_ptr<Section[]> sections;
    std::atomic<bool> failed = false;
};

class Inflater {
public:
    Inflater(const std::uint8_t* in, std::size_t length) : in_(in), in_begin_(in), in_end_(in + length) {}

    // The whole stream into `out`.
    void whole(std::uint8_t* out, std::size_t size, std::atomic<std::size_t>* produced)
    {
        mode_ = Mode::whole;
        produced_ = produced;
        out_ = out;
        begin_ = address(out);
        end_ = safe_end_ = begin_ + size;
        safe_end_ += 16;
        room_checked_ = true;
        // A reader following a small output would otherwise wait for a
        // large share of it at a time, and finish long after the inflate.
        report_every_ = std::clamp<std::size_t>(size / 32, kReportLeast, kReportEvery);
        limit_ = produced ? std::min(end_, begin_ + report_every_) : end_;
    }

    // The scout of `pieces`: from the start, into its ring.
    void scout(Pieces& pieces)
    {
        mode_ = Mode::scout;
        pieces_ = &pieces;
        ring_.resize(kRing + 1024 + kOutputSlack);
        out_ = ring_.data();
        begin_ = address(out_);
        ring_high_ = begin_ + kRing;
        end_ = begin_ + pieces.size;
        safe_end_ = end_ + 16;
        room_checked_ = true;
        next_ = 1;
        limit_ = std::min({end_, ring_high_, begin_ + pieces.target(1)});
    }

    // Piece k of `pieces`, whose resumes k and k + 1 are recorded (but for
    // the first piece).
    void piece(Pieces& pieces, std::size_t k)
    {
        mode_ = Mode::piece;
        pieces_ = &pieces;
        piece_ = k;
        final_ = k + 1 == pieces.count;
        from_ = k ? pieces.resumes[k].position : 0;
        if (k == 0) {
            // The first piece starts at once, before the scout has found
            // where it ends: it takes no symbol closer than kSymbolRoom to
            // where it might, until then.
            stop_ = pieces.target(1);
            stop_known_ = false;
            place();
            limit_ = std::min(limit_, end_ - kSymbolRoom);
            return;
        }
        stop_ = final_ ? pieces.size : pieces.resumes[k + 1].position;
        Resume& r = pieces.resumes[k];
        in_ = r.in;
        buffer_ = r.buffer;
        bits_ = r.bits;
        padding_ = r.padding;
        last_ = r.last;
        in_stored_ = r.in_stored;
        stored_left_ = r.stored_left;
        literals_ = std::move(r.literals);
        distances_ = std::move(r.distances);
        resumed_ = true;
        // The first window's worth goes into a buffer of its own behind the
        // saved window; after that every reference falls in its own output.
        head_.resize(kWindow + kHead + kOutputSlack);
        const std::size_t w = r.window.size(), length = stop_ - from_;
        std::memcpy(head_.data() + kWindow - w, r.window.data(), w);
        std::vector<std::uint8_t>().swap(r.window);
        out_ = head_.data() + kWindow;
        begin_ = address(out_) - w;
        end_ = address(out_) + std::min(length, kHead);
        safe_end_ = end_ + 16;
        limit_ = address(out_) + std::min(length, kWindow);
        in_head_ = true;
    }

    // Section 0 of `sections`: from the stream's start into `out`, up to where
    // a later section begins.
    void first_section(Sections& sections, std::uint8_t* out, std::size_t size, std::atomic<std::size_t>* produced)
    {
        whole(out, size, produced);
        sections_ = &sections;
        section_ = 0;
        next_section_ = 1;
    }

    // Section k (k > 0) of `sections`, tried from bit `bit` of the stream on.
    void section(Sections& sections, std::size_t k, std::uint64_t bit)
    {
        mode_ = Mode::section;
        sections_ = &sections;
        section_ = k;
        next_section_ = k + 1;
        start_bit_ = bit;
        in_ = in_begin_ + (bit >> 3);
        refill();
        take(unsigned(bit & 7));
        Sections::Section& s = sections.sections[k];
        if (s.marked.empty())
            s.marked.resize(std::min(sections.size, kMarkedMost));
        marked_ = true;
    }
    // Whether this section's start (or that it has none) is published.
    bool published() const { return published_; }

    // From the zlib header, or from where the piece or section resumes, to
    // the end of the stream, the piece or the section.
    bool run()
    {
        if (mode_ != Mode::section && !resumed_ && !header())
            return false;
        if (resumed_ && !(in_stored_ ? stored_copy() : codes()))
            return false;
        for (;;) {
            if (stopped_)
                return !cancelled_ && (mode_ != Mode::piece || bit_position() == pieces_->resumes[piece_ + 1].bit);
            if (sections_ && section_end())
                return !cancelled_ && end_section(ends_at_);
            if (last_)
                break;
            if (!refill())
                return false;
            last_ = take(1);
            const unsigned type = take(2);
            bool ok = false;
            if (type == 0)
                ok = stored();
            else if (type == 1)
                ok = fixed() && block_codes();
            else if (type == 2)
                ok = dynamic() && block_codes();
            if (!ok)
                return false;
        }
        if (mode_ == Mode::scout)
            return false; // the stream ended before every piece began
        if (mode_ != Mode::section && address(out_) != end_)
            return false;
        // The checksum follows on a byte boundary.
        const std::uint8_t* at = byte_position();
        if (!at || in_end_ - at < 4)
            return false;
        checksum_ = std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
        if (mode_ == Mode::piece) {
            if (in_head_)
                place();
            pieces_->report(piece_, stop_ - from_, true, stop_);
        } else if (produced_) {
            produced_->store(written(), std::memory_order_release);
            produced_->notify_all();
        }
        if (sections_)
            return end_section(sections_->count);
        return true;
    }

    std::uint32_t checksum() const { return checksum_; }

private:
    enum class Mode { whole, scout, piece, section };
    // A section's marked output: far more than flat artwork keeps marked.
    static constexpr std::size_t kMarkedMost = std::size_t(16) << 20;
    static constexpr std::size_t kReportEvery = std::size_t(256) << 10, kReportLeast = std::size_t(16) << 10;
    // The scout's ring: in cache, with room for the window it moves to the front.
    static constexpr std::size_t kRing = std::size_t(384) << 10;
    // A piece's own buffer: a window's worth and a symbol more.
    static constexpr std::size_t kHead = kWindow + 1024;
    // More than one symbol writes, whole words included.
    static constexpr std::size_t kSymbolRoom = 512;

    static std::uintptr_t address(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); }
    std::size_t written() const { return std::size_t(address(out_) - begin_); }
    std::uint64_t bit_position() const { return (std::uint64_t(in_ - in_begin_) + padding_) * 8 - bits_; }

    bool header()
    {
        if (in_end_ - in_ < 2)
            return false;
        const unsigned cmf = in_[0], flg = in_[1];
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20))
            return false;
        in_ += 2;
        return true;
    }

    // At least 56 bits in the buffer; past the end of the input, zeros, of
    // which no more than the buffer holds may be taken in.
    bool refill()
    {
        if (bits_ > 56)
            return true;
        if (in_end_ - in_ >= 8) {
            buffer_ |= load64(in_) << bits_;
            in_ += (63 - bits_) >> 3;
            bits_ |= 56;
            return true;
        }
        while (bits_ <= 56) {
            if (in_ < in_end_)
                buffer_ |= std::uint64_t(*in_++) << bits_;
            else
                ++padding_;
            bits_ += 8;
        }
        return padding_ <= 8;
    }
    unsigned take(unsigned n)
    {
        const auto v = unsigned(buffer_ & ((std::uint64_t(1) << n) - 1));
        buffer_ >>= n;
        bits_ -= n;
        return v;
    }
    unsigned peek(unsigned n) const { return unsigned(buffer_ & ((std::uint64_t(1) << n) - 1)); }

    // The input byte the buffer's next whole byte came from, the partial
    // byte dropped; nothing if the stream has used bytes it does not have.
    const std::uint8_t* byte_position()
    {
        take(bits_ & 7);
        const unsigned held = bits_ / 8;
        if (held < padding_)
            return nullptr;
        const std::uint8_t* at = in_ - (held - padding_);
        buffer_ = 0;
        bits_ = 0;
        padding_ = 0;
        return at;
    }

    // At the limit: what is written is reported (or, for the scout, where
    // a piece begins is recorded and the ring moved on), and the next limit
    // set. Sets stopped_ where the decoder's part of the stream ends.
    void advance()
    {
        switch (mode_) {
        case Mode::whole:
            if (produced_) {
                produced_->store(written(), std::memory_order_release);
                produced_->notify_all();
            }
            limit_ = produced_ ? std::min(end_, address(out_) + report_every_) : end_;
            return;
        case Mode::scout: {
            Pieces& p = *pieces_;
            if (p.failed.load(std::memory_order_relaxed)) {
                stopped_ = cancelled_ = true;
                return;
            }
            const std::size_t at = shift_ + written();
            if (at >= p.target(next_)) {
                record(p.resumes[next_], at);
                p.publish_recorded(next_);
                if (++next_ == p.count) {
                    stopped_ = true;
                    return;
                }
            }
            if (address(out_) >= ring_high_) {
                // The window moves to the front; positions stay counted.
                std::uint8_t* const keep = out_ - kWindow;
                std::memcpy(ring_.data(), keep, kWindow);
                const std::size_t moved = std::size_t(keep - ring_.data());
                shift_ += moved;
                out_ -= moved;
                end_ -= moved;
                safe_end_ -= moved;
            }
            limit_ = std::min({end_, ring_high_, address(out_) + (p.target(next_) - (shift_ + written()))});
            return;
        }
        case Mode::section:
            if (sections_->failed.load(std::memory_order_relaxed) ||
                sections_->sections[section_].dropped.load(std::memory_order_relaxed)) {
                stopped_ = cancelled_ = true;
                return;
            }
            limit_ = std::min(end_, address(out_) + kReportEvery);
            return;
        case Mode::piece:
            if (pieces_->failed.load(std::memory_order_relaxed)) {
                stopped_ = cancelled_ = true;
                return;
            }
            if (in_head_)
                place();
            if (!stop_known_ && address(out_) >= end_ - kSymbolRoom) {
                if (!pieces_->wait_recorded(1)) {
                    stopped_ = cancelled_ = true;
                    return;
                }
                stop_ = pieces_->resumes[1].position;
                end_ = safe_end_ = address(pieces_->out + stop_);
                stop_known_ = true;
            }
            const bool at_stop = address(out_) == end_ && !final_;
            pieces_->report(piece_, stop_ - from_ - (end_ - address(out_)), at_stop, stop_);
            stopped_ = at_stop;
            limit_ = std::min(end_, address(out_) + kReportEvery);
            if (!stop_known_)
                limit_ = std::min(limit_, end_ - kSymbolRoom);
            return;
        }
    }

    void record(Resume& r, std::size_t at)
    {
        r.position = at;
        r.bit = bit_position();
        r.in = in_;
        r.buffer = buffer_;
        r.bits = bits_;
        r.padding = padding_;
        r.last = last_;
        r.in_stored = in_stored_;
        r.stored_left = stored_left_;
        if (!in_stored_) {
            r.literals = literals_;
            r.distances = distances_;
        }
        const std::size_t w = std::min(kWindow, at);
        r.window.assign(out_ - w, out_);
    }

    // The piece's output from here on goes to its place in the whole:
    // what its own buffer holds is copied there first.
    void place()
    {
        std::uint8_t* const at = pieces_->out + from_;
        std::size_t held = 0;
        if (in_head_) {
            held = std::size_t(out_ - (head_.data() + kWindow));
            std::memcpy(at, head_.data() + kWindow, held);
            in_head_ = false;
        }
        out_ = at + held;
        begin_ = address(at);
        end_ = address(pieces_->out + stop_);
        // Only the last piece may write past its end.
        safe_end_ = final_ ? end_ + 16 : end_;
        limit_ = std::min(end_, address(out_) + kReportEvery);
    }

    bool stored()
    {
        const std::uint8_t* at = byte_position();
        if (!at || in_end_ - at < 4)
            return false;
        const unsigned len = unsigned(at[0]) | unsigned(at[1]) << 8, nlen = unsigned(at[2]) | unsigned(at[3]) << 8;
        at += 4;
        if ((len ^ 0xffff) != nlen || std::size_t(in_end_ - at) < len ||
            (room_checked_ && std::size_t(end_ - address(out_)) < len))
            return false;
        in_ = at;
        stored_left_ = len;
        return stored_copy();
    }

    // What is left of a stored block, in steps up to each limit.
    bool stored_copy()
    {
        in_stored_ = true;
        while (marked_ && stored_left_) {
            if (pos16_ - clean_from_ >= kWindow) {
                to_plain();
                break;
            }
            Sections::Section& s = sections_->sections[section_];
            if (pos16_ == s.marked.size()) {
                lose();
                return false;
            }
            s.marked[pos16_++] = *in_++;
            --stored_left_;
        }
        while (stored_left_) {
            if (address(out_) >= limit_) {
                advance();
                if (stopped_)
                    return true;
                if (address(out_) >= limit_)
                    return false; // no room left
            }
            const std::size_t n = std::min(stored_left_, std::size_t(limit_ - address(out_)));
            std::memcpy(out_, in_, n);
            out_ += n;
            in_ += n;
            stored_left_ -= n;
        }
        in_stored_ = false;
        return true;
    }

    bool fixed()
    {
        std::array<std::uint8_t, 288 + 32> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
        std::fill(lengths.begin() + 288, lengths.end(), 5);
        return build(lengths.data(), 288, kLitBits, false, literal_meaning, literals_) &&
               build(lengths.data() + 288, 32, kDistBits, false, distance_meaning, distances_);
    }

    bool dynamic()
    {
        if (!refill())
            return false;
        const unsigned nlit = take(5) + 257, ndist = take(5) + 1, ncode = take(4) + 4;
        if (nlit > 286 || ndist > 30)
            return false;
        std::array<std::uint8_t, 19> pre{};
        for (unsigned i = 0; i < ncode; ++i) {
            if (!refill())
                return false;
            pre[kPrecodeOrder[i]] = std::uint8_t(take(3));
        }
        if (!build(pre.data(), 19, kPrecodeBits, false, precode_meaning, precode_))
            return false;
        std::array<std::uint8_t, 286 + 30> lengths{};
        for (unsigned i = 0; i < nlit + ndist;) {
            if (!refill())
                return false;
            const std::uint32_t e = precode_[peek(kPrecodeBits)];
            if (kind_of(e) != kLiteral)
                return false;
            take(bits_of(e));
            const unsigned symbol = value_of(e);
            if (symbol < 16) {
                lengths[i++] = std::uint8_t(symbol);
                continue;
            }
            unsigned repeat = 0;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + take(2);
            } else if (symbol == 17) {
                repeat = 3 + take(3);
            } else {
                repeat = 11 + take(7);
            }
            if (repeat > nlit + ndist - i)
                return false;
            std::fill_n(lengths.begin() + i, repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0)
            return false; // no way to end the block
        return build(lengths.data(), nlit, kLitBits, false, literal_meaning, literals_) &&
               build(lengths.data() + nlit, ndist, kDistBits, true, distance_meaning, distances_);
    }

    // The symbols of one block, up to its end (or the decoder's stop). The
    // state is held in locals: as members, every byte stored through the
    // output could change them, so they would be read again after each.
    bool codes()
    {
        in_stored_ = false;
        const std::uint32_t* const lit = literals_.data();
        const std::uint32_t* const dist = distances_.data();
        std::uint64_t buffer = buffer_;
        unsigned bits = bits_;
        const std::uint8_t* in = in_;
        std::uint8_t* out = out_;
        std::uintptr_t begin = begin_, end = end_, limit = limit_, safe_end = safe_end_;
        const auto save = [&] {
            buffer_ = buffer;
            bits_ = bits;
            in_ = in;
            out_ = out;
        };
        const auto load = [&] {
            buffer = buffer_;
            bits = bits_;
            in = in_;
            out = out_;
            begin = begin_;
            end = end_;
            limit = limit_;
            safe_end = safe_end_;
        };
        const auto take = [&](unsigned n) {
            const auto v = unsigned(buffer & ((std::uint64_t(1) << n) - 1));
            buffer >>= n;
            bits -= n;
            return v;
        };
        const auto peek = [&](unsigned n) { return unsigned(buffer & ((std::uint64_t(1) << n) - 1)); };
        // The members' work on the state, which goes there and back.
        const auto refill_near_end = [&] {
            save();
            const bool ok = refill();
            load();
            return ok;
        };
        for (;;) {
            // Between symbols: where advance() is due, and may stop.
            if (address(out) >= limit) {
                save();
                advance();
                load();
                if (stopped_)
                    return true;
            }
            if (bits <= 56) {
                if (in_end_ - in >= 8) {
                    buffer |= load64(in) << bits;
                    in += (63 - bits) >> 3;
                    bits |= 56;
                } else if (!refill_near_end()) {
                    return false;
                }
            }
            std::uint32_t e = next_entry(lit, kLitBits, buffer, bits);
            const Kind kind = kind_of(e);
            if (kind == kLiteral) {
                if (address(out) == end)
                    return false;
                *out++ = std::uint8_t(value_of(e));
                // A second literal from the bits still held, where its code is short.
                if (bits >= kLitBits) {
                    const std::uint32_t next = lit[peek(kLitBits)];
                    if (kind_of(next) == kLiteral && address(out) < limit) {
                        take(bits_of(next));
                        *out++ = std::uint8_t(value_of(next));
                    }
                }
                continue;
            }
            if (kind != kBase) {
                save();
                return kind == kEnd;
            }
            // 56 bits held cover the longest length with its extra bits
            // (20) and the longest distance with its extra bits (28).
            const std::size_t one = value_of(e) + take(extra_of(e));
            e = next_entry(dist, kDistBits, buffer, bits);
            if (kind_of(e) != kBase)
                return false;
            const std::size_t distance = value_of(e) + take(extra_of(e));
            if (distance > address(out) - begin || one > end - address(out))
                return false;
            // The longest match again and again (a long run of one byte, a
            // row repeated): each repeat continues the copy, so the run is
            // copied once. The next symbol is read ahead on a copy of the
            // bit state; where it is that match again, the bits it took are
            // what every further repeat is, and anything else is left to
            // the loop. Shorter matches seldom repeat, and are not looked at.
            std::size_t length = one;
            if (one == 258) {
                std::uint64_t same = 0, mask = 0;
                unsigned taken = 0;
                for (;;) {
                    if (bits <= 56 && in_end_ - in >= 8) {
                        buffer |= load64(in) << bits;
                        in += (63 - bits) >> 3;
                        bits |= 56;
                    }
                    // The longest length code, and distance code with its extra bits.
                    if (bits < 15 + 15 + 13)
                        break;
                    if (taken == 0) {
                        std::uint64_t ahead = buffer;
                        unsigned left = bits;
                        const std::uint32_t again = next_entry(lit, kLitBits, ahead, left);
                        if (kind_of(again) != kBase || value_of(again) != 258 || extra_of(again) != 0)
                            break;
                        const std::uint32_t d = next_entry(dist, kDistBits, ahead, left);
                        if (kind_of(d) != kBase ||
                            value_of(d) + unsigned(ahead & ((std::uint64_t(1) << extra_of(d)) - 1)) != distance)
                            break;
                        taken = bits - (left - extra_of(d));
                        mask = (std::uint64_t(1) << taken) - 1;
                        same = buffer & mask;
                    } else if ((buffer & mask) != same) {
                        break;
                    }
                    // Each repeat starts before the limit, as it would alone.
                    if (length + one > end - address(out) || address(out) + length >= limit)
                        break;
                    buffer >>= taken;
                    bits -= taken;
                    length += one;
                }
            }
            // Whole words may spill past the copy only where nothing of another's lies.
            out = address(out) + length + 16 <= safe_end ? copy(out, distance, length)
                                                         : copy_exact(out, distance, length);
        }
    }

    bool block_codes() { return marked_ ? marked_codes() : codes(); }

    // The symbols of a block of a section whose window is not known yet:
    // window references kept as 256 + their place in it, until the last
    // kWindow values are all bytes, and then on as bytes.
    bool marked_codes()
    {
        const std::uint32_t* const lit = literals_.data();
        const std::uint32_t* const dist = distances_.data();
        Sections::Section& s = sections_->sections[section_];
        std::uint16_t* const marked = s.marked.data();
        for (;;) {
            if (pos16_ - clean_from_ >= kWindow) {
                to_plain();
                return codes();
            }
            if (s.marked.size() - pos16_ < 258) {
                lose();
                return false;
            }
            if (!refill())
                return false;
            std::uint32_t e = next_entry(lit, kLitBits, buffer_, bits_);
            const Kind kind = kind_of(e);
            if (kind == kLiteral) {
                marked[pos16_++] = std::uint16_t(value_of(e));
                continue;
            }
            if (kind != kBase)
                return kind == kEnd;
            const std::size_t length = value_of(e) + take(extra_of(e));
            e = next_entry(dist, kDistBits, buffer_, bits_);
            if (kind_of(e) != kBase)
                return false;
            const std::size_t distance = value_of(e) + take(extra_of(e));
            if (distance > pos16_ + kWindow)
                return false;
            for (std::size_t i = 0; i < length; ++i, ++pos16_) {
                const std::uint16_t v = pos16_ >= distance ? marked[pos16_ - distance]
                                                           : std::uint16_t(256 + kWindow - (distance - pos16_));
                if (v >= 256)
                    clean_from_ = pos16_ + 1;
                marked[pos16_] = v;
            }
        }
    }

    // The last kWindow values are bytes: they become the window of the
    // section's plain output, which goes on after them.
    void to_plain()
    {
        Sections::Section& s = sections_->sections[section_];
        s.plain.resize(kWindow + sections_->size + kOutputSlack);
        publish_start();
        s.marked_count = pos16_;
        std::uint8_t* const plain = s.plain.data();
        const std::uint16_t* const last = s.marked.data() + pos16_ - kWindow;
        for (std::size_t i = 0; i < kWindow; ++i)
            plain[i] = std::uint8_t(last[i]);
        marked_ = false;
        out_ = plain + kWindow;
        begin_ = address(plain);
        end_ = address(plain) + kWindow + sections_->size;
        safe_end_ = end_ + 16;
        room_checked_ = true;
        limit_ = std::min(end_, address(out_) + kReportEvery);
    }

    void publish_start()
    {
        if (!published_)
            sections_->publish(section_, start_bit_);
        published_ = true;
    }

    // Too much output stays marked to be worth keeping apart: the section
    // before takes this one's share on.
    void lose()
    {
        sections_->publish(section_, Sections::kNone);
        published_ = true;
    }

    // At a block boundary: whether the section ends here, where the next
    // section that stands began (those passed are dropped). Sets cancelled_
    // where the inflate as a whole has failed.
    bool section_end()
    {
        Sections& all = *sections_;
        const std::uint64_t at = bit_position();
        while (next_section_ < all.count) {
            Sections::Section& next = all.sections[next_section_];
            if (at < next.from_bit)
                return false;
            std::uint64_t start = 0;
            if (!all.wait_start(next_section_, start)) {
                cancelled_ = true;
                return true;
            }
            if (start == at) {
                ends_at_ = next_section_;
                return true;
            }
            if (start != Sections::kNone && start > at)
                return false;
            next.dropped.store(true, std::memory_order_relaxed);
            ++next_section_;
        }
        return false;
    }

    // The section is done, stopping where section `at` begins (or at the stream's end).
    bool end_section(std::size_t at)
    {
        Sections::Section& s = sections_->sections[section_];
        s.ends_at = at;
        s.checksum = checksum_;
        if (mode_ == Mode::whole) {
            s.count = written();
        } else if (marked_) {
            publish_start();
            s.marked_count = s.count = pos16_;
        } else {
            s.count = s.marked_count + std::size_t(out_ - (s.plain.data() + kWindow));
        }
        s.done = true;
        return true;
    }

    // A back reference at `to`: whole words, up to fifteen bytes past its
    // end, which is returned.
    static std::uint8_t* copy(std::uint8_t* to, std::size_t distance, std::size_t length)
    {
        std::uint8_t* const stop = to + length;
        if (distance >= 16) {
            const std::uint8_t* from = to - distance;
            do {
                copy16(to, from);
                to += 16;
                from += 16;
            } while (to < stop);
            return stop;
        }
        if (distance >= 8) {
            const std::uint8_t* from = to - distance;
            do {
                copy8(to, from);
                to += 8;
                from += 8;
            } while (to < stop);
            return stop;
        }
        if (distance == 1) {
            // Long runs of one byte are most of a flat image's data; the
            // library's fill takes them in wider stores.
            if (length >= 64) {
                std::memset(to, to[-1], length);
                return stop;
            }
            std::uint8_t run[16];
            std::memset(run, to[-1], 16);
            do {
                std::memcpy(to, run, 16);
                to += 16;
            } while (to < stop);
            return stop;
        }
        // A short period: the first bytes one by one, until a multiple of
        // the period of at least eight bytes can be copied from.
        const std::size_t period = (8 + distance - 1) / distance * distance;
        const std::size_t head = std::min(length, period - distance);
        for (std::size_t i = 0; i < head; ++i)
            to[i] = to[i - distance];
        to += head;
        const std::uint8_t* from = to - period;
        while (to < stop) {
            copy8(to, from);
            to += 8;
            from += 8;
        }
        return stop;
    }

    // The same, writing nothing past its end.
    static std::uint8_t* copy_exact(std::uint8_t* to, std::size_t distance, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i)
            to[i] = to[i - distance];
        return to + length;
    }

    const std::uint8_t* in_;
    const std::uint8_t* const in_begin_;
    const std::uint8_t* const in_end_;
    Mode mode_ = Mode::whole;
    // The output: where the next byte goes, and as addresses where it
    // began and ends, and up to where whole words may be written.
    std::uint8_t* out_ = nullptr;
    std::uintptr_t begin_ = 0;
    std::uintptr_t end_ = 0;
    std::uintptr_t safe_end_ = 0;
    std::atomic<std::size_t>* produced_ = nullptr;
    std::uintptr_t limit_ = 0; // where advance() is due
    bool room_checked_ = false; // a stored block must fit in what is left of end_
    std::uint64_t buffer_ = 0;
    unsigned bits_ = 0;
    unsigned padding_ = 0;
    bool last_ = false, stopped_ = false, cancelled_ = false, resumed_ = false;
    bool in_stored_ = false;
    std::size_t stored_left_ = 0;
    std::uint32_t checksum_ = 0;
    std::vector<std::uint32_t> literals_, distances_, precode_;
    // The scout's ring, the output it has moved out of it, the next piece.
    Pieces* pieces_ = nullptr;
    std::vector<std::uint8_t> ring_;
    std::uintptr_t ring_high_ = 0;
    std::size_t shift_ = 0, next_ = 0;
    // A piece: its number and place, and its first output while in its own buffer.
    std::size_t piece_ = 0, from_ = 0, stop_ = 0;
    // How often a whole inflate reports what it has written.
    std::size_t report_every_ = kReportEvery;
    bool final_ = false, in_head_ = false, stop_known_ = true;
    std::vector<std::uint8_t> head_;
    // A section: its number, the next one it may end at, the one it ended at,
    // where it began; while marked, its values and the first after the last
    // window reference.
    Sections* sections_ = nullptr;
    std::size_t section_ = 0, next_section_ = 0, ends_at_ = 0;
    std::uint64_t start_bit_ = 0;
    bool marked_ = false, published_ = false;
    std::size_t pos16_ = 0, clean_from_ = 0;
};

// The scout on this thread, the pieces on up to `threads` - 1 others and
// then here; everything joined before it returns, a throw included.
bool in_pieces(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
               std::uint32_t& checksum, std::atomic<std::size_t>* produced, unsigned threads, std::size_t spacing)
{
    Pieces pieces(out, size, spacing, produced);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        try {
            for (;;) {
                const std::size_t k = next.fetch_add(1);
                if (k >= pieces.count || pieces.failed.load())
                    return;
                if (k > 0 && !pieces.wait_recorded(std::min(k + 1, pieces.count - 1)))
                    return;
                Inflater piece(in, length);
                piece.piece(pieces, k);
                if (!piece.run()) {
                    pieces.fail();
                    return;
                }
                if (k + 1 == pieces.count)
                    pieces.checksum = piece.checksum();
            }
        } catch (const std::bad_alloc&) {
            pieces.fail();
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (unsigned t = 1; t < threads && t < pieces.count; ++t)
                helpers.emplace_back(work);
        } catch (...) {
            // Fewer helpers: this thread takes what they would have.
        }
        try {
            Inflater scout(in, length);
            scout.scout(pieces);
            if (!scout.run())
                pieces.fail();
        } catch (const std::bad_alloc&) {
            pieces.fail();
        }
        work();
    }
    if (pieces.failed.load() || pieces.front != pieces.count)
        return false;
    checksum = pieces.checksum;
    return true;
}

// Every section on a thread of its own, the first here; then the sections
// that stand put in place in order, their plain output copied on the threads.
bool in_sections(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
                 std::uint32_t& checksum, std::atomic<std::size_t>* produced, unsigned threads)
{
    Sections all(threads, length, size);
    const auto first = [&] {
        try {
            Inflater inflater(in, length);
            inflater.first_section(all, out, size, produced);
            if (!inflater.run())
                all.fail();
        } catch (const std::bad_alloc&) {
            all.fail();
        }
    };
    const auto later = [&](std::size_t k) {
        Sections::Section& s = all.sections[k];
        // A start is sought in the first part of the share only: where none
        // lies there (stored blocks, or blocks longer than that), the section
        // before takes the share on.
        constexpr std::uint64_t kSoughtBits = std::uint64_t(256) << 13;
        const std::uint64_t to = std::min(k + 1 < all.count ? all.sections[k + 1].from_bit : std::uint64_t(length) * 8,
                                          s.from_bit + kSoughtBits);
        try {
            for (std::size_t byte = std::size_t(s.from_bit >> 3); std::uint64_t(byte) * 8 < to; ++byte) {
                if (all.failed.load(std::memory_order_relaxed) || s.dropped.load(std::memory_order_relaxed) ||
                    byte + 24 > length)
                    break;
                // The bits of this byte whose next two say "dynamic codes".
                const std::uint64_t word = load64(in + byte);
                for (unsigned dynamic = unsigned(~(word >> 1) & (word >> 2)) & 0xff; dynamic; dynamic &= dynamic - 1) {
                    const std::uint64_t bit = std::uint64_t(byte) * 8 + unsigned(std::countr_zero(dynamic));
                    if (!may_begin_block(in, length, bit))
                        continue;
                    Inflater inflater(in, length);
                    inflater.section(all, k, bit);
                    if (inflater.run())
                        return;
                    if (inflater.published()) {
                        // A failure past a start that stands is the stream's own.
                        if (s.start.load() != Sections::kNone && !s.dropped.load())
                            all.fail();
                        return;
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            all.fail();
            return;
        }
        all.publish(k, Sections::kNone);
    };
    {
        // Each section may wait for the next one's start: all of them run.
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t k = 1; k < all.count; ++k)
                helpers.emplace_back(later, k);
        } catch (...) {
            all.fail();
        }
        first();
    }
    if (all.failed.load())
        return false;

    // In order, the 32 KB before each section are found (the end of what
    // the sections before it give), and with them what its window
    // references stand for; then every section is written in place on the
    // threads, in parts.
    struct Part {
        const std::uint16_t* values; // marked values, looked up in `table`; or none: bytes copied
        const std::uint8_t* table;
        const std::uint8_t* bytes;
        std::uint8_t* to;
        std::size_t count;
    };
    constexpr std::size_t kPart = std::size_t(1) << 20;
    std::vector<Part> parts;
    std::vector<std::vector<std::uint8_t>> tables;
    tables.reserve(all.count);
    std::vector<std::uint8_t> window;
    std::size_t at = 0;
    for (std::size_t k = 0;;) {
        Sections::Section& s = all.sections[k];
        if (!s.done || (k > 0 && s.count > size - at))
            return false;
        if (k == 0) {
            if (s.ends_at < all.count) {
                if (s.count < kWindow)
                    return false; // too short to stand before another section
                window.assign(out + s.count - kWindow, out + s.count);
            }
        } else {
            std::vector<std::uint8_t>& table = tables.emplace_back(256 + kWindow);
            for (unsigned v = 0; v < 256; ++v)
                table[v] = std::uint8_t(v);
            std::memcpy(table.data() + 256, window.data(), kWindow);
            const std::uint8_t* const plain = s.plain.empty() ? nullptr : s.plain.data() + kWindow;
            const auto value = [&](std::size_t i) {
                return i < s.marked_count ? table[s.marked[i]] : plain[i - s.marked_count];
            };
            // The window the next section sees.
            const std::size_t kept = s.count >= kWindow ? 0 : kWindow - s.count;
            std::memmove(window.data(), window.data() + kWindow - kept, kept);
            for (std::size_t i = s.count - (kWindow - kept), w = kept; w < kWindow; ++i, ++w)
                window[w] = value(i);
            std::uint8_t* const to = out + at;
            for (std::size_t i = 0; i < s.marked_count; i += kPart)
                parts.push_back({s.marked.data() + i, table.data(), nullptr, to + i, std::min(kPart, s.marked_count - i)});
            const std::size_t plain_count = s.count - s.marked_count;
            for (std::size_t i = 0; i < plain_count; i += kPart)
                parts.push_back({nullptr, nullptr, plain + i, to + s.marked_count + i, std::min(kPart, plain_count - i)});
        }
        at += s.count;
        if (s.ends_at >= all.count) {
            checksum = s.checksum;
            break;
        }
        if (s.ends_at <= k)
            return false;
        k = s.ends_at;
    }
    if (at != size)
        return false;
    std::atomic<std::size_t> next{0};
    const auto write_parts = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < parts.size();) {
            const Part& p = parts[i];
            if (p.values)
                for (std::size_t j = 0; j < p.count; ++j)
                    p.to[j] = p.table[p.values[j]];
            else
                std::memcpy(p.to, p.bytes, p.count);
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (unsigned t = 1; t < threads && t < parts.size(); ++t)
                helpers.emplace_back(write_parts);
        } catch (...) {
            // Fewer helpers: this thread writes what they would have.
        }
        write_parts();
    }
    if (produced) {
        produced->store(size, std::memory_order_release);
        produced->notify_all();
    }
    return true;
}

} // namespace

bool zlib_stream(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
                 std::uint32_t& checksum, std::atomic<std::size_t>* produced)
{
    // Its tables are the only memory it asks for; without it, a plain no.
    try {
        Inflater inflater(in, length);
        inflater.whole(out, size, produced);
        if (!inflater.run())
            return false;
        checksum = inflater.checksum();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool zlib_stream_parallel(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
                          std::uint32_t& checksum, std::atomic<std::size_t>* produced, unsigned threads,
                          std::size_t spacing)
{
    // Pieces far longer than a symbol, so that each begins where the one
    // before it ends, before the end of the output.
    constexpr std::size_t kLeast = std::size_t(4) << 10;
    if (spacing == 0)
        spacing = size / std::max(threads, 1u);
    spacing = std::max(spacing, kLeast);
    if (threads < 2 || size / spacing < 2)
        return zlib_stream(in, length, out, size, checksum, produced);
    try {
        return in_pieces(in, length, out, size, checksum, produced, threads, spacing);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool zlib_stream_sections(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
                          std::uint32_t& checksum, std::atomic<std::size_t>* produced, unsigned threads)
{
    // Shares far longer than a block, so that most hold a boundary.
    constexpr std::size_t kLeastShare = std::size_t(256) << 10;
    threads = unsigned(std::min<std::size_t>(threads, length / kLeastShare));
    if (threads < 2)
        return zlib_stream(in, length, out, size, checksum, produced);
    try {
        return in_sections(in, length, out, size, checksum, produced, threads);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool zlib_checked(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size)
{
    std::uint32_t stated = 0;
    return zlib_stream(in, length, out, size, stated) && libdeflate_adler32(1, out, size) == stated;
}

} // namespace kl::inflate
