// A progressive JPEG's scans are read in order, each refining the last, and
// the JPEG library decodes them on one thread. But a scan reads and writes
// only its own components' coefficients in its own range, and only those of
// the row of blocks it is at: so each scan is decoded on a thread of its own
// into coefficients they all share, each row of it once the earlier scans
// that send any of the same coefficients are past that row. The scans run
// side by side, a row or so apart, and leave the coefficients the whole
// file's decode leaves. Their coded data are read here (read_scan_data), or,
// in a file with restart intervals, by the library, each scan then a JPEG
// of its own (the header, the tables before it, the scan). Each band of
// rows of blocks is decoded by the library from those coefficients (where
// the scans are read here, each row of blocks made afresh as the decode
// asks for it), as soon as every scan is past its rows, as the whole file's
// decode does once every scan is in: the same transform, upsampling and
// colour conversion, so the pixels are the whole file's, bit for bit. That
// holds only where the library would not smooth the blocks, which it does
// where coefficients stay incomplete: a file whose every coefficient is not
// brought to its last bit is declined.
#include "jpeg_bands.h"
#include "jpeg_reports.h"

#include "tracer/fresh_pages.h"

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>
#include <jerror.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace kl::jpeg {
namespace {

struct Scan {
    std::size_t from = 0, to = 0; // its header and coded data
    unsigned components = 0;      // by their place in the frame, a bit each
    unsigned ss = 0, se = 0;      // the coefficients it sends
};

struct Progression {
    std::vector<Scan> scans; // before the first: the header; between two: tables
    unsigned components = 0;
    bool restarts = false; // an interval of restarts is set
};

// The scans of a progressive Huffman-coded JPEG of 8-bit samples whose every
// coefficient of every component is brought to its last bit by a first scan
// and refinements in turn, each scan's coded data ending where the next
// marker starts; nothing for any other file.
std::optional<Progression> read_progression(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xff || data[1] != 0xd8)
        return std::nullopt;
    Progression out;
    std::vector<unsigned> ids;
    // The bit each coefficient has reached; -1 before its first scan.
    std::vector<std::array<int, 64>> bits;
    for (std::size_t pos = 2;;) {
        if (pos + 2 > size || data[pos] != 0xff)
            return std::nullopt;
        const std::uint8_t marker = data[pos + 1];
        if (marker == 0xd9)
            break;
        const auto segment = segment_at(data, size, pos);
        if (!segment)
            return std::nullopt;
        const std::uint8_t* seg = segment->body;
        const std::size_t body = segment->size, length = segment->length;
        if (marker == 0xc2) {
            if (!ids.empty() || body < 6 || seg[0] != 8 || be16(seg + 1) == 0 || be16(seg + 3) == 0)
                return std::nullopt;
            const unsigned count = seg[5];
            if ((count != 1 && count != 3) || body != 6 + 3 * std::size_t(count))
                return std::nullopt;
            for (unsigned i = 0; i < count; ++i) {
                const std::uint8_t* c = seg + 6 + 3 * i;
                if (std::ranges::find(ids, unsigned(c[0])) != ids.end() || (c[1] >> 4) < 1 || (c[1] >> 4) > 4 ||
                    (c[1] & 15) < 1 || (c[1] & 15) > 4)
                    return std::nullopt;
                ids.push_back(c[0]);
            }
            bits.assign(count, {});
            for (auto& b : bits)
                b.fill(-1);
            out.components = count;
        } else if (marker == 0xda) {
            if (ids.empty() || body < 1)
                return std::nullopt;
            const unsigned count = seg[0];
            if (count < 1 || count > ids.size() || body != 1 + 2 * std::size_t(count) + 3)
                return std::nullopt;
            const std::uint8_t* tail = seg + 1 + 2 * count;
            const unsigned ss = tail[0], se = tail[1], ah = tail[2] >> 4, al = tail[2] & 15;
            Scan scan;
            scan.from = pos;
            scan.ss = ss;
            scan.se = se;
            if (ss == 0 ? se != 0 : (se < ss || se > 63 || count != 1))
                return std::nullopt;
            if (ah != 0 && al + 1 != ah)
                return std::nullopt;
            std::vector<bool> seen(ids.size());
            for (unsigned i = 0; i < count; ++i) {
                const auto found = std::ranges::find(ids, unsigned(seg[1 + 2 * i]));
                if (found == ids.end() || seen[std::size_t(found - ids.begin())])
                    return std::nullopt;
                const std::size_t c = std::size_t(found - ids.begin());
                seen[c] = true;
                scan.components |= 1u << c;
                if (ss != 0 && bits[c][0] < 0)
                    return std::nullopt; // AC before the component's DC
                for (unsigned k = ss; k <= se; ++k) {
                    if (bits[c][k] != (ah == 0 ? -1 : int(ah)))
                        return std::nullopt;
                    bits[c][k] = int(al);
                }
            }
            // The coded data, up to the next marker that is not a restart.
            std::size_t at = pos + 2 + length;
            for (; at + 1 < size; ++at) {
                const void* ff = std::memchr(data + at, 0xff, size - 1 - at);
                if (!ff) {
                    at = size;
                    break;
                }
                at = std::size_t(static_cast<const std::uint8_t*>(ff) - data);
                if (data[at + 1] != 0x00 && (data[at + 1] < 0xd0 || data[at + 1] > 0xd7))
                    break;
            }
            if (at + 1 >= size || data[at + 1] == 0xff)
                return std::nullopt; // no end, or fill bytes
            scan.to = at;
            out.scans.push_back(scan);
            pos = at;
            continue;
        } else if (marker == 0xdd) {
            out.restarts = out.restarts || body < 2 || be16(seg) != 0;
        } else if (marker != 0xc4 && marker != 0xdb && marker != 0xfe &&
                   (marker < 0xe0 || marker > 0xef)) {
            return std::nullopt; // another kind of frame, arithmetic coding, a height given later...
        }
        pos += 2 + length;
    }
    for (const auto& b : bits)
        if (std::ranges::any_of(b, [](int v) { return v != 0; }))
            return std::nullopt;
    if (out.scans.empty())
        return std::nullopt;
    return out;
}

// Scan `k` of `data` as a JPEG of its own: the header, the tables that come
// before the scan in the file, the scan.
void write_scan(const std::uint8_t* data, const Progression& p, std::size_t k, std::vector<std::uint8_t>& out)
{
    out.assign(data, data + p.scans[0].from);
    for (std::size_t i = 1; i <= k; ++i)
        out.insert(out.end(), data + p.scans[i - 1].to, data + p.scans[i].from); // tables
    out.insert(out.end(), data + p.scans[k].from, data + p.scans[k].to);
    out.push_back(0xff);
    out.push_back(0xd9);
}

// What a band's JPEG takes from the frame: its layout and each
// component's quantisation table as the decode holds it.
struct Frame {
    JDIMENSION width = 0, height = 0;
    int components = 0, vmax = 1;
    std::array<int, MAX_COMPONENTS> id{}, h{}, v{};
    std::array<JDIMENSION, MAX_COMPONENTS> across{};
    std::array<std::array<UINT16, DCTSIZE2>, MAX_COMPONENTS> quant{};
};

