// The whole file is read, every chunk's check verified, the image data
// inflated in one call and the rows unfiltered as a wavefront of column strips
// on the worker threads, 8-bit RGB(A) rows also written as the forms the
// opening needs next while they are in cache; other kinds are then expanded to
// whole samples in row bands. An interlaced image's passes are unfiltered as
// the inflate writes them, and its rows put together from them. Whatever the standard leaves to a reader's
// judgement (unknown critical chunks, palette indices past the palette,
// transparent colours out of range, data after the image) is declined here.
#include "png_read.h"

#include "inflate.h"

#include <libdeflate.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "tracer/fresh_pages.h"

#include <array>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kl::png {
namespace {

std::uint32_t big_endian(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

unsigned channels(std::uint8_t colour)
{
    switch (colour) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
    }
}

// The header fields this reader takes: the standard's depth for each colour type.
bool valid_layout(std::uint8_t depth, std::uint8_t colour)
{
    switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// The header from the 13 bytes of IHDR.
std::optional<Header> parse_ihdr(const std::uint8_t* d)
{
    Header h;
    h.width = big_endian(d);
    h.height = big_endian(d + 4);
    h.depth = d[8];
    h.colour = d[9];
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu ||
        !valid_layout(h.depth, h.colour) || d[10] != 0 || d[11] != 0 || d[12] > 1)
        return std::nullopt;
    h.interlaced = d[12] == 1;
    return h;
}

bool read_at(int fd, void* into, std::size_t size, off_t at)
{
    auto* p = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
        at += n;
    }
    return true;
}

std::size_t row_bytes(std::size_t width, const Header& h)
{
    return (width * channels(h.colour) * h.depth + 7) / 8;
}

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

#if defined(__SSE2__)
// One pixel of 2, 3, 4, 6 or 8 bytes as 16-bit lanes, and back.
template <std::size_t bpp>
__m128i load_pixel(const std::uint8_t* p)
{
    if constexpr (bpp == 8) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    } else {
        // Put together in a register: bytes copied into a word on the stack
        // and read back whole stall the load on every pixel.
        std::uint32_t v = 0;
        if constexpr (bpp == 3) {
            std::uint16_t low = 0;
            std::memcpy(&low, p, 2);
            v = std::uint32_t(low) | std::uint32_t(p[2]) << 16;
        } else if constexpr (bpp == 2) {
            std::uint16_t low = 0;
            std::memcpy(&low, p, 2);
            v = low;
        } else {
            std::memcpy(&v, p, 4);
        }
        __m128i bytes = _mm_cvtsi32_si128(int(v));
        if constexpr (bpp == 6) {
            std::uint16_t high = 0;
            std::memcpy(&high, p + 4, 2);
            bytes = _mm_insert_epi16(bytes, high, 2);
        }
        return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    }
}

template <std::size_t bpp>
void store_pixel(std::uint8_t* p, __m128i lanes)
{
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    if constexpr (bpp == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
    } else {
        const auto v = std::uint32_t(_mm_cvtsi128_si32(bytes));
        std::memcpy(p, &v, bpp < 4 ? bpp : 4);
        if constexpr (bpp == 6) {
            const auto high = std::uint16_t(_mm_extract_epi16(bytes, 2));
            std::memcpy(p + 4, &high, 2);
        }
    }
}

__m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The left-reading filters over whole pixels [from, to) of a 2- to 8-byte
// layout, a pixel at a time with its bytes side by side; `from` has a pixel
// on its left. The same sums as the byte loops, lane for lane.
template <std::size_t bpp>
void unfilter_pixels(int filter, const std::uint8_t* in, std::uint8_t* row, const std::uint8_t* up, std::size_t from,
                     std::size_t to)
{
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = load_pixel<bpp>(row + from - bpp);
    __m128i c = load_pixel<bpp>(up + from - bpp);
    for (std::size_t i = from; i < to; i += bpp) {
        const __m128i x = load_pixel<bpp>(in + i);
        __m128i predicted;
        if (filter == 1) {
            predicted = a;
        } else if (filter == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, load_pixel<bpp>(up + i)), 1);
        } else {
            const __m128i b = load_pixel<bpp>(up + i);
            const __m128i pa_signed = _mm_sub_epi16(b, c), pb_signed = _mm_sub_epi16(a, c);
            const __m128i pa = abs16(pa_signed), pb = abs16(pb_signed), pc = abs16(_mm_add_epi16(pa_signed, pb_signed));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            predicted = select(_mm_cmpeq_epi16(pa, smallest), a, select(_mm_cmpeq_epi16(pb, smallest), b, c));
            c = b;
        }
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        store_pixel<bpp>(row + i, a);
    }
}
#endif

// Undoes the row filter of bytes [from, to) of row y, `raw_row` (a filter
// byte, then the row), into `out`, whose rows lie `pitch` bytes apart. `from`
// is a whole number of pixels; the bytes left of it in this row and
// everything in the row above are done.
void unfilter_span(const std::uint8_t* raw_row, std::uint8_t* out, std::size_t y, std::size_t from, std::size_t to,
                   std::size_t pitch, std::size_t bpp, const std::uint8_t* zeros)
{
    const std::uint8_t filter = raw_row[0];
    const std::uint8_t* in = raw_row + 1;
    std::uint8_t* row = out + y * pitch;
    const std::uint8_t* up = y ? row - pitch : zeros;
    // The first pixel of the row has nothing on its left.
    const std::size_t start = std::max(from, bpp);
    switch (filter) {
    case 0: std::memcpy(row + from, in + from, to - from); return;
    case 2: {
        std::size_t i = from;
#if defined(__SSE2__)
        for (; i + 16 <= to; i += 16) {
            const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
        }
#endif
        for (; i < to; ++i)
            row[i] = std::uint8_t(in[i] + up[i]);
        return;
    }
    default: break;
    }
    // Filters 1, 3 and 4: the first pixel predicts from the row above alone.
    for (std::size_t i = from; i < start && i < to; ++i)
        row[i] = std::uint8_t(in[i] + (filter == 1 ? 0 : filter == 3 ? up[i] >> 1 : up[i]));
#if defined(__SSE2__)
    if (start < to) {
        switch (bpp) {
        case 2: unfilter_pixels<2>(filter, in, row, up, start, to); return;
        case 3: unfilter_pixels<3>(filter, in, row, up, start, to); return;
        case 4: unfilter_pixels<4>(filter, in, row, up, start, to); return;
        case 6: unfilter_pixels<6>(filter, in, row, up, start, to); return;
        case 8: unfilter_pixels<8>(filter, in, row, up, start, to); return;
        default: break;
        }
    }
#endif
    switch (filter) {
    case 1:
        for (std::size_t i = start; i < to; ++i)
            row[i] = std::uint8_t(in[i] + row[i - bpp]);
        break;
    case 3:
        for (std::size_t i = start; i < to; ++i)
            row[i] = std::uint8_t(in[i] + ((row[i - bpp] + up[i]) >> 1));
        break;
    default: // 4, the filters were checked before
        for (std::size_t i = start; i < to; ++i)
            row[i] = std::uint8_t(in[i] + paeth(row[i - bpp], up[i], up[i - bpp]));
        break;
    }
}

// Waits until `count` holds at least `need`; what it holds then.
std::size_t wait_for(const std::atomic<std::size_t>& count, std::size_t need)
{
    std::size_t now = count.load(std::memory_order_acquire);
    while (now < need) {
        count.wait(now, std::memory_order_acquire);
        now = count.load(std::memory_order_acquire);
    }
    return now;
}

// Rows unfiltered as an inflate writes them: how many bytes it has written
// (kNoMore: it never will write more), how many rows each strip has done,
// and the sums of the rows' parts.
inline constexpr std::size_t kNoMore = std::size_t(-1);

struct Following {
    explicit Following(std::size_t strips, std::size_t rows) : done(strips), sums(strips * rows) {}

    std::atomic<std::size_t> produced = 0;
    // Where given, the count the rows are read by instead, which has `base`
    // bytes of other data before them.
    const std::atomic<std::size_t>* source = nullptr;
    std::size_t base = 0;
    std::vector<std::atomic<std::size_t>> done;
    // The Adler-32 of each strip's part of each row (the filter byte with
    // the first strip's part), which the whole stream's is put together
    // from: no thread of its own reads the whole stream again.
    std::vector<std::uint32_t> sums;
};

// The Adler-32 of `first` then `second` bytes from the sums of each.
std::uint32_t adler_joined(std::uint32_t first, std::uint32_t second, std::size_t second_length)
{
    constexpr std::uint32_t kBase = 65521;
    const auto rem = std::uint32_t(second_length % kBase);
    std::uint32_t sum1 = first & 0xffff;
    std::uint32_t sum2 = std::uint32_t(std::uint64_t(rem) * sum1 % kBase);
    sum1 += (second & 0xffff) + kBase - 1;
    sum2 += (first >> 16) + (second >> 16) + kBase - rem;
    if (sum1 >= kBase)
        sum1 -= kBase;
    if (sum1 >= kBase)
        sum1 -= kBase;
    if (sum2 >= 2 * kBase)
        sum2 -= 2 * kBase;
    if (sum2 >= kBase)
        sum2 -= kBase;
    return sum1 | sum2 << 16;
}

// The bytes [from, to) of each row that strip s of `strips` unfiltered:
// whole pixels, the last strip's up to the row's end.
std::pair<std::size_t, std::size_t> strip_span(std::size_t s, std::size_t strips, std::size_t stride, std::size_t bpp)
{
    const std::size_t pixels = stride / bpp;
    return {pixels * s / strips * bpp, s + 1 == strips ? stride : pixels * (s + 1) / strips * bpp};
}

// The Adler-32 of `size` bytes at `data`, in bands on the workers.
std::uint32_t adler_in_bands(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kBand = std::size_t(1) << 20;
    const std::size_t bands = (size + kBand - 1) / kBand;
    std::vector<std::uint32_t> sums(bands);
    const auto length = [&](std::size_t b) { return std::min(kBand, size - b * kBand); };
    in_row_bands(bands, kBand, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b)
            sums[b] = libdeflate_adler32(1, data + b * kBand, length(b));
    });
    std::uint32_t sum = 1;
    for (std::size_t b = 0; b < bands; ++b)
        sum = adler_joined(sum, sums[b], length(b));
    return sum;
}

// How many column strips rows of `stride` bytes are unfiltered in, where
// each row's pixels are also written as `written` bytes of other forms.
std::size_t strip_count(std::size_t height, std::size_t stride, std::size_t bpp, bool following,
                        std::size_t written = 0)
{
    constexpr std::size_t kMinStripBytes = 1024;
    // Following an inflate, half the workers keep up with it and leave the
    // other cores to the inflate and the buffers' fills; rows expanded into
    // other forms as well take every worker.
    const std::size_t wanted = following && written == 0 ? std::max<std::size_t>(tracer::trace_thread_count() / 2, 1)
                                                         : tracer::trace_thread_count();
    const std::size_t strips = std::clamp<std::size_t>(std::min<std::size_t>(wanted, (stride + written) / kMinStripBytes),
                                                       1, std::max<std::size_t>(stride / bpp, 1));
    return height * stride < (std::size_t(1) << 20) ? 1 : strips;
}

// The huge pages of the buffers the unfiltering and the inflate write, in
// the order of the rows they begin at, for strips that would otherwise only
// wait: the leading strip, which reaches every page first, and the inflater,
// which runs ahead of the strips, then find most of them there instead of
// taking each one's fault themselves.
class PagesAhead {
public:
    // `bytes` at `data` of rows of `row_bytes`, the first `lead` bytes
    // before the first row; a buffer too small for huge pages is left to its
    // writers.
    void add(std::uint8_t* data, std::size_t bytes, std::size_t row_bytes, std::size_t lead = 0)
    {
        constexpr std::size_t kPage = std::size_t(2) << 20;
        if (bytes < 4 * kPage || row_bytes == 0)
            return;
        for (std::size_t at = 0; at < bytes; at += kPage)
            pages_.push_back({(at > lead ? at - lead : 0) / row_bytes, data + at, std::min(kPage, bytes - at)});
        std::ranges::stable_sort(pages_, {}, &Page::first_row);
    }
    // Takes in the next page no one has, if it begins at row `last_row` or
    // before; false when there is none.
    bool take_one(std::size_t last_row = std::size_t(-1))
    {
#ifdef MADV_POPULATE_WRITE
        std::size_t i = next_.load(std::memory_order_relaxed);
        do {
            if (i >= pages_.size() || pages_[i].first_row > last_row)
                return false;
        } while (!next_.compare_exchange_weak(i, i + 1, std::memory_order_relaxed));
        ::madvise(pages_[i].at, pages_[i].bytes, MADV_POPULATE_WRITE);
        return true;
#else
        (void)last_row;
        return false;
#endif
    }

private:
    struct Page {
        std::size_t first_row;
        std::uint8_t* at;
        std::size_t bytes;
    };
    std::vector<Page> pages_;
    std::atomic<std::size_t> next_ = 0;
};

// Every row reads the one above and most filters the pixel on the left, so the
// image is cut into column strips that run as a wavefront: a strip does such a
// row once the strip on its left has done it. The result is the same as row by
// row on one thread.
// `finish(strip, y, from, to)` runs on each span as soon as it is unfiltered.
// Where `follow` is given (with strip_count(height, stride, bpp, true)
// strips), `raw` is still being written: a row is read once `produced`
// covers it, and the sums of the rows' parts are kept. A strip waiting for
// the one on its left takes in `ahead`'s pages meanwhile. Where `behind` is
// given, `raw` lies in the same memory as `out`, further on: row y is
// written once every strip is done with the raw rows up to y - behind, the
// only ones it may cover. Rows of `out` lie `pitch` bytes apart (0: stride).
template <class Finish>
bool unfilter(const std::uint8_t* raw, std::uint8_t* out, std::size_t height, std::size_t stride, std::size_t bpp,
              Finish&& finish, Following* follow = nullptr, PagesAhead* ahead = nullptr, std::size_t behind = 0,
              std::size_t written = 0, std::size_t pitch = 0)
{
    const std::size_t raw_row = stride + 1;
    const auto raw_at = [&](std::size_t y) { return raw + y * raw_row; };
    if (!follow)
        for (std::size_t y = 0; y < height; ++y)
            if (raw_at(y)[0] > 4)
                return false;
    // Whether row y can be done: there, with a filter of the five.
    const auto row_ready = [&](std::size_t y) {
        return !follow || (wait_for(follow->source ? *follow->source : follow->produced,
                                    follow->base + (y + 1) * raw_row) != kNoMore &&
                           raw_at(y)[0] <= 4);
    };
    const std::vector<std::uint8_t> zeros(stride, 0);
    const std::size_t strips = follow ? follow->done.size() : strip_count(height, stride, bpp, false, written);
    std::vector<std::atomic<std::size_t>> own_done(follow ? 0 : strips); // rows finished, per strip
    std::vector<std::atomic<std::size_t>>& done = follow ? follow->done : own_done;
    std::atomic<bool> failed = false;
    // Strips asleep on each strip's count. A strip whose left neighbour is
    // behind spins only briefly and then sleeps: giving its core away row
    // after row (the neighbour's thread held up on a busy machine) cost a
    // context switch each time, more processor time than the unfiltering.
    // The count and the sleepers are both sequentially consistent, so either
    // the writer sees the sleeper or the sleeper sees the new count.
    std::vector<std::atomic<int>> sleepers(strips);
    const auto publish = [&](std::size_t s, std::size_t rows) {
        done[s].store(rows, std::memory_order_seq_cst);
        if (sleepers[s].load(std::memory_order_seq_cst) != 0)
            done[s].notify_all();
    };
    // Waits until strip t has done more than `rows` rows, running `other`
    // meanwhile while it finds something to do.
    const auto wait_rows = [&](std::size_t t, std::size_t rows, auto&& other) {
        constexpr int kSpins = 256;
        int idle = 0;
        for (std::size_t now; (now = done[t].load(std::memory_order_acquire)) <= rows;) {
            if (other()) {
                idle = 0;
                continue;
            }
            if (++idle < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
                _mm_pause();
#endif
                continue;
            }
            sleepers[t].fetch_add(1, std::memory_order_seq_cst);
            now = done[t].load(std::memory_order_seq_cst);
            if (now <= rows)
                done[t].wait(now, std::memory_order_acquire);
            sleepers[t].fetch_sub(1, std::memory_order_relaxed);
            idle = 0;
        }
    };
    // The sum of a strip's part of a row; the first strip's has the filter byte.
    const auto sum = [&](std::size_t s, std::size_t y, std::size_t from, std::size_t to) {
        if (follow)
            follow->sums[y * strips + s] =
                libdeflate_adler32(1, raw_at(y) + (s == 0 ? 0 : 1 + from), to - from + (s == 0 ? 1 : 0));
    };
    const auto strip = [&](std::size_t s) {
        const auto [from, to] = strip_span(s, strips, stride, bpp);
        // Rows are finished a few behind, while still in cache, and whenever
        // the strip would otherwise wait.
        constexpr std::size_t kLag = 4;
        std::size_t finished = 0;
        // How far ahead of the inflater pages are taken in: a megabyte of its
        // rows; further ahead the strips only take memory bandwidth from it.
        const std::size_t pages_ahead_rows = (std::size_t(1) << 20) / raw_row + 1;
        for (std::size_t y = 0; y < height; ++y) {
            // While the inflater has not reached the row, the pages it
            // reaches soon are taken in, by strips that have no rows to
            // expand: those have work enough of their own.
            if (follow && ahead && written == 0)
                while (follow->produced.load(std::memory_order_acquire) < (y + 1) * raw_row &&
                       ahead->take_one(y + pages_ahead_rows))
                    ;
            // A strip that stops lets the one on its right run out too.
            if (failed.load(std::memory_order_relaxed) || !row_ready(y)) {
                failed.store(true, std::memory_order_relaxed);
                publish(s, height);
                return;
            }
            // Only the filters that read the pixel on the left wait for the strip there.
            const std::uint8_t filter = raw_at(y)[0];
            // Meanwhile rows done are finished and pages taken in.
            const auto other_work = [&] {
                if (finished < y) {
                    finish(s, finished++, from, to);
                    return true;
                }
                return ahead && ahead->take_one();
            };
            if (s > 0 && (filter == 1 || filter == 3 || filter == 4))
                wait_rows(s - 1, y, other_work);
            if (behind && y >= behind)
                for (std::size_t t = 0; t < strips; ++t)
                    wait_rows(t, y - behind, other_work);
            unfilter_span(raw_at(y), out, y, from, to, pitch ? pitch : stride, bpp, zeros.data());
            sum(s, y, from, to);
            publish(s, y + 1);
            while (finished + kLag <= y)
                finish(s, finished++, from, to);
        }
        while (finished < height)
            finish(s, finished++, from, to);
    };
    if (strips <= 1) {
        strip(0);
        return !failed.load();
    }
    std::vector<std::thread> workers;
    std::size_t started = 1;
    for (; started < strips; ++started) {
        try {
            workers.emplace_back(strip, started);
        } catch (...) {
            // Rows written over their image data need every strip running.
            if (behind)
                failed.store(true);
            break;
        }
    }
    strip(0);
    for (std::thread& t : workers)
        t.join();
    for (std::size_t s = started; s < strips; ++s) // strips no thread could take
        strip(s);
    return !failed.load();
}