// A component's coefficients, in place of the library's own arrays: every
// scan's decode reads and writes these.
struct Coefficients {
    std::vector<JBLOCKROW> rows; // where the library reads the scans
    JDIMENSION across = 0, high = 0, v = 1;
    // Where the scans are read here: each block's DC, row by row; the place
    // of each block among all components' (see Shared::slot); the blocks
    // with AC coefficients, by slot, and room for how many. A slot holds the
    // block, then for each AC scan of the component the bits of those of
    // its coefficients that scan set (see Shared), `record` in all.
    JCOEF* dc = nullptr;
    std::size_t first = 0;
    JCOEF* pool = nullptr;
    std::size_t slots = 0, record = DCTSIZE2;
};

// What every scan's decode shares: the coefficients, how far each scan has
// come (rows of MCUs done), and which earlier scans each waits for (those
// that send any of the same coefficients: a refinement reads what they left).
struct Shared {
    // Every component's blocks, in one buffer: zero from the system, its
    // pages taken in on several threads before the decodes start. (Apart, a
    // 4:2:0 image's chroma fell short of the size mapped so, and each was
    // cleared on one thread, page by page.) Where the scans are read here,
    // the buffer holds, by component, only the blocks that have AC
    // coefficients, each in the slot its first one claimed (see
    // claim_block), in the order they came: flat artwork, whose blocks
    // nearly all hold their DC alone, then takes in a few MB of pages
    // instead of a whole image's blocks.
    tracer::FreshVector<JCOEF> blocks;
    std::array<Coefficients, MAX_COMPONENTS> coefficients;
    // Where the scans are read here, not by the library: each block's DC
    // beside the blocks, and by AC scan, which coefficients of each block of
    // its component it set (a bit each, in the order they are sent, in the
    // block's slot). A refinement looks at a block's slot, and at those bits
    // of the scans before it, not at the blocks: so the scans of flat
    // artwork touch little memory, and none that is not a slot's. (Each
    // scan's bits are its own: scans of two bands of one component run at
    // once.)
    bool own = false;
    tracer::FreshVector<JCOEF> dc;
    std::vector<std::size_t> set_at; // by AC scan: where its bits are in a slot
    // By block of every component (Coefficients::first on): its slot among
    // its component's plus one, 0 while it has none; and by component, how
    // many slots are taken.
    tracer::FreshVector<std::uint32_t> slot;
    struct alignas(64) Taken {
        std::atomic<std::size_t> count = 0;
    };
    std::array<Taken, MAX_COMPONENTS> taken;
    std::size_t components = 0;
    Frame frame;
    std::vector<int> first_scan; // by component: the scan whose quantisation tables it keeps
    std::unique_ptr<std::atomic<std::size_t>[]> done; // by scan
    std::vector<std::vector<std::size_t>> after;       // by scan
    std::atomic<bool> unsound = false;
    // Those waiting on a scan are woken once every this many rows and at
    // its end, not at every row: each wake is a call to the system and
    // wakes every band waiting on that scan, to find most still waiting.
    std::size_t wake_every = 1;
};

// The rows of MCUs a scan has done once its decode has ended.
constexpr std::size_t kAllRows = ~std::size_t(0);

// One scan's decode. The library reads a scan row of MCUs by row, asking
// for each row's blocks first: there this scan's progress is noted, and it
// waits until the scans before it that it refines are past that row. So the
// scans run side by side, each a little behind those it follows, and give
// the coefficients the whole file's decode gives, row for row.
struct ScanDecode {
    Shared* shared = nullptr;
    std::size_t index = 0;
    std::vector<std::uint8_t> stream;
    jpeg_decompress_struct info{};
    Reports reports{};
    bool created = false;
    JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
    std::size_t requested = 0;
    std::size_t row = 0; // the row of MCUs it is at

    ~ScanDecode()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

[[noreturn]] void fail(j_common_ptr info, int code)
{
    info->err->msg_code = code;
    (*info->err->error_exit)(info);
    std::abort(); // error_exit does not return
}

// The colour space a file of `components` components is taken in here.
J_COLOR_SPACE colour_space(std::size_t components) { return components == 1 ? JCS_GRAYSCALE : JCS_YCbCr; }

// A scan's decode alone warns that it refines coefficients it has not seen
// sent: the scans before it, decoded beside it, sent them. Anything else is
// a warning the whole file's decode gives too.
void on_scan_message(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code != JWRN_BOGUS_PROGRESSION)
        reinterpret_cast<Reports*>(info->err)->warned = true;
}

// The library asks for each component's coefficients in turn: the shared
// ones, where it asks for their size.
jvirt_barray_ptr on_request(j_common_ptr common, int, boolean, JDIMENSION across, JDIMENSION high, JDIMENSION most)
{
    ScanDecode& scan = *static_cast<ScanDecode*>(common->client_data);
    const std::size_t c = scan.requested++;
    if (c >= scan.shared->components)
        fail(common, JERR_BAD_VIRTUAL_ACCESS);
    Coefficients& k = scan.shared->coefficients[c];
    if (across != k.across || high != k.high || most < k.v)
        fail(common, JERR_BAD_VIRTUAL_ACCESS);
    return reinterpret_cast<jvirt_barray_ptr>(&k);
}

// Notes that `scan` has come to row `row` of MCUs, the rows before it done,
// and waits until the scans before it that it refines are past that row;
// false where any scan's decode has failed.
bool come_to(ScanDecode& scan, std::size_t row)
{
    Shared& shared = *scan.shared;
    scan.row = row;
    shared.done[scan.index].store(row, std::memory_order_release);
    if (row % shared.wake_every == 0)
        shared.done[scan.index].notify_all();
    for (const std::size_t before : shared.after[scan.index]) {
        std::atomic<std::size_t>& done = shared.done[before];
        for (std::size_t got = done.load(std::memory_order_acquire); got <= row;
             got = done.load(std::memory_order_acquire)) {
            if (shared.unsound.load())
                return false; // another scan's decode failed
            done.wait(got, std::memory_order_acquire);
        }
    }
    return !shared.unsound.load();
}

JBLOCKARRAY on_access(j_common_ptr common, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean writable)
{
    ScanDecode& scan = *static_cast<ScanDecode*>(common->client_data);
    Shared& shared = *scan.shared;
    for (std::size_t c = 0; c < shared.components; ++c) {
        Coefficients& k = shared.coefficients[c];
        if (array != reinterpret_cast<jvirt_barray_ptr>(&k))
            continue;
        if (count > k.v || first % k.v != 0 || first + count > k.high)
            fail(common, JERR_BAD_VIRTUAL_ACCESS);
        const std::size_t row = first / k.v;
        if (row != scan.row || row == 0) {
            // The rows before this one are done: noted, after the tables the
            // bands take are.
            for (std::size_t d = 0; d < shared.components; ++d)
                if (shared.first_scan[d] == int(scan.index) && row == 0) {
                    const JQUANT_TBL* table = scan.info.comp_info[d].quant_table;
                    if (!table)
                        fail(common, JERR_NO_QUANT_TABLE);
                    std::copy_n(table->quantval, DCTSIZE2, shared.frame.quant[d].begin());
                }
            if (!come_to(scan, row))
                fail(common, JERR_BAD_VIRTUAL_ACCESS); // another scan's decode failed
        }
        return k.rows.data() + first;
    }
    return scan.access(common, array, first, count, writable);
}