// The Adler-32 of rows whose parts' sums `follow` kept. A 16 MP image has
// tens of thousands of parts: joined one at a time (adler_joined) the
// remainder of each product waits for the one before, so the sums and the
// products of the lengths are added up as wide integers and reduced now and then.
std::uint32_t joined_sum(const Following& follow, std::size_t height, std::size_t stride, std::size_t bpp)
{
    constexpr std::uint64_t kBase = 65521;
    const std::size_t strips = follow.done.size();
    std::vector<std::uint64_t> lengths(strips); // modulo kBase
    for (std::size_t s = 0; s < strips; ++s) {
        const auto [from, to] = strip_span(s, strips, stride, bpp);
        lengths[s] = (to - from + (s == 0 ? 1 : 0)) % kBase;
    }
    // The first sum less one so far, below kBase; the second sum so far,
    // each step adding less than 2^33.
    std::uint64_t first = 0, second = 0;
    const std::uint32_t* sum = follow.sums.data();
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t s = 0; s < strips; ++s, ++sum) {
            second += (*sum >> 16) + lengths[s] * first;
            first += (*sum & 0xffff) + kBase - 1;
            if (first >= kBase)
                first -= kBase;
            if (first >= kBase)
                first -= kBase;
        }
        if (y % 1024 == 1023)
            second %= kBase;
    }
    return std::uint32_t((first + 1) % kBase | (second % kBase) << 16);
}

// What turns one packed row into whole samples.
struct Expansion {
    Header header;
    unsigned channels = 1;
    unsigned bands = 1;
    std::uint16_t opaque = 255;                     // the largest sample
    std::array<std::uint8_t, 256 * 4> palette{};    // RGBA per entry
    std::size_t palette_entries = 0;
    std::array<std::uint16_t, 3> transparent{};     // the transparent grey or RGB, in the file's depth
};

unsigned sample_at(const std::uint8_t* row, std::size_t i, unsigned depth)
{
    switch (depth) {
    case 8: return row[i];
    case 16: return unsigned(row[2 * i]) << 8 | row[2 * i + 1];
    default: {
        const std::size_t bit = i * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    }
    }
}

// Expands `count` pixels of a packed row into `out`, a pixel every `step`
// samples. False on a palette index past the palette.
template <typename T>
bool expand_row(const Expansion& e, const std::uint8_t* row, std::size_t count, T* out, std::size_t step)
{
    const unsigned depth = e.header.depth;
    const bool keyed = e.header.transparency;
    switch (e.header.colour) {
    case 0: {
        const unsigned scale = depth < 8 ? 255u / ((1u << depth) - 1) : 1;
        for (std::size_t x = 0; x < count; ++x, out += step) {
            const unsigned v = sample_at(row, x, depth);
            out[0] = T(v * scale);
            if (keyed)
                out[1] = T(v == e.transparent[0] ? 0 : e.opaque);
        }
        return true;
    }
    case 3:
        if constexpr (sizeof(T) == 1) {
            // Entries copied whole (the table has all 256); an index past
            // the palette shows in the largest one.
            if (depth == 8 && step == e.bands) {
                // Copies of a size known here, which take no call each.
                const auto copy = [&]<std::size_t bands>(std::integral_constant<std::size_t, bands>) {
                    unsigned largest = 0;
                    for (std::size_t x = 0; x < count; ++x, out += bands) {
                        largest = std::max<unsigned>(largest, row[x]);
                        std::memcpy(out, &e.palette[4 * std::size_t(row[x])], bands);
                    }
                    return largest < e.palette_entries;
                };
                return e.bands == 4 ? copy(std::integral_constant<std::size_t, 4>{})
                                    : copy(std::integral_constant<std::size_t, 3>{});
            }
        }
        for (std::size_t x = 0; x < count; ++x, out += step) {
            const unsigned index = sample_at(row, x, depth);
            if (index >= e.palette_entries)
                return false;
            for (unsigned k = 0; k < e.bands; ++k)
                out[k] = T(e.palette[4 * index + k]);
        }
        return true;
    case 2:
        for (std::size_t x = 0; x < count; ++x, out += step) {
            const unsigned r = sample_at(row, 3 * x, depth), g = sample_at(row, 3 * x + 1, depth),
                           b = sample_at(row, 3 * x + 2, depth);
            out[0] = T(r);
            out[1] = T(g);
            out[2] = T(b);
            if (keyed)
                out[3] = T(r == e.transparent[0] && g == e.transparent[1] && b == e.transparent[2] ? 0 : e.opaque);
        }
        return true;
    default: { // grey and alpha, RGBA: the samples as they are
        const unsigned channels = e.channels;
        // Pixels side by side (a whole row, or a strip's span of one) are
        // copied or turned whole.
        if (step == channels) {
            const std::size_t samples = count * channels;
            if (depth == 8 && sizeof(T) == 1) {
                std::memcpy(out, row, samples);
            } else {
                for (std::size_t i = 0; i < samples; ++i)
                    out[i] = T(depth == 8 ? row[i] : unsigned(row[2 * i]) << 8 | row[2 * i + 1]);
            }
            return true;
        }
        if (depth == 8)
            for (std::size_t x = 0; x < count; ++x, out += step, row += channels)
                for (unsigned k = 0; k < channels; ++k)
                    out[k] = T(row[k]);
        else
            for (std::size_t x = 0; x < count; ++x, out += step, row += 2 * channels)
                for (unsigned k = 0; k < channels; ++k)
                    out[k] = T(unsigned(row[2 * k]) << 8 | row[2 * k + 1]);
        return true;
    }
    }
}

// `count` 16-bit samples as the file stores them (high byte first) turned to
// host order where they lie.
void to_host_order(std::uint16_t* samples, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 8 <= count; i += 8) {
            auto* at = reinterpret_cast<__m128i*>(samples + i);
            const __m128i v = _mm_loadu_si128(at);
            _mm_storeu_si128(at, _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
        }
#endif
        for (; i < count; ++i)
            samples[i] = std::uint16_t(samples[i] << 8 | samples[i] >> 8);
    }
}

// The high bytes of `count` 16-bit samples in the file's order (the first
// byte of each), one after another at `out`.
void high_bytes(const std::uint8_t* samples, std::uint8_t* out, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi16(0xff);
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_and_si128(a, first), _mm_and_si128(b, first)));
    }
#endif
    for (; i < count; ++i)
        out[i] = samples[2 * i];
}

// `count` pixels of `bands` 8-bit samples (grey, grey and alpha, RGB or RGBA)
// as RGBA; four bands are copied.
void samples_to_rgba(const std::uint8_t* samples, unsigned bands, std::uint8_t* rgba, std::size_t count)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    // A vector of pixels at a time: each grey byte doubled into a 16-bit
    // lane, then interleaved with a lane of grey and alpha (or opaque).
    const __m128i low = _mm_set1_epi16(0xff);
    if (bands == 1) {
        for (; done + 16 <= count; done += 16) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + done));
            const __m128i opaque = _mm_set1_epi8(char(0xff));
            const __m128i gg_low = _mm_unpacklo_epi8(g, g), gg_high = _mm_unpackhi_epi8(g, g);
            const __m128i ga_low = _mm_unpacklo_epi8(g, opaque), ga_high = _mm_unpackhi_epi8(g, opaque);
            auto* out = reinterpret_cast<__m128i*>(rgba + 4 * done);
            _mm_storeu_si128(out, _mm_unpacklo_epi16(gg_low, ga_low));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(gg_low, ga_low));
            _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(gg_high, ga_high));
            _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(gg_high, ga_high));
        }
    } else if (bands == 2) {
        for (; done + 8 <= count; done += 8) {
            const __m128i ga = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * done));
            const __m128i g = _mm_and_si128(ga, low);
            const __m128i gg = _mm_or_si128(g, _mm_slli_epi16(g, 8));
            auto* out = reinterpret_cast<__m128i*>(rgba + 4 * done);
            _mm_storeu_si128(out, _mm_unpacklo_epi16(gg, ga));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(gg, ga));
        }
    }
#endif
    samples += done * bands;
    rgba += done * 4;
    count -= done;
    switch (bands) {
    case 1:
        for (std::size_t i = 0; i < count; ++i) {
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = samples[i];
            rgba[4 * i + 3] = 255;
        }
        break;
    case 2:
        for (std::size_t i = 0; i < count; ++i) {
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = samples[2 * i];
            rgba[4 * i + 3] = samples[2 * i + 1];
        }
        break;
    case 3: rgb_to_rgba(samples, rgba, count); break;
    default: std::memcpy(rgba, samples, count * 4); break;
    }
}

// `count` pixels of `bands` 16-bit samples as the RGBA of their high bytes,
// a piece at a time: samples in the file's order (high byte first) or in
// host order.
void wide_to_rgba(const std::uint16_t* words, bool file_order, unsigned bands, std::uint8_t* rgba, std::size_t count)
{
    constexpr std::size_t kPiece = 256;
    std::uint8_t high[kPiece * 4];
    for (std::size_t done = 0; done < count; done += kPiece) {
        const std::size_t n = std::min(kPiece, count - done);
        std::uint8_t* const to = bands == 4 ? rgba + 4 * done : high;
        const std::uint16_t* const in = words + done * bands;
        if (file_order)
            high_bytes(reinterpret_cast<const std::uint8_t*>(in), to, n * bands);
        else
            for (std::size_t i = 0; i < n * bands; ++i)
                to[i] = std::uint8_t(in[i] >> 8);
        if (bands != 4)
            samples_to_rgba(high, bands, rgba + 4 * done, n);
    }
}

// Image-sized bytes that need no zeroing.
struct FreeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Whether a buffer of `size` bytes is large enough for huge pages; a small
// image gains nothing from them.
bool large_buffer(std::size_t size) { return size >= 4 * kHugePage; }

// A buffer of `size` bytes for the inflater to write whole, as huge pages
// where the system has them. What it holds before is not to be read.
Bytes fresh_bytes(std::size_t size)
{
    const bool large = large_buffer(size);
    const std::size_t rounded = large ? (size + kHugePage - 1) / kHugePage * kHugePage : std::max<std::size_t>(size, 1);
    Bytes out(static_cast<std::uint8_t*>(large ? std::aligned_alloc(kHugePage, rounded) : std::malloc(rounded)));
#ifdef MADV_HUGEPAGE
    if (out && large)
        ::madvise(out.get(), rounded, MADV_HUGEPAGE);
#endif
    return out;
}

// Whether the pages of a fresh buffer of `size` bytes can be asked for while
// the inflater already writes it: they are only asked for, never written.
bool pages_ahead(std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    return large_buffer(size);
#else
    (void)size;
    return false;
#endif
}

// Takes in the pages of the fresh buffer `out` of `size` bytes on several
// threads, so that its writer on one thread meets few page faults: asked for
// where pages_ahead(size), which the writer may already be at; otherwise
// written, before the writer starts.
void take_in_pages(std::uint8_t* out, std::size_t size, std::size_t row)
{
    const bool ahead = pages_ahead(size);
    in_row_bands(size / row, row, [&](std::size_t first, std::size_t last) {
        std::uint8_t* const from = out + first * row;
        const std::size_t bytes = (last - first) * row;
#ifdef MADV_POPULATE_WRITE
        if (ahead) {
            // Whole huge pages of the buffer, the bands' ends rounded up so
            // that they meet; a refusal only leaves the faults to the writer.
            const auto page = [](const std::uint8_t* p) {
                return (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
            };
            const std::uintptr_t begin = page(from), end = page(from + bytes);
            if (end > begin)
                ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
            return;
        }
#endif
        (void)ahead;
        std::memset(from, 0, bytes);
    });
}

struct FreeInflater {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Inflater = std::unique_ptr<libdeflate_decompressor, FreeInflater>;

// Inflates the `length` bytes of `stream` into exactly `size` bytes at `out`.
bool inflate_exactly(libdeflate_decompressor* inflater, const std::uint8_t* stream, std::size_t length,
                     std::uint8_t* out, std::size_t size)
{
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(inflater, stream, length, out, size, &produced);
    return result == LIBDEFLATE_SUCCESS && produced == size;
}


template <typename Samples>
void size_fresh(Samples& samples, std::size_t count)
{
    tracer::resize_fresh(samples, count, tracer::trace_thread_count());
}

// The rows of a non-interlaced image, unfiltered in `plain`, as samples.
template <typename Samples>
bool expand_image(const Expansion& e, const std::uint8_t* plain, std::size_t stride, Samples& out)
{
    using T = typename Samples::value_type;
    const std::size_t width = e.header.width, height = e.header.height, bands = e.bands;
    size_fresh(out, width * height * bands);
    std::atomic<bool> ok = true;
    in_row_bands(height, width * bands * sizeof(T), [&](std::size_t first, std::size_t last) {
        for (std::size_t y = first; y < last; ++y)
            if (!expand_row(e, plain + y * stride, width, out.data() + y * width * bands, bands))
                ok = false;
    });
    return ok;
}

constexpr unsigned kPassX0[] = {0, 4, 0, 2, 0, 1, 0}, kPassY0[] = {0, 0, 4, 0, 2, 0, 1};
constexpr unsigned kPassDx[] = {8, 8, 4, 4, 2, 2, 1}, kPassDy[] = {8, 8, 8, 4, 4, 2, 2};
// Rows of a pass its strips may drift apart while it is unfiltered where it lies.
constexpr std::size_t kPassBehind = 16;

// The width and height of pass `p` of an interlaced image; both 0 where it is empty.
std::pair<std::size_t, std::size_t> pass_size(std::size_t width, std::size_t height, int p)
{
    const std::size_t pw = width > kPassX0[p] ? (width - kPassX0[p] + kPassDx[p] - 1) / kPassDx[p] : 0;
    const std::size_t ph = height > kPassY0[p] ? (height - kPassY0[p] + kPassDy[p] - 1) / kPassDy[p] : 0;
    return pw == 0 || ph == 0 ? std::pair<std::size_t, std::size_t>{0, 0} : std::pair{pw, ph};
}

// The farthest an inflater's reference reaches back into what it wrote.
constexpr std::size_t kWindow = std::size_t(32) << 10;

// The room an interlaced image's data needs before it (see deinterlace): the
// rows a pass's strips may drift apart, and at least an inflater's window, so
// that passes unfiltered while later ones are still inflated never cover what
// the inflater reads back.
std::size_t interlace_gap(const Header& header)
{
    return (std::max(kPassBehind * (row_bytes(header.width, header) + 1), kWindow + 64) + 63) / 64 * 64;
}

// The seven passes of an interlaced image, one after another in `raw`, which
// has interlace_gap() bytes of room before it. Each pass is unfiltered where
// it lies, that many bytes back: a row written covers only raw rows of its
// pass kPassBehind rows back, which every strip is done with, and those of the
// passes before, which are done. Where `produced` is given, the data is still
// being inflated: each pass follows it, and `sum` receives the Adler-32 of
// the data as the strips took it. The first six passes hold the even rows of
// the image, which are then put together from them in bands of rows on the
// workers, while the last pass is still inflated; the last pass holds the
// odd rows whole, each span of which is expanded into the image as soon as a
// strip has unfiltered it. Every pixel of the image is written once, and each
// span of it made is handed to `row_done(slot, y, first, count, file_order)`
// (16-bit samples still high byte first where `file_order`), a slot
// being a band's or a strip's own (2 * trace_thread_count() of them).
template <typename Samples, class RowDone>
bool deinterlace(const Expansion& e, std::uint8_t* raw, std::size_t bpp, Samples& out,
                 const std::atomic<std::size_t>* produced, std::uint32_t* sum, RowDone&& row_done)
{
    using T = typename Samples::value_type;
    const std::size_t width = e.header.width, height = e.header.height, bands = e.bands;
    const std::size_t gap = interlace_gap(e.header);
    struct Pass {
        const std::uint8_t* raw = nullptr;
        std::uint8_t* rows = nullptr; // unfiltered; null for an empty pass
        std::size_t width = 0, height = 0, stride = 0, at = 0;
    };
    std::array<Pass, 7> passes;
    std::size_t at = 0;
    for (int p = 0; p < 7; ++p) {
        const auto [pw, ph] = pass_size(width, height, p);
        if (ph == 0)
            continue;
        const std::size_t stride = row_bytes(pw, e.header);
        passes[p] = {raw + at, raw + at - gap, pw, ph, stride, at};
        at += (stride + 1) * ph;
    }
    // The samples' pages come in as the bands and strips write them.
    tracer::resize_mapped(out, width * height * bands);
    const std::size_t threads = std::max<std::size_t>(tracer::trace_thread_count(), 1);
    std::uint32_t taken = 1;
    // A pass is unfiltered where it lies, or into rows `pitch` apart at `into`.
    const auto unfilter_pass = [&](int p, auto&& finish, std::size_t written, std::uint8_t* into = nullptr,
                                   std::size_t pitch = 0) {
        const Pass& pass = passes[p];
        if (!pass.rows)
            return true;
        std::uint8_t* const rows = into ? into : pass.rows;
        const std::size_t behind = into ? 0 : kPassBehind;
        if (!produced)
            return unfilter(pass.raw, rows, pass.height, pass.stride, bpp, finish, nullptr, nullptr, behind, written,
                            pitch);
        Following follow(strip_count(pass.height, pass.stride, bpp, true, written), pass.height);
        follow.source = produced;
        follow.base = pass.at;
        if (!unfilter(pass.raw, rows, pass.height, pass.stride, bpp, finish, &follow, nullptr, behind, written, pitch))
            return false;
        taken = adler_joined(taken, joined_sum(follow, pass.height, pass.stride, bpp),
                             (pass.stride + 1) * pass.height);
        return true;
    };
    const auto nothing = [](std::size_t, std::size_t, std::size_t, std::size_t) {};
    for (int p = 0; p < 6; ++p)
        if (!unfilter_pass(p, nothing, 0))
            return false;
    std::atomic<bool> ok = true;
    std::atomic<std::size_t> slots = 0;
    const auto even_rows = [&] {
        in_row_bands((height + 1) / 2, width * bands * sizeof(T), [&](std::size_t first, std::size_t last) {
            const std::size_t slot = std::min(slots.fetch_add(1, std::memory_order_relaxed), threads - 1);
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t y = 2 * i;
                for (int p = 0; p < 6; ++p) {
                    const Pass& pass = passes[p];
                    if (!pass.rows || y < kPassY0[p] || (y - kPassY0[p]) % kPassDy[p] != 0)
                        continue;
                    const std::size_t r = (y - kPassY0[p]) / kPassDy[p];
                    T* row = out.data() + (y * width + kPassX0[p]) * bands;
                    if (!expand_row(e, pass.rows + r * pass.stride, pass.width, row, kPassDx[p] * bands))
                        ok.store(false, std::memory_order_relaxed);
                }
                row_done(slot, y, 0, width, false);
            }
        });
    };
    // The even rows are put together while the last pass follows the inflate.
    std::jthread evens = run_beside(even_rows);
    // The last pass's spans are whole pixels, bytes that start on one below 8 bits.
    const Pass& last = passes[6];
    const std::size_t pixel_bits = std::size_t(e.channels) * e.header.depth;
    const auto odd_span = [&](std::size_t strip, std::size_t r, std::size_t from, std::size_t to) {
        const std::size_t first = from * 8 / pixel_bits, count = std::min(width, to * 8 / pixel_bits) - first;
        const std::size_t y = 2 * r + 1;
        if (!expand_row(e, last.rows + r * last.stride + from, count, out.data() + (y * width + first) * bands, bands))
            ok.store(false, std::memory_order_relaxed);
        row_done(threads + strip, y, first, count, false);
    };
    // Samples of 8 and 16 bits with no band added are the unfiltered bytes
    // (16-bit ones in the file's order): the last pass is unfiltered straight
    // into the odd rows.
    const bool direct =
        (sizeof(T) == 1 ? e.header.depth == 8 : e.header.depth == 16) && e.header.colour != 3 && !e.header.transparency;
    const std::size_t pixel_bytes = bands * sizeof(T);
    const auto odd_direct = [&](std::size_t strip, std::size_t r, std::size_t from, std::size_t to) {
        row_done(threads + strip, 2 * r + 1, from / pixel_bytes, (to - from) / pixel_bytes, sizeof(T) == 2);
    };
    const std::size_t odd_written = width * (bands * sizeof(T) + 4 + 3);
    auto* const odd_rows = reinterpret_cast<std::uint8_t*>(out.data() + width * bands);
    if (!(direct ? unfilter_pass(6, odd_direct, odd_written, odd_rows, 2 * width * pixel_bytes)
                 : unfilter_pass(6, odd_span, odd_written)))
        return false;
    if constexpr (sizeof(T) == 2) {
        // Once no row below reads them, the odd rows' samples in host order.
        if (direct)
            in_row_bands(height / 2, width * pixel_bytes, [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i)
                    to_host_order(out.data() + (2 * i + 1) * width * bands, width * bands);
            });
    }
    if (evens.joinable())
        evens.join();
    if (sum)
        *sum = taken;
    return ok.load();
}