// The scans' entropy-coded data are read here rather than by the library
// where the file allows (no restart intervals): the library reads every
// coefficient of every block a refinement passes, which on flat artwork,
// nearly all zero, is most of the decode, where this looks at the bits of
// those set (see Shared) and passes a block none of which is. It gives what
// the library gives from the same data, and declines (the scan's decode
// fails, and the whole file's decode has its say) wherever the library would
// stop or warn, or could: a code no table holds, data that end early or go
// on past the last block, a coefficient outside the scan's band.

// Coefficients in the order they are sent.
constexpr std::array<std::uint8_t, DCTSIZE2> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A Huffman table as read: codes of up to kPeek bits by one look-up, longer
// ones a length at a time.
struct Codes {
    static constexpr int kPeek = 9;
    std::array<std::uint16_t, 1 << kPeek> fast{}; // length << 8 | value; 0 where longer
    // A DC table's codes whose extra bits follow within kDcPeek bits, read
    // at once: the change of the DC * 256 + the bits of both; 0 where not.
    static constexpr int kDcPeek = 11;
    std::array<std::int32_t, 1 << kDcPeek> dc_fast{};
    std::array<std::int32_t, 18> most{};          // by length: the largest code, -1 for none
    std::array<std::int32_t, 17> offset{};        // by length: code + offset = the value's place
    std::array<std::uint8_t, 256> values{};
};

// The value of `bits` extra bits `v` after a size of `bits`.
inline int extend(unsigned v, int bits)
{
    return v < (1u << (bits - 1)) ? int(v) - (1 << bits) + 1 : int(v);
}

// False where the library would not take the table: codes that do not fit
// their lengths, or a DC value past 15.
bool read_codes(const JHUFF_TBL& table, bool dc, Codes& out)
{
    std::array<std::int32_t, 256> code{};
    std::size_t count = 0;
    for (int length = 1; length <= 16; ++length)
        count += table.bits[length];
    if (count > 256)
        return false;
    std::copy_n(table.huffval, count, out.values.begin());
    if (dc && std::any_of(out.values.begin(), out.values.begin() + std::ptrdiff_t(count), [](std::uint8_t v) { return v > 15; }))
        return false;
    std::int32_t next = 0;
    std::size_t p = 0;
    for (int length = 1; length <= 16; ++length) {
        out.most[std::size_t(length)] = -1;
        if (table.bits[length]) {
            out.offset[std::size_t(length)] = std::int32_t(p) - next;
            for (unsigned i = 0; i < table.bits[length]; ++i)
                code[p++] = next++;
            out.most[std::size_t(length)] = next - 1;
        }
        if (next >= (std::int32_t(1) << length) && p < count)
            return false; // no room left for the longer codes
        if (next >= (std::int32_t(1) << length) && table.bits[length])
            return false; // a code of all ones
        next <<= 1;
    }
    out.most[17] = std::numeric_limits<std::int32_t>::max();
    out.fast.fill(0);
    p = 0;
    for (int length = 1; length <= Codes::kPeek; ++length)
        for (unsigned i = 0; i < table.bits[length]; ++i, ++p) {
            const std::size_t first = std::size_t(code[p]) << (Codes::kPeek - length);
            for (std::size_t j = 0; j < (std::size_t(1) << (Codes::kPeek - length)); ++j)
                out.fast[first + j] = std::uint16_t(length << 8 | out.values[p]);
        }
    out.dc_fast.fill(0);
    p = 0;
    for (int length = 1; dc && length <= 16; ++length)
        for (unsigned i = 0; i < table.bits[length]; ++i, ++p) {
            const int size = out.values[p], both = length + size;
            if (both > Codes::kDcPeek)
                continue;
            for (std::uint32_t extra = 0; extra < (1u << size); ++extra) {
                const std::int32_t change = size ? extend(extra, size) : 0;
                const std::size_t first = std::size_t(std::uint32_t(code[p]) << size | extra) << (Codes::kDcPeek - both);
                for (std::size_t j = 0; j < (std::size_t(1) << (Codes::kDcPeek - both)); ++j)
                    out.dc_fast[first + j] = change * 256 + both;
            }
        }
    return true;
}

// The scan's coded data, a bit at a time: false once a bit is asked for that
// the data do not hold.
struct BitReader {
    const std::uint8_t* at;
    const std::uint8_t* end; // the marker that ends the data
    std::uint64_t buffer = 0; // its top `count` bits are the next
    int count = 0;
    bool short_of_data = false;

    [[gnu::noinline]] void fill()
    {
        while (count <= 56) {
            if (at >= end)
                return;
            const std::uint8_t byte = *at;
            if (byte == 0xff) {
                if (at + 1 >= end || at[1] != 0x00) {
                    end = at; // a marker: the data end here
                    return;
                }
                at += 2;
            } else {
                ++at;
            }
            buffer |= std::uint64_t(byte) << (56 - count);
            count += 8;
        }
    }
    [[gnu::always_inline]] bool need(int bits)
    {
        if (count < bits)
            fill();
        if (count < bits)
            short_of_data = true;
        return !short_of_data;
    }
    // `bits` (1 to 16) bits; call need() first.
    [[gnu::always_inline]] unsigned take(int bits)
    {
        const unsigned v = unsigned(buffer >> (64 - bits));
        buffer <<= bits;
        count -= bits;
        return v;
    }
    [[gnu::always_inline]] bool bits(int n, unsigned& v)
    {
        if (n == 0) {
            v = 0;
            return true;
        }
        if (!need(n))
            return false;
        v = take(n);
        return true;
    }
    [[gnu::always_inline]] bool decode(const Codes& codes, unsigned& value)
    {
        if (count < Codes::kPeek)
            fill();
        const unsigned peek = unsigned(buffer >> (64 - Codes::kPeek));
        if (const unsigned entry = codes.fast[peek]; entry != 0) {
            const int length = int(entry >> 8);
            if (length > count) {
                short_of_data = true;
                return false;
            }
            take(length);
            value = entry & 0xff;
            return true;
        }
        int length = Codes::kPeek + 1;
        if (!need(length))
            return false;
        std::int32_t code = std::int32_t(take(length));
        while (code > codes.most[std::size_t(length)]) {
            if (length == 16 || !need(1))
                return false; // no such code
            code = code << 1 | std::int32_t(take(1));
            ++length;
        }
        value = codes.values[std::size_t(code + codes.offset[std::size_t(length)])];
        return true;
    }
    // Whether the data end where the last bit asked for does.
    bool at_end() const { return at == end && count < 8; }
};