// A file's bytes, in memory of their own that was not zeroed first.
class FileBytes {
public:
    FileBytes(Bytes data, std::size_t size) : data_(std::move(data)), size_(size) {}
    std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

private:
    Bytes data_;
    std::size_t size_;
};

// The file's bytes, or nothing. A large file is read in parts on several
// threads: copying it out of the system's cache into fresh pages is most of
// the time, and each thread takes its own part's pages.
std::optional<FileBytes> read_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<FileBytes> out;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto size = std::size_t(info.st_size);
        FileBytes file(fresh_bytes(size), size);
        constexpr std::size_t kPart = std::size_t(1) << 20;
        std::atomic<bool> ok = file.data() != nullptr;
        if (ok)
            in_row_bands((size + kPart - 1) / kPart, kPart, [&](std::size_t first, std::size_t last) {
                const std::size_t from = first * kPart, to = std::min(size, last * kPart);
                if (!read_at(fd, file.data() + from, to - from, off_t(from)))
                    ok = false;
            });
        if (ok)
            out.emplace(std::move(file));
    }
    ::close(fd);
    return out;
}

// Files from this size on have their image data gathered apart.
constexpr std::size_t kGatherApartFrom = std::size_t(8) << 20;

// An image data chunk: where its data begins in the file, and its length.
struct DataChunk {
    std::size_t at;
    std::uint32_t length;
};

// Checks the image data chunks of the file at `file`, one after another in
// it, and gathers their data at its start, on several threads: each band of
// chunks moves its own data towards the front, over its own chunks, but for
// the bytes that belong over an earlier band's, which are kept aside until
// every band is done. False on a chunk whose check fails.
bool gather_data(std::uint8_t* file, const std::vector<DataChunk>& chunks)
{
    const std::size_t n = chunks.size();
    std::vector<std::size_t> to(n + 1, 0); // where each chunk's data goes
    for (std::size_t i = 0; i < n; ++i)
        to[i + 1] = to[i] + chunks[i].length;
    constexpr std::size_t kBandBytes = std::size_t(4) << 20;
    std::size_t bands = std::clamp<std::size_t>(std::min<std::size_t>(tracer::trace_thread_count(), to[n] / kBandBytes),
                                                1, std::max<std::size_t>(n, 1));
    struct Band {
        std::size_t first, last; // chunks
        std::size_t own;         // where its chunks begin: the bytes it may write
        std::size_t aside;       // of its data, the bytes that go below `own`
        std::size_t kept;        // where they are kept
    };
    std::vector<Band> plan;
    const auto make_plan = [&] {
        plan.clear();
        std::size_t kept = 0;
        for (std::size_t b = 0; b < bands; ++b) {
            const std::size_t first = n * b / bands, last = n * (b + 1) / bands;
            const std::size_t own = b == 0 ? 0 : chunks[first].at - 8;
            const std::size_t aside = own > to[first] ? std::min(own, to[last]) - to[first] : 0;
            plan.push_back({first, last, own, aside, kept});
            kept += aside;
        }
        return kept;
    };
    // Many small chunks, or much ahead of the data, would keep much aside:
    // one band then.
    std::size_t kept = make_plan();
    if (kept > std::min(to[n] / 16, std::size_t(1) << 20)) {
        bands = 1;
        kept = make_plan();
    }
    std::vector<std::uint8_t> aside(kept);
    std::atomic<bool> sound = true;
    in_row_bands(bands, kBandBytes, [&](std::size_t first_band, std::size_t last_band) {
        for (std::size_t b = first_band; b < last_band; ++b) {
            const Band& band = plan[b];
            for (std::size_t i = band.first; i < band.last; ++i) {
                const std::uint8_t* type = file + chunks[i].at - 4;
                if (libdeflate_crc32(0, type, 4 + std::size_t(chunks[i].length)) !=
                    big_endian(type + 4 + chunks[i].length)) {
                    sound = false;
                    return;
                }
            }
            // Stream bytes [to[first], to[first] + aside) are kept aside, the rest moved.
            const std::size_t from = to[band.first] + band.aside;
            for (std::size_t i = band.first; i < band.last; ++i) {
                const std::size_t begin = to[i], end = to[i + 1];
                const std::uint8_t* data = file + chunks[i].at;
                if (begin < from)
                    std::memcpy(aside.data() + band.kept + (begin - to[band.first]), data,
                                std::min(end, from) - begin);
                if (end > from) {
                    const std::size_t skip = begin < from ? from - begin : 0;
                    std::memmove(file + begin + skip, data + skip, end - begin - skip);
                }
            }
        }
    });
    if (!sound)
        return false;
    for (const Band& band : plan)
        std::memcpy(file + to[band.first], aside.data() + band.kept, band.aside);
    return true;
}

} // namespace

// `count` RGB pixels as RGBA, four bytes read and written a pixel: the fourth
// read is the next pixel's red (but for the last one) and becomes alpha.
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time by byte shuffles, where the processor has them:
// a colour JPEG's RGBA is written for every pixel its decode gives, a fifth
// of the bands' time one pixel at a time. The same bytes as the loop in
// rgb_to_rgba; returns how many pixels it wrote (the rest are left).
__attribute__((target("ssse3"))) std::size_t rgb_to_rgba_by_sixteen(const std::uint8_t* in, std::uint8_t* out,
                                                                   std::size_t count)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    std::size_t p = 0;
    // The last load of each sixteen reads four bytes past them: two pixels more must follow.
    for (; p + 18 <= count; p += 16, in += 48, out += 64) {
        for (int q = 0; q < 4; ++q) {
            const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12 * q));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * q), _mm_or_si128(_mm_shuffle_epi8(rgb, spread), opaque));
        }
    }
    return p;
}

#endif

} // namespace

void rgb_to_rgba(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) {
        const std::size_t done = rgb_to_rgba_by_sixteen(in, out, count);
        in += 3 * done;
        out += 4 * done;
        count -= done;
    }
#endif
    constexpr std::uint32_t alpha = std::endian::native == std::endian::little ? 0xff000000u : 0xffu;
    for (std::size_t p = 0; p + 1 < count; ++p, in += 3, out += 4) {
        std::uint32_t v;
        std::memcpy(&v, in, 4);
        v |= alpha;
        std::memcpy(out, &v, 4);
    }
    if (count) {
        std::uint32_t v = 0;
        std::memcpy(&v, in, 3);
        v |= alpha;
        std::memcpy(out, &v, 4);
    }
}

unsigned Header::bands() const
{
    const unsigned c = colour == 3 ? 3 : channels(colour);
    return transparency ? c + 1 : c;
}

// Whether rows of `header` are expanded into whole samples, with their RGBA
// and flattening: every layout without interlacing that is not already them.
bool expands_beside(const Header& header)
{
    const bool samples = header.depth == 8 && (header.colour == 2 || header.colour == 6) && !header.transparency;
    return !header.interlaced && !samples;
}

bool flattens_beside(const Header& header)
{
    const bool samples = header.depth == 8 && (header.colour == 2 || header.colour == 6) && !header.transparency;
    // An opaque 8-bit colour image needs no flattening: its samples are the colours.
    return (samples && header.colour == 6) || (!samples && (header.bands() != 3 || header.wide()));
}

std::optional<Header> read_header(int fd)
{
    std::uint8_t ihdr[8 + 13 + 4];
    if (!read_at(fd, ihdr, sizeof ihdr, 8) || big_endian(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0 ||
        libdeflate_crc32(0, ihdr + 4, 17) != big_endian(ihdr + 21))
        return std::nullopt;
    std::optional<Header> header = parse_ihdr(ihdr + 8);
    if (!header)
        return std::nullopt;
    // A transparent colour comes ahead of the image data; the chunks up to
    // there are only stepped over (the decode checks them).
    off_t at = 8 + sizeof ihdr;
    for (int chunks = 0; chunks < 4096; ++chunks) {
        std::uint8_t head[8];
        if (!read_at(fd, head, sizeof head, at))
            return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IDAT")
            return header;
        if (type == "tRNS")
            header->transparency = true;
        at += off_t(12) + off_t(big_endian(head));
    }
    return std::nullopt;
}

namespace {

// What a strip of the unfiltering counts of the pixels it flattens, apart in
// memory from the other strips'.
struct alignas(64) StripCount {
    std::size_t n = 0; // transparent pixels
    tracer::MatteChoice seen;
};

// The flattening written beside the rows, completed from the strips' counts.
void finish_flattening(Pixels& out, const Header& header, const std::vector<StripCount>& counts)
{
    out.flattening.width = header.width;
    out.flattening.height = header.height;
    out.flattening.matte = tracer::kGuessedMatte;
    for (const StripCount& c : counts) {
        out.flattening.transparent += c.n;
        out.flattening.seen.merge(c.seen);
    }
}

} // namespace

std::optional<Pixels> read_pixels(const std::filesystem::path& path, const Header& header, bool beside)
{
    const std::size_t bpp = std::max<std::size_t>(1, channels(header.colour) * header.depth / 8);
    const std::size_t width = header.width, height = header.height;
    // A size no memory could hold is declined before the sizes below could wrap.
    if (std::uint64_t(width) * height > (std::uint64_t(1) << 34))
        return std::nullopt;
    std::size_t size = 0;
    if (header.interlaced) {
        for (int p = 0; p < 7; ++p) {
            const auto [pw, ph] = pass_size(width, height, p);
            size += (row_bytes(pw, header) + 1) * ph;
        }
    } else {
        size = (row_bytes(width, header) + 1) * height;
    }
    const std::size_t stride = row_bytes(width, header);
    // The buffers of a large image are made ready on other threads while this
    // one reads the file and inflates it; for 8-bit RGB(A) the unfiltered rows
    // are already the samples.
    const bool direct = !header.interlaced && header.depth == 8 && (header.colour == 2 || header.colour == 6) &&
                        !header.transparency;
    // So are an 8-bit grey or grey and alpha image's, though they are expanded into RGBA too.
    const bool grey_rows = !header.interlaced && header.depth == 8 && (header.colour == 0 || header.colour == 4) &&
                           !header.transparency;
    // And 16-bit rows are their samples once each is turned to host order in
    // place, unless a transparent colour adds a band.
    const bool wide_rows = !header.interlaced && header.wide() && !header.transparency;
    Pixels out;
    tracer::FreshBytes plain;
    tracer::FreshBytes& rows = direct || grey_rows ? out.bytes : plain;
    bool with_rgba = beside && direct && header.colour == 2, with_flat = beside && flattens_beside(header);
    tracer::FreshBytes& extra = with_rgba ? out.rgba : out.flattening.rgb;
    // Other layouts are expanded once unfiltered, into the samples, their
    // RGBA (where the samples are not it already) and the flattening, each
    // row while in cache.
    const bool expanded = beside && expands_beside(header);
    const unsigned bands = header.bands();
    // What the strips write of each row beside the unfiltered row: the
    // samples where they are not the row, the RGBA and the flattening.
    const std::size_t written =
        !expanded ? 0
                  : std::size_t(width) * ((grey_rows || wide_rows ? 0 : bands * (header.wide() ? 2 : 1)) + 4 + 3);
    // The file and the inflater are had before the helpers below start: while
    // they take in pages, any allocation here waits for them.
    auto file = read_file(path);
    if (!file)
        return std::nullopt;
    FileBytes& bytes = *file;
    if (bytes.size() < 8 + 25 || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
        return std::nullopt;
    const Inflater inflater(libdeflate_alloc_decompressor());
    if (!inflater)
        return std::nullopt;
    // Image data that inflates to forty times its size and more (flat
    // artwork, enlarged logos) is inflated in pieces (see zlib_stream_parallel)
    // by a scout and three helpers, which then keep ahead of the strips, and
    // every worker unfilters behind them. More pieces at once leave the strips reading
    // rows long out of cache; data less compressed is mostly symbols, which
    // the scout would decode as slowly as the inflate itself. The file's size
    // stands for the data's.
    constexpr std::size_t kPiecesFrom = std::size_t(8) << 20, kPiecesRatio = 40;
    constexpr std::size_t kPieceBytes = std::size_t(2) << 20;
    const unsigned piece_threads = unsigned(std::min<std::uint64_t>(tracer::trace_thread_count(), 4));
    const bool pieces = piece_threads > 1 && size >= kPiecesFrom &&
                        size / bytes.size() >= kPiecesRatio;
    // Data that inflates to only a few times its size (photographs) is cut
    // into sections of its own bytes, each begun at a block boundary found by
    // search, on every worker. Between the two, sections of flat parts would
    // inflate to far more than the others, and keep references to the
    // window they do not know for long. The sections' output is held apart
    // before it is put in place, so the largest images go on one thread.
    constexpr std::size_t kSectionsRatio = 16, kSectionsMost = std::size_t(512) << 20;
    const bool sections = !pieces && size >= kPiecesFrom && size <= kSectionsMost &&
                          size / bytes.size() < kSectionsRatio;
    const std::size_t extra_row = std::size_t(width) * (with_rgba ? 4 : with_flat ? 3 : 0);
    // Rows that are also written in another form (RGBA, the flattening) take
    // every worker following the inflate too: half of them lagged behind it.
    std::optional<Following> follow;
    if (!header.interlaced && size >= (std::size_t(1) << 20))
        follow.emplace(strip_count(height, stride, bpp, !pieces && !sections, written + (expanded ? 0 : extra_row)),
                       height);
    // The rows and the extra form are written whole below, so they are not
    // filled first: their pages come in as the workers write them. The extra
    // form is made without when there is no memory for it.
    try {
        tracer::resize_mapped(extra, extra_row * height);
    } catch (const std::bad_alloc&) {
        with_rgba = with_flat = false;
    }
    if (expanded) {
        if (header.wide() && !wide_rows)
            tracer::resize_mapped(out.words, std::size_t(width) * height * bands);
        else if (!header.wide() && !grey_rows)
            tracer::resize_mapped(out.bytes, std::size_t(width) * height * bands);
        if (bands != 4 || header.wide())
            tracer::resize_mapped(out.rgba, std::size_t(width) * height * 4);
    }
    // A large plain image is inflated on a thread of its own while the rows
    // it has finished are unfiltered here (below). The rows are unfiltered
    // into the memory the image data is inflated into, which is then fresh
    // memory once, not twice: the image data lies after the rows' room, so
    // far on that a row written covers only raw rows `behind` rows back,
    // which every strip is done with before it is written, and none of the
    // inflater's window. About 4 MB of rows let the strips drift apart.
    const std::size_t raw_row = header.interlaced ? size : stride + 1;
    // A small image is inflated whole before its one strip unfilters it, so
    // its image data need only begin a row beyond its rows' start.
    const bool small = size < (std::size_t(1) << 20);
    const bool in_place = !header.interlaced;
    const std::size_t behind = small ? 1 : std::clamp<std::size_t>((std::size_t(4) << 20) / raw_row, 16, 256);
    const std::size_t raw_offset =
        !in_place ? 0 : small ? (raw_row + 63) / 64 * 64 : (behind * raw_row + kWindow + 63) / 64 * 64;
    const std::size_t room = raw_offset + size + inflate::kOutputSlack;
    if (wide_rows) {
        if (in_place)
            tracer::reserve_mapped(out.words, (room + 1) / 2);
        out.words.resize(stride * height / 2);
    } else {
        if (in_place)
            tracer::reserve_mapped(rows, room);
        if (!header.interlaced)
            rows.resize(stride * height);
    }
    std::uint8_t* const rows_at = wide_rows ? reinterpret_cast<std::uint8_t*>(out.words.data()) : rows.data();
    std::uint8_t* const extra_at = extra.data();
    const std::size_t raw_front = header.interlaced ? interlace_gap(header) : 0;
    const Bytes raw_buffer = in_place ? Bytes() : fresh_bytes(raw_front + size + inflate::kOutputSlack);
    std::uint8_t* const raw = in_place ? rows_at + raw_offset : raw_buffer ? raw_buffer.get() + raw_front : nullptr;
    const bool streaming = raw && !header.interlaced && size >= (std::size_t(1) << 20);
    // Otherwise the inflater writes the whole buffer before anyone reads it;
    // taking the fresh pages in first, on several threads, spares it most of
    // the page faults. Where they can be asked for ahead of it, it need not
    // wait for them. A streamed inflate takes its own: each page it fills is
    // read again while in cache, which costs less than the memory bus the
    // helpers would take from it.
    // An interlaced image's passes are unfiltered while the later ones are
    // still inflated (see deinterlace), the inflater taking its own pages.
    const bool passes_streamed = raw && header.interlaced && !small;
    const bool raw_ahead = raw && (streaming || passes_streamed || pages_ahead(size));
    std::atomic<bool> raw_ready = false;
    // A small image's pages would only be taken in on this thread, before
    // the inflater takes the same faults: they are left to it.
    const auto prepare_raw = [&] {
        if (raw && !small)
            take_in_pages(raw, size, raw_row);
        raw_ready.store(true, std::memory_order_release);
        raw_ready.notify_all();
    };
    // Joined however the inflate ends, a throw included.
    std::jthread preparing_raw;
    if (!streaming && !passes_streamed && size >= (std::size_t(1) << 20))
        preparing_raw = run_beside(prepare_raw);
    else if (!streaming && !passes_streamed)
        prepare_raw();
    // A small image's other form is written by its one strip after the
    // inflate; its pages are asked for on another thread meanwhile. Asking
    // writes nothing, so the strip may meet them there.
    std::jthread preparing_extra;
#ifdef MADV_POPULATE_WRITE
    if (small && extra.size() >= (std::size_t(64) << 10))
        preparing_extra = run_beside([&] {
            const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
            const auto begin = (reinterpret_cast<std::uintptr_t>(extra_at) + page - 1) / page * page;
            const auto end = (reinterpret_cast<std::uintptr_t>(extra_at) + extra.size()) / page * page;
            if (end > begin)
                ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
        });
#endif

    Expansion e;
    e.header = header;
    e.channels = channels(header.colour);
    e.bands = header.bands();
    e.opaque = header.wide() ? 65535 : 255;
    // The image data is gathered at the start of the file's own buffer: it
    // moves only towards the front, over chunks already checked.
    std::size_t stream = 0;
    bool ended = false, seen_trns = false, seen_plte = false, data_done = false;
    // A large file's image data is checked and gathered on several threads
    // once every chunk has been seen.
    const bool gather_apart = bytes.size() >= kGatherApartFrom;
    std::vector<DataChunk> data_chunks;
    for (std::size_t pos = 8; pos + 12 <= bytes.size() && !ended;) {
        const std::uint32_t length = big_endian(&bytes[pos]);
        if (length > bytes.size() - pos - 12)
            return std::nullopt;
        const std::uint8_t* type = &bytes[pos + 4];
        const std::uint8_t* data = type + 4;
        const bool data_apart = gather_apart && std::memcmp(type, "IDAT", 4) == 0;
        if (!data_apart && libdeflate_crc32(0, type, 4 + std::size_t(length)) != big_endian(data + length))
            return std::nullopt;
        // A copy: the data moved below may cover the chunk's own type.
        char kind[4];
        std::memcpy(kind, type, 4);
        const std::string_view name(kind, 4);
        const bool before_data = stream == 0;
        if (pos == 8) {
            const auto again = name == "IHDR" && length == 13 ? parse_ihdr(data) : std::nullopt;
            if (!again || again->width != header.width || again->height != header.height ||
                again->depth != header.depth || again->colour != header.colour || again->interlaced != header.interlaced)
                return std::nullopt;
        } else if (name == "IDAT") {
            if (data_done)
                return std::nullopt; // image data split by other chunks
            if (data_apart)
                data_chunks.push_back({pos + 8, length});
            else
                std::memmove(bytes.data() + stream, data, length);
            stream += length;
        } else if (name == "IEND") {
            ended = true;
        } else if (name == "PLTE") {
            const std::size_t entries = length / 3;
            if (seen_plte || !before_data || seen_trns || length % 3 != 0 || entries == 0 || entries > 256 ||
                header.colour == 0 || header.colour == 4)
                return std::nullopt;
            seen_plte = true;
            if (header.colour == 3) {
                if (entries > (std::size_t(1) << header.depth))
                    return std::nullopt;
                e.palette_entries = entries;
                for (std::size_t i = 0; i < entries; ++i) {
                    std::memcpy(&e.palette[4 * i], data + 3 * i, 3);
                    e.palette[4 * i + 3] = 255;
                }
            }
        } else if (name == "tRNS") {
            if (seen_trns || !before_data || !header.transparency)
                return std::nullopt;
            seen_trns = true;
            const unsigned limit = (1u << header.depth) - 1;
            if (header.colour == 3) {
                if (!seen_plte || length > e.palette_entries)
                    return std::nullopt;
                for (std::size_t i = 0; i < length; ++i)
                    e.palette[4 * i + 3] = data[i];
            } else if (header.colour == 0 && length == 2) {
                e.transparent[0] = std::uint16_t(data[0] << 8 | data[1]);
                if (e.transparent[0] > limit)
                    return std::nullopt;
            } else if (header.colour == 2 && length == 6) {
                for (int k = 0; k < 3; ++k) {
                    e.transparent[k] = std::uint16_t(data[2 * k] << 8 | data[2 * k + 1]);
                    if (e.transparent[k] > limit)
                        return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
        } else if ((kind[0] & 0x20) == 0) {
            return std::nullopt; // a critical chunk of another kind
        }
        if (stream != 0 && name != "IDAT")
            data_done = true;
        pos += 12 + std::size_t(length);
    }
    if (!ended || stream == 0 || seen_trns != header.transparency || (header.colour == 3 && !seen_plte))
        return std::nullopt;
    if (gather_apart && !gather_data(bytes.data(), data_chunks))
        return std::nullopt;

    if (!raw_ahead)
        raw_ready.wait(false, std::memory_order_acquire);
    // The streamed inflate's checksum is put together from the sums the
    // strips take of the rows' parts.
    std::uint32_t stated = 0;
    // The inflate in pieces or in sections, where either pays (false where neither does).
    const auto inflate_apart = [&](std::uint32_t& sum, std::atomic<std::size_t>* produced) {
        return pieces ? inflate::zlib_stream_parallel(bytes.data(), stream, raw, size, sum, produced, piece_threads,
                                                      kPieceBytes)
                      : sections && inflate::zlib_stream_sections(bytes.data(), stream, raw, size, sum, produced,
                                                                  unsigned(tracer::trace_thread_count()));
    };
    // The inflate that readers follow by `produced`, told kNoMore when it fails.
    const auto inflate_followed = [&](std::atomic<std::size_t>& produced) {
        const bool ok = pieces || sections ? inflate_apart(stated, &produced)
                                           : inflate::zlib_stream(bytes.data(), stream, raw, size, stated, &produced);
        if (!ok) {
            produced.store(kNoMore, std::memory_order_release);
            produced.notify_all();
        }
    };
    std::jthread inflating;
    if (streaming)
        inflating = run_beside([&] { inflate_followed(follow->produced); });
    // Image data that is not unfiltered as it comes (interlaced) is inflated
    // whole, in pieces or sections where they pay, and its checksum is then
    // taken in bands; whatever they do not take is judged by the other.
    const auto inflate_whole = [&] {
        std::uint32_t sum = 0;
        return (inflate_apart(sum, nullptr) && adler_in_bands(raw, size) == sum) ||
               inflate_exactly(inflater.get(), bytes.data(), stream, raw, size);
    };
    if (header.interlaced) {
        if (!raw)
            return std::nullopt;
        const std::size_t pixels = std::size_t(width) * height;
        // The forms the opening needs next are written from each row of
        // samples as soon as it is made: the RGBA where the samples are not
        // it already, and the flattening (of the RGBA) where one is made.
        bool rows_rgba = beside && (bands != 4 || header.wide()), rows_flat = with_flat;
        if (rows_rgba) {
            try {
                tracer::resize_mapped(out.rgba, pixels * 4);
            } catch (const std::bad_alloc&) {
                rows_rgba = rows_flat = false;
            }
        }
        const std::size_t slots = 2 * std::max<std::size_t>(tracer::trace_thread_count(), 1);
        std::vector<StripCount> counts;
        const auto start_rows = [&] {
            counts.assign(slots, StripCount{});
            if (rows_flat)
                out.flattening.clear.assign(slots, tracer::ClearRuns{{}, pixels / slots / 16, true, {}, true});
        };
        start_rows();
        const auto row_done = [&](std::size_t slot, std::size_t y, std::size_t first, std::size_t count,
                                  bool file_order) {
            const std::size_t at = y * width + first;
            const std::uint8_t* rgba = out.bytes.data() + at * 4; // 8-bit RGBA: the samples
            if (rows_rgba) {
                std::uint8_t* const row = out.rgba.data() + at * 4;
                rgba = row;
                if (header.wide()) {
                    wide_to_rgba(out.words.data() + at * bands, file_order, bands, row, count);
                } else {
                    samples_to_rgba(out.bytes.data() + at * bands, bands, row, count);
                }
            }
            if (rows_flat) {
                counts[slot].n += tracer::flatten_pixels(rgba, extra_at + at * 3, count, tracer::kGuessedMatte, at,
                                                         out.flattening.clear[slot]);
                counts[slot].seen.sample(rgba, count, at, pixels);
            }
        };
        // A large image's data is inflated on a thread of its own while the
        // passes are unfiltered as it comes.
        const auto run = [&](const std::atomic<std::size_t>* produced, std::uint32_t* sum) {
            return header.wide() ? deinterlace(e, raw, bpp, out.words, produced, sum, row_done)
                                 : deinterlace(e, raw, bpp, out.bytes, produced, sum, row_done);
        };
        bool ok = false;
        if (passes_streamed) {
            std::atomic<std::size_t> produced = 0;
            std::jthread inflating_passes = run_beside([&] { inflate_followed(produced); });
            std::uint32_t taken = 0;
            ok = run(&produced, &taken);
            if (inflating_passes.joinable())
                inflating_passes.join();
            // Whatever the own inflater does not take is judged by the other,
            // and the rows are made again.
            if (!ok || produced.load() != size || taken != stated) {
                if (!inflate_exactly(inflater.get(), bytes.data(), stream, raw, size))
                    return std::nullopt;
                start_rows();
                ok = run(nullptr, nullptr);
            }
        } else {
            ok = inflate_whole() && run(nullptr, nullptr);
        }
        if (!ok)
            return std::nullopt;
        if (rows_flat)
            finish_flattening(out, header, counts);
        return out;
    }
    const bool inflated = streaming || (raw && inflate_whole());
    if (!inflated)
        return std::nullopt;
    const std::size_t strips = std::max<std::uint64_t>(tracer::trace_thread_count(), 1);
    std::vector<StripCount> clear;
    const auto start_counts = [&] {
        clear.assign(strips, StripCount{});
        if (with_flat)
            out.flattening.clear.assign(strips, tracer::ClearRuns{{}, std::size_t(width) * height / strips / 16, true, {}, true});
    };
    start_counts();
    // The expanded forms are written by the strips too, a row's pixels as
    // soon as the row is unfiltered.
    std::uint8_t* const samples_at =
        !expanded ? nullptr
        : header.wide() ? (wide_rows ? nullptr : reinterpret_cast<std::uint8_t*>(out.words.data()))
                        : (grey_rows ? nullptr : out.bytes.data());
    const std::size_t sample_row = std::size_t(width) * bands * (header.wide() ? 2 : 1);
    PagesAhead ahead;
    if (streaming) {
        // The inflater writes the image data in place over the rows' room, or
        // in a buffer of its own. Pieces and sections are written all over
        // it at once, each by a thread that takes its own pages.
        if (pieces || sections) {
            if (!in_place)
                ahead.add(rows_at, stride * height, stride);
        } else if (in_place) {
            ahead.add(rows_at, room, raw_row, raw_offset);
        } else {
            ahead.add(rows_at, stride * height, stride);
            ahead.add(raw, size, raw_row);
        }
        ahead.add(extra_at, extra.size(), extra_row);
        if (samples_at)
            ahead.add(samples_at, sample_row * height, sample_row);
        if (expanded && !out.rgba.empty())
            ahead.add(out.rgba.data(), out.rgba.size(), std::size_t(width) * 4);
    }
    std::atomic<bool> indices_ok = true;
    // Pixels [first, first + count) of row y as samples, as RGBA and
    // flattened, with the counts of `strip`. 16-bit rows that are their
    // samples are still in the file's order here: the RGBA takes each
    // sample's first byte, its high one.
    const auto expand = [&](std::size_t strip, std::size_t y, std::size_t first, std::size_t count) {
        const std::size_t at = std::size_t(y) * width + first;
        const std::uint8_t* row = rows_at + y * stride;
        std::uint8_t* rgba = out.rgba.data() + at * 4;
        if (wide_rows && bands == 3 && with_flat) {
            // Opaque colour: the flattening is the samples' high bytes as they lie.
            std::uint8_t* flat = extra_at + at * 3;
            high_bytes(row + first * 6, flat, count * 3);
            rgb_to_rgba(flat, rgba, count);
            clear[strip].seen.sample(rgba, count, at, std::size_t(width) * height);
            return;
        }
        if (wide_rows) {
            // The RGBA has the samples' high bytes as they lie.
            wide_to_rgba(reinterpret_cast<const std::uint16_t*>(row + first * bands * 2), true, bands, rgba, count);
        } else if (header.wide()) {
            // A transparent colour adds a band: the samples are written apart,
            // a piece at a time while in cache.
            constexpr std::size_t kPiece = 256;
            for (std::size_t done = 0; done < count; done += kPiece) {
                const std::size_t n = std::min(kPiece, count - done);
                std::uint16_t* words = out.words.data() + (at + done) * bands;
                expand_row(e, row + (first + done) * channels(header.colour) * 2, n, words, bands);
                wide_to_rgba(words, false, bands, rgba + 4 * done, n);
            }
        } else {
            std::uint8_t* samples = out.bytes.data() + at * bands;
            // Below 8 bits a byte holds whole pixels, so `first` starts on one.
            if (!grey_rows &&
                !expand_row(e, row + first * channels(header.colour) * header.depth / 8, count, samples, bands))
                indices_ok.store(false, std::memory_order_relaxed);
            if (bands == 4)
                rgba = samples;
            else
                samples_to_rgba(samples, bands, rgba, count);
        }
        if (with_flat) {
            clear[strip].n += tracer::flatten_pixels(rgba, extra_at + at * 3, count, tracer::kGuessedMatte, at,
                                                     out.flattening.clear[strip]);
            clear[strip].seen.sample(rgba, count, at, std::size_t(width) * height);
        }
    };
    // The pixels a strip's span of bytes [from, to) holds: whole ones, the
    // last strip's up to the row's padding.
    const std::size_t pixel_bits = std::size_t(channels(header.colour)) * header.depth;
    const auto span_pixels = [&](std::size_t from, std::size_t to) {
        const std::size_t first = from * 8 / pixel_bits;
        return std::pair{first, std::min<std::size_t>(width, to * 8 / pixel_bits) - first};
    };
    // A 16-bit row that is its samples is turned to host order once the row
    // below has read it: a strip's span of row y - 1 when the strip has done
    // row y, but for its last pixel, which the strip on its right reads too.
    // Those and the last row are turned once every strip is done.
    const auto host_order_above = [&](std::size_t y, std::size_t from, std::size_t to, bool last_strip) {
        if (y == 0)
            return;
        std::uint16_t* words = reinterpret_cast<std::uint16_t*>(rows_at + (y - 1) * stride + from);
        to_host_order(words, (to - from - (last_strip ? 0 : bpp)) / 2);
    };
    const auto finish = [&](std::size_t strip, std::size_t y, std::size_t from, std::size_t to) {
        const std::uint8_t* row = rows_at + y * stride + from;
        if (expanded) {
            const auto [first, count] = span_pixels(from, to);
            expand(strip, y, first, count);
            if (wide_rows)
                host_order_above(y, from, to, to == stride);
            return;
        }
        if (with_rgba)
            rgb_to_rgba(row, extra_at + (y * width + from / 3) * 4, (to - from) / 3);
        else if (with_flat) {
            clear[strip].n += tracer::flatten_pixels(row, extra_at + (y * width + from / 4) * 3,
                                                     (to - from) / 4, tracer::kGuessedMatte, y * width + from / 4,
                                                     out.flattening.clear[strip]);
            clear[strip].seen.sample(row, (to - from) / 4, y * width + from / 4, std::size_t(width) * height);
        }
    };
    std::size_t strips_run = streaming ? follow->done.size() : strip_count(height, stride, bpp, false, written);
    bool unfiltered = unfilter(raw, rows_at, height, stride, bpp, finish, streaming ? &*follow : nullptr, &ahead,
                               in_place ? behind : 0, written);
    if (streaming) {
        if (inflating.joinable())
            inflating.join();
        // Whatever the own inflater does not take is judged by the other, as
        // all image data was before, and the rows are done again.
        if (follow->produced.load() != size || !unfiltered || joined_sum(*follow, height, stride, bpp) != stated) {
            if (!inflate_exactly(inflater.get(), bytes.data(), stream, raw, size))
                return std::nullopt;
            start_counts();
            indices_ok = true;
            strips_run = strip_count(height, stride, bpp, false, written);
            unfiltered =
                unfilter(raw, rows_at, height, stride, bpp, finish, nullptr, nullptr, in_place ? behind : 0, written);
        }
    }
    if (!unfiltered)
        return std::nullopt;
    if (expanded && wide_rows) {
        // What the strips left in the file's order: the last pixel of each
        // strip's span but the last strip's, and the last row.
        in_row_bands(height, stride, [&](std::size_t first, std::size_t last) {
            for (std::size_t y = first; y < last; ++y) {
                std::uint8_t* row = rows_at + y * stride;
                if (y + 1 == height) {
                    to_host_order(reinterpret_cast<std::uint16_t*>(row), stride / 2);
                    continue;
                }
                for (std::size_t s = 0; s + 1 < strips_run; ++s) {
                    const std::size_t to = strip_span(s, strips_run, stride, bpp).second;
                    to_host_order(reinterpret_cast<std::uint16_t*>(row + to - bpp), bpp / 2);
                }
            }
        });
    }
    if (with_flat)
        finish_flattening(out, header, clear);
    if (direct || (grey_rows && !expanded))
        return out;
    if (expanded)
        return indices_ok.load() ? std::optional<Pixels>(std::move(out)) : std::nullopt;
    if (wide_rows) {
        in_row_bands(height, stride, [&](std::size_t first, std::size_t last) {
            to_host_order(out.words.data() + first * stride / 2, (last - first) * stride / 2);
        });
        return out;
    }
    const bool ok = header.wide() ? expand_image(e, plain.data(), stride, out.words)
                                  : expand_image(e, plain.data(), stride, out.bytes);
    return ok ? std::optional<Pixels>(std::move(out)) : std::nullopt;
}

tracer::RgbaRaster to_rgba(Pixels&& pixels, const Header& header)
{
    if (header.wide() || header.bands() != 4)
        return to_rgba(std::as_const(pixels), header);
    tracer::RgbaRaster out;
    out.width = header.width;
    out.height = header.height;
    out.data = std::move(pixels.bytes);
    return out;
}

tracer::RgbaRaster to_rgba(const Pixels& pixels, const Header& header)
{
    tracer::RgbaRaster out;
    out.width = header.width;
    out.height = header.height;
    const std::size_t bands = header.bands(), width = header.width;
    if (!header.wide() && bands == 4) {
        out.data = pixels.bytes;
        return out;
    }
    size_fresh(out.data, out.pixel_count() * 4);
    std::uint8_t* dst = out.data.data();
    if (!header.wide() && bands == 3) {
        const std::uint8_t* in = pixels.bytes.data();
        in_row_bands(header.height, width * 4, [&](std::size_t first, std::size_t last) {
            rgb_to_rgba(in + 3 * first * width, dst + 4 * first * width, (last - first) * width);
        });
        return out;
    }
    const auto convert = [&](const auto* in) {
        constexpr unsigned shift = sizeof(*in) == 2 ? 8 : 0;
        in_row_bands(header.height, width * 4, [&](std::size_t first, std::size_t last) {
            for (std::size_t p = first * width; p < last * width; ++p) {
                const auto* s = in + bands * p;
                std::uint8_t* d = dst + 4 * p;
                if (bands <= 2) {
                    d[0] = d[1] = d[2] = std::uint8_t(s[0] >> shift);
                    d[3] = bands == 2 ? std::uint8_t(s[1] >> shift) : 255;
                } else {
                    d[0] = std::uint8_t(s[0] >> shift);
                    d[1] = std::uint8_t(s[1] >> shift);
                    d[2] = std::uint8_t(s[2] >> shift);
                    d[3] = bands == 4 ? std::uint8_t(s[3] >> shift) : 255;
                }
            }
        });
    };
    if (header.wide())
        convert(pixels.words.data());
    else
        convert(pixels.bytes.data());
    return out;
}

} // namespace kl::png