// Slots a scan takes at a time, to hand out to its blocks: each taken
// alone, the scans running side by side would share the count's cache line.
constexpr std::size_t kSlotsTaken = 512;

// Where a scan hands out slots from: [next, end).
struct Slots {
    std::size_t next = 0, end = 0;
};

// The slot of block `b` (see Shared::slot) of component `c`, taken first
// where it has none: by whichever scan comes first where two scans of the
// component set its coefficients side by side. 0 once no slot is left.
std::uint32_t claim_block(Shared& shared, std::size_t c, Slots& slots, std::size_t b)
{
    std::atomic_ref<std::uint32_t> slot(shared.slot[b]);
    std::uint32_t was = slot.load(std::memory_order_acquire);
    if (was != 0)
        return was;
    if (slots.next == slots.end) {
        const std::size_t most = shared.coefficients[c].slots;
        slots.next = std::min(shared.taken[c].count.fetch_add(kSlotsTaken, std::memory_order_relaxed), most);
        slots.end = std::min(slots.next + kSlotsTaken, most);
        if (slots.next == slots.end)
            return 0;
    }
    const std::uint32_t mine = std::uint32_t(slots.next + 1);
    if (!slot.compare_exchange_strong(was, mine, std::memory_order_acq_rel, std::memory_order_acquire))
        return was; // the other scan's; this one stays for the next block
    ++slots.next;
    return mine;
}

// Reads the scan `scan.info` has just read the header of, its data at the
// library's place in its stream, into the shared coefficients; false where
// it, or the library, would not.
bool read_scan_data(ScanDecode& scan)
{
    jpeg_decompress_struct& info = scan.info;
    Shared& shared = *scan.shared;
    const int ss = info.Ss, se = info.Se, ah = info.Ah, al = info.Al;
    const int count = info.comps_in_scan;
    if (count < 1 || count > MAX_COMPS_IN_SCAN || (ss == 0 ? se != 0 : (se < ss || se > 63 || count != 1)) ||
        (ah != 0 && al != ah - 1) || al > 13)
        return false;
    const bool dc = ss == 0;
    std::array<Codes, MAX_COMPS_IN_SCAN> codes;
    std::array<std::size_t, MAX_COMPS_IN_SCAN> component{};
    int blocks_in_mcu = 0;
    for (int i = 0; i < count; ++i) {
        const jpeg_component_info& comp = *info.cur_comp_info[i];
        const std::size_t c = std::size_t(comp.component_index);
        if (c >= shared.components)
            return false;
        const Coefficients& k = shared.coefficients[c];
        const JDIMENSION h = JDIMENSION(comp.h_samp_factor), v = JDIMENSION(comp.v_samp_factor);
        if (v != k.v || (comp.width_in_blocks + h - 1) / h * h != k.across ||
            (comp.height_in_blocks + v - 1) / v * v != k.high)
            return false;
        component[std::size_t(i)] = c;
        blocks_in_mcu += count == 1 ? 1 : comp.h_samp_factor * comp.v_samp_factor;
        if (dc && ah != 0)
            continue; // refinements are plain bits
        const int table = dc ? comp.dc_tbl_no : comp.ac_tbl_no;
        const JHUFF_TBL* t = table >= 0 && table < NUM_HUFF_TBLS
                                 ? (dc ? info.dc_huff_tbl_ptrs : info.ac_huff_tbl_ptrs)[table]
                                 : nullptr;
        if (!t || !read_codes(*t, dc, codes[std::size_t(i)]))
            return false;
    }
    if (blocks_in_mcu > D_MAX_BLOCKS_IN_MCU)
        return false;
    // The tables a component keeps are those its first scan finds.
    for (int i = 0; i < count; ++i) {
        const jpeg_component_info& comp = *info.cur_comp_info[i];
        const std::size_t c = component[std::size_t(i)];
        if (shared.first_scan[c] != int(scan.index))
            continue;
        const JQUANT_TBL* table = comp.quant_tbl_no >= 0 && comp.quant_tbl_no < NUM_QUANT_TBLS
                                      ? info.quant_tbl_ptrs[comp.quant_tbl_no]
                                      : nullptr;
        if (!table)
            return false;
        std::copy_n(table->quantval, DCTSIZE2, shared.frame.quant[c].begin());
    }
    if (info.src->bytes_in_buffer < 2)
        return false;
    const std::uint8_t* data = info.src->next_input_byte;
    BitReader bits{data, data + info.src->bytes_in_buffer - 2};
    const std::uint8_t* const limit = bits.end;
    const std::size_t rows = info.total_iMCU_rows;
    std::array<long long, MAX_COMPS_IN_SCAN> last_dc{};
    unsigned eob_run = 0;
    const int p1 = 1 << al, m1 = -p1;
    // The scan's coefficients, a bit each in the order they are sent, as
    // the bits of those set are kept.
    const std::uint64_t band = (se == 63 ? ~std::uint64_t(0) : (std::uint64_t(1) << (se + 1)) - 1) &
                               ~((std::uint64_t(1) << ss) - 1);

    // One block of a DC scan: its DC, beside the blocks.
    const auto dc_block = [&](JCOEF& dc, std::size_t i) __attribute__((always_inline)) {
        if (ah != 0) {
            unsigned bit;
            if (!bits.bits(1, bit))
                return false;
            if (bit)
                dc = JCOEF(dc | p1);
            return true;
        }
        long long value;
        if (bits.count < Codes::kDcPeek)
            bits.fill();
        if (const std::int32_t e = codes[i].dc_fast[bits.buffer >> (64 - Codes::kDcPeek)];
            e != 0 && (e & 255) <= bits.count) {
            bits.take(e & 255);
            value = last_dc[i] + (e >> 8);
        } else {
            unsigned size, extra;
            if (!bits.decode(codes[i], size) || !bits.bits(int(size), extra))
                return false;
            value = last_dc[i] + (size ? extend(extra, int(size)) : 0);
        }
        if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
            return false;
        last_dc[i] = value;
        dc = JCOEF(std::uint32_t(value) << al);
        return true;
    };
    // Which coefficients of each block this scan sets, and those the scans
    // before it that it refines set.
    const std::size_t mine = shared.set_at[scan.index];
    std::vector<std::size_t> earlier;
    if (!dc) {
        if (mine == 0)
            return false;
        for (const std::size_t before : shared.after[scan.index])
            if (shared.set_at[before] != 0)
                earlier.push_back(shared.set_at[before]);
    }
    const std::size_t c0 = component[0];
    const std::size_t first_block = shared.coefficients[c0].first, record = shared.coefficients[c0].record;
    JCOEF* const pool = shared.coefficients[c0].pool;
    const auto note_set = [&](std::uint32_t slot, std::uint64_t places) {
        if (places)
            std::memcpy(pool + std::size_t(slot - 1) * record + mine, &places, sizeof places);
    };
    Slots slots;
    // One block of a first AC scan.
    const auto ac_first = [&](std::size_t at) __attribute__((always_inline)) {
        if (eob_run > 0) {
            --eob_run;
            return true;
        }
        std::uint32_t slot = 0;
        JCOEF* block = nullptr;
        std::uint64_t placed = 0;
        for (int k = ss; k <= se; ++k) {
            unsigned symbol;
            if (!bits.decode(codes[0], symbol))
                return false;
            const int run = int(symbol >> 4), size = int(symbol & 15);
            if (size) {
                k += run;
                unsigned extra;
                if (k > se || !bits.bits(size, extra))
                    return false;
                if (!slot) {
                    if (!(slot = claim_block(shared, c0, slots, first_block + at)))
                        return false;
                    block = pool + std::size_t(slot - 1) * record;
                }
                JCOEF& coef = block[kZigzag[std::size_t(k)]];
                coef = JCOEF(std::uint32_t(extend(extra, size)) << al);
                if (coef != 0)
                    placed |= std::uint64_t(1) << k;
            } else if (run == 15) {
                k += 15;
            } else {
                unsigned extra;
                if (!bits.bits(run, extra))
                    return false;
                eob_run = (1u << run) + extra - 1;
                break;
            }
        }
        note_set(slot, placed);
        return true;
    };
    // Corrections to a refinement's coefficients already set (`was`), from
    // the k-th on.
    const auto correct = [&](JCOEF* block, std::uint64_t was, int k) {
        for (std::uint64_t left = was & band & ~((std::uint64_t(1) << k) - 1); left; left &= left - 1) {
            JCOEF& coef = block[kZigzag[std::size_t(std::countr_zero(left))]];
            unsigned bit;
            if (!bits.bits(1, bit))
                return false;
            if (bit && (coef & p1) == 0)
                coef = JCOEF(coef >= 0 ? coef + p1 : coef + m1);
        }
        return true;
    };
    // One block of an AC refinement. Which coefficients are set is read
    // from the bits; those it sets itself lie behind it in the block.
    const auto ac_refine = [&](std::size_t at) __attribute__((always_inline)) {
        // A block with coefficients set has its slot; one without gets it
        // once this scan sets one.
        std::uint32_t slot =
            std::atomic_ref<std::uint32_t>(shared.slot[first_block + at]).load(std::memory_order_acquire);
        std::uint64_t was = 0;
        JCOEF* block = nullptr;
        if (slot) {
            block = pool + std::size_t(slot - 1) * record;
            for (const std::size_t at_bits : earlier) {
                std::uint64_t set;
                std::memcpy(&set, block + at_bits, sizeof set);
                was |= set;
            }
        }
        std::uint64_t placed = 0;
        int k = ss;
        if (eob_run == 0) {
            for (; k <= se; ++k) {
                unsigned symbol;
                if (!bits.decode(codes[0], symbol))
                    return false;
                int run = int(symbol >> 4);
                const int size = int(symbol & 15);
                int value = 0;
                if (size) {
                    unsigned sign;
                    if (size != 1 || !bits.bits(1, sign))
                        return false;
                    value = sign ? p1 : m1;
                } else if (run != 15) {
                    unsigned extra;
                    if (!bits.bits(run, extra))
                        return false;
                    eob_run = (1u << run) + extra;
                    break;
                }
                // Past coefficients already set (each with its correction)
                // and `run` still zero, to the one newly set.
                for (; k <= se; ++k) {
                    if (was >> k & 1) {
                        JCOEF& coef = block[kZigzag[std::size_t(k)]];
                        unsigned bit;
                        if (!bits.bits(1, bit))
                            return false;
                        if (bit && (coef & p1) == 0)
                            coef = JCOEF(coef >= 0 ? coef + p1 : coef + m1);
                    } else if (--run < 0) {
                        break;
                    }
                }
                if (value) {
                    if (k > se)
                        return false;
                    if (!slot) {
                        if (!(slot = claim_block(shared, c0, slots, first_block + at)))
                            return false;
                        block = pool + std::size_t(slot - 1) * record;
                    }
                    block[kZigzag[std::size_t(k)]] = JCOEF(value);
                    placed |= std::uint64_t(1) << k;
                }
            }
        }
        if (eob_run > 0) {
            // Most blocks of flat artwork: nothing set, no bits.
            if ((was & band) != 0 && !correct(block, was, k))
                return false;
            --eob_run;
        }
        note_set(slot, placed);
        return true;
    };

    for (std::size_t row = 0; row < rows; ++row) {
        if (!come_to(scan, row))
            return false;
        if (count > 1) {
            // Interleaved (DC only): each MCU holds every component's blocks.
            // Where each of an MCU's blocks is in this row, in their order.
            const std::size_t across = (std::size_t(info.image_width) + std::size_t(info.max_h_samp_factor) * DCTSIZE - 1) /
                                       (std::size_t(info.max_h_samp_factor) * DCTSIZE);
            std::array<JCOEF*, D_MAX_BLOCKS_IN_MCU> at;
            std::array<std::size_t, D_MAX_BLOCKS_IN_MCU> step, table;
            std::size_t n = 0;
            for (int i = 0; i < count; ++i) {
                const jpeg_component_info& comp = *info.cur_comp_info[i];
                const Coefficients& k = shared.coefficients[component[std::size_t(i)]];
                const std::size_t h = std::size_t(comp.h_samp_factor), v = std::size_t(comp.v_samp_factor);
                for (std::size_t yy = 0; yy < v; ++yy)
                    for (std::size_t xx = 0; xx < h; ++xx, ++n) {
                        at[n] = k.dc + (row * v + yy) * k.across + xx;
                        step[n] = h;
                        table[n] = std::size_t(i);
                    }
            }
            for (std::size_t x = 0; x < across; ++x)
                for (std::size_t b = 0; b < n; ++b)
                    if (!dc_block(at[b][x * step[b]], table[b]))
                        return false;
            continue;
        }
        const jpeg_component_info& comp = *info.cur_comp_info[0];
        const Coefficients& k = shared.coefficients[component[0]];
        const std::size_t v = std::size_t(comp.v_samp_factor);
        const std::size_t last = std::min<std::size_t>((row + 1) * v, comp.height_in_blocks);
        for (std::size_t y = row * v; y < last; ++y)
            for (std::size_t x = 0; x < comp.width_in_blocks; ++x) {
                const std::size_t at = y * k.across + x;
                if (!(dc ? dc_block(k.dc[at], 0) : ah == 0 ? ac_first(at) : ac_refine(at)))
                    return false;
            }
    }
    return bits.end == limit && bits.at_end();
}

// Decodes the scan into the shared coefficients; false on any error or a
// warning the whole file's decode gives too.
bool decode_scan(ScanDecode& scan)
{
    scan.info.err = reporting_to(scan.reports);
    scan.reports.base.emit_message = on_scan_message;
    if (setjmp(scan.reports.jump))
        return false;
    jpeg_create_decompress(&scan.info);
    scan.created = true;
    scan.info.client_data = &scan;
    scan.info.mem->request_virt_barray = on_request;
    scan.access = scan.info.mem->access_virt_barray;
    scan.info.mem->access_virt_barray = on_access;
    jpeg_mem_src(&scan.info, scan.stream.data(), static_cast<unsigned long>(scan.stream.size()));
    if (jpeg_read_header(&scan.info, TRUE) != JPEG_HEADER_OK || !scan.info.progressive_mode ||
        std::size_t(scan.info.num_components) != scan.shared->components ||
        scan.info.jpeg_color_space != colour_space(scan.shared->components))
        return false;
    if (scan.shared->own)
        return scan.info.restart_interval == 0 && !scan.info.arith_code && scan.info.data_precision == 8 &&
               read_scan_data(scan);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&scan.info);
    if (!arrays || scan.reports.warned || scan.requested != scan.shared->components)
        return false;
    for (std::size_t c = 0; c < scan.shared->components; ++c)
        if (arrays[c] != reinterpret_cast<jvirt_barray_ptr>(&scan.shared->coefficients[c]))
            return false;
    return !scan.reports.warned;
}

// A band's view of a component's coefficients: its rows of blocks, which
// its decode reads where they are, or made afresh as it asks for each.
struct BandRows {
    const JBLOCKROW* rows = nullptr; // where the library read the scans: the image's own
    JDIMENSION high = 0, v = 1;
    // Where the scans are read here, the rows asked for are made afresh
    // (make_rows) from the component's DC and the slots of its blocks with
    // AC coefficients: `from`'s rows of blocks from `top`. Which blocks made
    // hold AC coefficients is kept, so that only those are cleared again.
    const Coefficients* from = nullptr;
    std::size_t top = 0;
    std::vector<JCOEF> blocks; // v rows of the component's blocks across
    std::vector<JBLOCKROW> made;
    std::vector<std::uint8_t> dirty;
};

// What a band's decode reads its coefficients through (see band_stream).
// A worker keeps it from band to band, and the rows' room with it.
struct BandArrays {
    std::array<BandRows, MAX_COMPONENTS> components;
    std::size_t requested = 0;
    JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
    void (*emit)(j_common_ptr, int) = nullptr;
    Shared* shared = nullptr;
};

// Rows [first, first + count) of the band's blocks of a component, as the
// whole file's decode holds them: each block's DC, its AC coefficients
// from its slot or none. Every scan is past these rows.
JBLOCKARRAY make_rows(const Shared& shared, BandRows& k, std::size_t first, std::size_t count)
{
    const Coefficients& from = *k.from;
    const std::size_t across = from.across;
    const JCOEF* const pool = from.pool;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t y = k.top + first + i;
        JBLOCKROW out = k.made[i];
        std::uint8_t* dirty = k.dirty.data() + i * across;
        const JCOEF* dc = from.dc + y * across;
        const std::uint32_t* slot = shared.slot.data() + from.first + y * across;
        for (std::size_t x = 0; x < across; ++x) {
            JCOEF* block = out[x];
            if (const std::uint32_t s = slot[x]; s != 0) {
                std::memcpy(block, pool + std::size_t(s - 1) * from.record, sizeof(JBLOCK));
                dirty[x] = 1;
            } else if (dirty[x]) {
                std::memset(block, 0, sizeof(JBLOCK));
                dirty[x] = 0;
            }
            block[0] = dc[x];
        }
    }
    return k.made.data();
}

// The library asks for each component's coefficients in turn: the band's
// view of them.
jvirt_barray_ptr on_band_request(j_common_ptr common, int, boolean, JDIMENSION across, JDIMENSION high, JDIMENSION most)
{
    BandArrays& band = *static_cast<BandArrays*>(common->client_data);
    const std::size_t c = band.requested++;
    if (c >= band.shared->components)
        fail(common, JERR_BAD_VIRTUAL_ACCESS);
    BandRows& k = band.components[c];
    if (across != band.shared->coefficients[c].across || high != k.high || most < k.v)
        fail(common, JERR_BAD_VIRTUAL_ACCESS);
    return reinterpret_cast<jvirt_barray_ptr>(&k);
}

// The band's scans carry no bits (see band_stream): its decode reads the
// blocks, never changes them.
JBLOCKARRAY on_band_access(j_common_ptr common, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count,
                           boolean writable)
{
    BandArrays& band = *static_cast<BandArrays*>(common->client_data);
    for (BandRows& k : band.components) {
        if (array != reinterpret_cast<jvirt_barray_ptr>(&k))
            continue;
        if (count > k.v || first + count > k.high || first % k.v != 0)
            fail(common, JERR_BAD_VIRTUAL_ACCESS);
        if (!k.from)
            return const_cast<JBLOCKARRAY>(k.rows + first);
        // The band's own scans (refinements by zero bits) write nothing:
        // only their reading of the blocks for the pixels is made.
        return writable ? k.made.data() : make_rows(*band.shared, k, first, count);
    }
    return band.access(common, array, first, count, writable);
}

// The band's refinements come with no first scan before them, which the
// library warns of; anything else goes to the decode's own reports.
void on_band_message(j_common_ptr common, int level)
{
    BandArrays& band = *static_cast<BandArrays*>(common->client_data);
    if (level < 0 && common->err->msg_code == JWRN_BOGUS_PROGRESSION)
        return;
    band.emit(common, level);
}

void put16(std::vector<std::uint8_t>& out, std::size_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// A progressive JPEG of `height` rows of pixels from the image's rows of
// MCUs from `top`, whose decode reads the image's coefficients where they
// are (through `arrays`, once `prepare_band` has pointed the decode at
// them): its header gives the frame and the tables the scans kept, and its
// only scans refine each component's DC by bits all zero, which change
// nothing. The library then does for the band what it does for the whole
// file once every scan is in: the same transform, upsampling and colour
// conversion of the same coefficients. False where the rows run past the
// image's.
bool band_stream(Shared& shared, std::size_t top, std::size_t height, std::vector<std::uint8_t>& stream,
                 BandArrays& arrays)
{
    const Frame& frame = shared.frame;
    const std::size_t n = std::size_t(frame.components);
    arrays.shared = &shared;
    int hmax = 1;
    for (std::size_t c = 0; c < n; ++c)
        hmax = std::max(hmax, frame.h[c]);
    std::array<std::size_t, MAX_COMPONENTS> blocks{};
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t v = std::size_t(frame.v[c]), h = std::size_t(frame.h[c]);
        const std::size_t per_block = std::size_t(frame.vmax) * DCTSIZE;
        const std::size_t high = (height * v + per_block - 1) / per_block;
        const std::size_t across = (std::size_t(frame.width) * h + std::size_t(hmax) * DCTSIZE - 1) /
                                   (std::size_t(hmax) * DCTSIZE);
        blocks[c] = high * across;
        BandRows& k = arrays.components[c];
        k.high = JDIMENSION((high + v - 1) / v * v);
        k.v = JDIMENSION(v);
        const Coefficients& from = shared.coefficients[c];
        if (top * v + k.high > from.high)
            return false;
        if (!shared.own) {
            k.rows = from.rows.data() + top * v;
            continue;
        }
        k.from = &from;
        k.top = top * v;
        if (k.made.size() != v) {
            k.blocks.assign(v * from.across * DCTSIZE2, 0);
            k.dirty.assign(v * from.across, 0);
            k.made.resize(v);
            for (std::size_t r = 0; r < v; ++r)
                k.made[r] = reinterpret_cast<JBLOCKROW>(k.blocks.data() + r * from.across * DCTSIZE2);
        }
    }
    stream.clear();
    stream.insert(stream.end(), {0xff, 0xd8});
    if (n == 3) // says YCbCr
        stream.insert(stream.end(), {0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00,
                                     0x01, 0x00, 0x01, 0x00, 0x00});
    for (std::size_t c = 0; c < n; ++c) {
        const auto& q = frame.quant[c];
        const bool wide = std::any_of(q.begin(), q.end(), [](UINT16 v) { return v > 255; });
        stream.insert(stream.end(), {0xff, 0xdb});
        put16(stream, 2 + 1 + DCTSIZE2 * (wide ? 2 : 1));
        stream.push_back(std::uint8_t((wide ? 0x10 : 0x00) | c));
        for (std::size_t i = 0; i < DCTSIZE2; ++i) {
            const UINT16 v = q[kZigzag[i]];
            if (wide)
                stream.push_back(std::uint8_t(v >> 8));
            stream.push_back(std::uint8_t(v));
        }
    }
    stream.insert(stream.end(), {0xff, 0xc2});
    put16(stream, 8 + 3 * n);
    stream.push_back(8);
    put16(stream, height);
    put16(stream, frame.width);
    stream.push_back(std::uint8_t(n));
    for (std::size_t c = 0; c < n; ++c) {
        stream.push_back(std::uint8_t(frame.id[c]));
        stream.push_back(std::uint8_t(frame.h[c] << 4 | frame.v[c]));
        stream.push_back(std::uint8_t(c));
    }
    for (std::size_t c = 0; c < n; ++c) {
        stream.insert(stream.end(), {0xff, 0xda, 0x00, 0x08, 0x01, std::uint8_t(frame.id[c]), 0x00, 0x00, 0x00, 0x10});
        stream.resize(stream.size() + (blocks[c] + 7) / 8, 0x00); // a bit each
    }
    stream.insert(stream.end(), {0xff, 0xd9});
    return true;
}

// Points the decode of a band's stream at the coefficients it reads.
void prepare_band(jpeg_decompress_struct& info, BandArrays& arrays)
{
    info.client_data = &arrays;
    arrays.requested = 0;
    arrays.access = info.mem->access_virt_barray;
    info.mem->request_virt_barray = on_band_request;
    info.mem->access_virt_barray = on_band_access;
    arrays.emit = info.err->emit_message;
    info.err->emit_message = on_band_message;
    info.do_block_smoothing = FALSE; // the whole file's decode does not smooth either: every bit was sent
}

// Past this much memory for the coefficients (which the scans' decodes
// share, held once as the whole-file decode holds them) the file is decoded
// whole.
constexpr std::size_t kMostCoefficientBytes = std::size_t(512) << 20;

// At most this many scans, each decoded on a thread of its own.
constexpr std::size_t kMostScans = 48;

// How many rows a scan comes before it wakes those waiting on it.
constexpr std::size_t kWakeEvery = 4;

} // namespace

Banded decode_progressive_in_bands(const std::uint8_t* data, std::size_t size, std::size_t threads,
                                   const std::function<bool(const Band&)>& decode)
{
    const auto progression = read_progression(data, size);
    if (!progression || threads < 2 || progression->scans.size() > kMostScans)
        return Banded::declined;
    const std::size_t components = progression->components, scans = progression->scans.size();
    Shared shared;
    shared.components = components;
    // The frame's layout, and the coefficients' memory.
    std::size_t mcu_rows = 0, mcu_h = 0, height = 0;
    bool context = false;
    {
        jpeg_decompress_struct info{};
        Reports reports;
        info.err = reporting_to(reports);
        if (setjmp(reports.jump)) {
            jpeg_destroy_decompress(&info);
            return Banded::declined;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        // Colour bands are written with the marker that says YCbCr. (A grey
        // image's sampling factors change nothing: its rows of MCUs are its
        // component's, v rows of blocks each, as for colour.)
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.jpeg_color_space != colour_space(components) ||
            std::size_t(info.num_components) != components) {
            jpeg_destroy_decompress(&info);
            return Banded::declined;
        }
        std::size_t blocks = 0;
        Frame& f = shared.frame;
        f.width = info.image_width;
        f.height = info.image_height;
        f.components = info.num_components;
        f.vmax = info.max_v_samp_factor;
        for (std::size_t c = 0; c < components; ++c) {
            const jpeg_component_info& comp = info.comp_info[c];
            const JDIMENSION h = JDIMENSION(comp.h_samp_factor), v = JDIMENSION(comp.v_samp_factor);
            Coefficients& k = shared.coefficients[c];
            k.across = (comp.width_in_blocks + h - 1) / h * h;
            k.high = (comp.height_in_blocks + v - 1) / v * v;
            k.v = v;
            blocks += std::size_t(k.across) * k.high;
            context = context || comp.v_samp_factor < info.max_v_samp_factor;
            f.id[c] = comp.component_id;
            f.h[c] = comp.h_samp_factor;
            f.v[c] = comp.v_samp_factor;
            f.across[c] = comp.width_in_blocks;
        }
        mcu_rows = info.total_iMCU_rows;
        mcu_h = std::size_t(DCTSIZE) * std::size_t(info.max_v_samp_factor);
        height = info.image_height;
        jpeg_destroy_decompress(&info);
        if (blocks * sizeof(JBLOCK) > kMostCoefficientBytes)
            return Banded::declined;
    }
    // Each band starts once every scan is past its rows, so the last band
    // starts only when the last scan ends, and all else waits for it: the
    // bands are cut smaller toward the bottom (the rows after each cut fall
    // as a square), none of fewer than a few rows of MCUs.
    const std::size_t workers = threads + 1;
    constexpr std::size_t kLeastRows = 4;
    std::vector<std::size_t> cuts;
    try {
        // An image of few rows (a wide banner) has bands of fewer, down to
        // the least, until there are as many as threads.
        std::size_t most = std::min(2 * workers, mcu_rows / (context ? 8 : 4));
        if (most < workers)
            most = std::min(2 * workers, mcu_rows / (context ? 4 : 2));
        cuts.push_back(0);
        for (std::size_t b = 1; b < most; ++b) {
            const std::size_t left = most - b;
            const std::size_t cut = mcu_rows - mcu_rows * left * left / (most * most);
            if (cut >= cuts.back() + kLeastRows && cut + kLeastRows <= mcu_rows)
                cuts.push_back(cut);
        }
        cuts.push_back(mcu_rows);
    } catch (...) {
        return Banded::declined;
    }
    const std::size_t count = cuts.size() - 1;
    if (count < 2)
        return Banded::declined;
    try {
        std::size_t total = 0;
        for (std::size_t c = 0; c < components; ++c)
            total += std::size_t(shared.coefficients[c].across) * shared.coefficients[c].high * DCTSIZE2;
        shared.own = !progression->restarts;
        // Zero from the system either way. Where the scans are read here
        // they write few blocks and slots, and only those pages come in,
        // side by side as the scans go, not in one pass first; from a MB on
        // their arrays are mapped so (cleared first on this thread, the
        // DC's and the slots' pages of a 16 MP image took 2-4 ms).
        const auto zeroed = [&](auto& buffer, std::size_t size) {
            if (shared.own)
                tracer::reserve_mapped(buffer, size);
            if (shared.own && std::remove_reference_t<decltype(buffer)>::allocator_type::maps(buffer.capacity()))
                buffer.resize(size);
            else
                tracer::resize_fresh(buffer, size, threads);
        };
        // Room for a slot for every block, and for those each scan takes
        // ahead and leaves unused; each slot with room for the bits of the
        // component's AC scans.
        std::size_t room = 0;
        if (shared.own) {
            shared.set_at.assign(scans, 0);
            for (std::size_t j = 0; j < scans; ++j) {
                const Scan& scan = progression->scans[j];
                for (std::size_t c = 0; c < components && scan.ss > 0; ++c)
                    if (scan.components >> c & 1) {
                        shared.set_at[j] = shared.coefficients[c].record;
                        shared.coefficients[c].record += sizeof(std::uint64_t) / sizeof(JCOEF);
                    }
            }
            for (std::size_t c = 0; c < components; ++c) {
                Coefficients& k = shared.coefficients[c];
                k.slots = std::size_t(k.across) * k.high + scans * kSlotsTaken;
                room += k.slots * k.record;
            }
            if (room * sizeof(JCOEF) > 2 * kMostCoefficientBytes)
                return Banded::declined; // a great many AC scans
        }
        zeroed(shared.blocks, shared.own ? room : total);
        if (shared.own) {
            zeroed(shared.dc, total / DCTSIZE2);
            zeroed(shared.slot, total / DCTSIZE2);
        }
        JCOEF* at = shared.blocks.data();
        std::size_t first = 0; // of the component's blocks
        for (std::size_t c = 0; c < components; ++c) {
            Coefficients& k = shared.coefficients[c];
            if (shared.own) {
                k.dc = shared.dc.data() + first;
                k.first = first;
                k.pool = at;
                at += k.slots * k.record;
            } else {
                k.rows.resize(k.high);
                for (std::size_t r = 0; r < k.high; ++r, at += std::size_t(k.across) * DCTSIZE2)
                    k.rows[r] = reinterpret_cast<JBLOCKROW>(at);
            }
            first += std::size_t(k.across) * k.high;
        }
        shared.first_scan.assign(components, -1);
        shared.done = std::make_unique<std::atomic<std::size_t>[]>(scans);
        shared.after.resize(scans);
    } catch (...) {
        return Banded::declined;
    }
    for (std::size_t k = 0; k < scans; ++k) {
        const Scan& s = progression->scans[k];
        for (std::size_t c = 0; c < components; ++c)
            if ((s.components >> c & 1) && shared.first_scan[c] < 0)
                shared.first_scan[c] = int(k);
        for (std::size_t j = 0; j < k; ++j) {
            const Scan& t = progression->scans[j];
            if ((s.components & t.components) && s.ss <= t.se && t.ss <= s.se)
                shared.after[k].push_back(j);
        }
    }
    shared.wake_every = kWakeEvery;
    std::vector<ScanDecode> decodes(scans);
    const auto end_of = [&](std::size_t k, bool sound) {
        if (!sound)
            shared.unsound = true;
        // A failure wakes every scan and band that waits, whichever scan it
        // waits for: they then see it and stop.
        for (std::size_t j = 0; j < scans; ++j) {
            if (j != k && sound)
                continue;
            shared.done[j].store(kAllRows, std::memory_order_release);
            shared.done[j].notify_all();
        }
    };
    const auto run_scan = [&](std::size_t k) {
        ScanDecode& scan = decodes[k];
        scan.shared = &shared;
        scan.index = k;
        bool sound = false;
        try {
            write_scan(data, *progression, k, scan.stream);
            sound = decode_scan(scan);
        } catch (...) {
            sound = false;
        }
        end_of(k, sound);
    };
    // Whether every scan is past rows [0, rows); false where any failed.
    const auto wait_for = [&](std::size_t rows) {
        for (std::size_t k = 0; k < scans; ++k) {
            std::atomic<std::size_t>& done = shared.done[k];
            for (std::size_t got = done.load(std::memory_order_acquire); got < rows && !shared.unsound;
                 got = done.load(std::memory_order_acquire))
                done.wait(got, std::memory_order_acquire);
        }
        return !shared.unsound;
    };
    enum class Step { decoding, failed };
    std::atomic<Step> step = Step::decoding;
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        BandArrays arrays;
        for (std::size_t b; step == Step::decoding && (b = next.fetch_add(1)) < count;) {
            // Band b gives rows of MCUs [r0, r1) and reads [s, e), with its context.
            const std::size_t r0 = cuts[b], r1 = cuts[b + 1];
            const std::size_t s = r0 > 0 && context ? r0 - 1 : r0, e = r1 < mcu_rows && context ? r1 + 1 : r1;
            Band band;
            band.height = e == mcu_rows ? height - s * mcu_h : (e - s) * mcu_h;
            band.first = r0 * mcu_h;
            band.rows = std::min(r1 * mcu_h, height) - band.first;
            band.skip = (r0 - s) * mcu_h;
            if (!wait_for(e)) {
                step = Step::failed;
                break;
            }
            try {
                band.prepare = [&arrays](jpeg_decompress_struct& info) { prepare_band(info, arrays); };
                if (!band_stream(shared, s, band.height, band.stream, arrays) || !decode(band))
                    step = Step::failed;
            } catch (...) {
                step = Step::failed; // short of memory: the whole-file decode has its say
            }
        }
    };
    {
        // Every scan needs a thread of its own: one waits for those before it.
        // Once its scan is read, a scan's thread decodes bands, up to as many
        // threads as `workers` with this one: threads are not started for
        // the bands alone, nor end while others run (an ending thread's
        // stack is handed back, which stops every thread of the process).
        std::atomic<std::size_t> band_threads = 1;
        const auto scan_then_bands = [&](std::size_t k) {
            run_scan(k);
            if (band_threads.fetch_add(1) < workers)
                work();
        };
        std::vector<std::jthread> running;
        try {
            running.reserve(std::max(scans, workers));
            for (std::size_t k = 0; k < scans; ++k)
                running.emplace_back(scan_then_bands, k);
        } catch (...) {
            for (std::size_t k = running.size(); k < scans; ++k)
                end_of(k, false);
            running.clear();
            return Banded::declined;
        }
        for (std::size_t t = scans + 1; t < workers; ++t) {
            try {
                running.emplace_back(work);
            } catch (...) {
                break; // the others take its share
            }
        }
        work();
    }
    if (shared.unsound && next.load() == 0)
        return Banded::declined;
    return step == Step::decoding && !shared.unsound ? Banded::done : Banded::failed;
}

} // namespace kl::jpeg
