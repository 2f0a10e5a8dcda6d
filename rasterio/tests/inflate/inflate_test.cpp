// The PNG reader's own inflater must give exactly what zlib gives for every
// kind of block zlib writes, and must never take a damaged stream that
// libdeflate, the inflater it stands beside, would refuse. Inflated in pieces
// on several threads, it must give the same bytes and the same verdicts as
// on one.
#include "../../src/inflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

namespace kl {
namespace {

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What the inflater makes of `stream` for `size` bytes; nothing when it refuses.
std::optional<std::vector<std::uint8_t>> ours(const std::vector<std::uint8_t>& stream, std::size_t size)
{
    std::vector<std::uint8_t> out(size + inflate::kOutputSlack, 0xa5);
    if (!inflate::zlib_checked(stream.data(), stream.size(), out.data(), size))
        return std::nullopt;
    out.resize(size);
    return out;
}

// The same streams without their checksum compared: what each makes of the
// deflate data alone, so that damage the checksum would catch still has to be
// judged by the decoding itself.
std::optional<std::vector<std::uint8_t>> ours_unchecked(const std::vector<std::uint8_t>& stream, std::size_t size)
{
    std::vector<std::uint8_t> out(size + inflate::kOutputSlack);
    std::uint32_t stated = 0;
    if (!inflate::zlib_stream(stream.data(), stream.size(), out.data(), size, stated))
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<std::vector<std::uint8_t>> libdeflates(const std::vector<std::uint8_t>& stream, std::size_t size)
{
    if (stream.size() < 2)
        return std::nullopt;
    std::vector<std::uint8_t> out(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    const auto r = libdeflate_deflate_decompress(d, stream.data() + 2, stream.size() - 2, out.data(), size, &got);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || got != size)
        return std::nullopt;
    return out;
}

// Data that exercises each way a block can say things: noise (literals),
// runs (distance 1), short periods (distances 2 to 7, as pixels of 2 to 4
// bytes repeat), rows repeating a row above (long distances).
std::vector<std::uint8_t> sample(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const unsigned what = random() % 5, n = 1 + random() % 3000;
        if (what == 0) {
            for (unsigned i = 0; i < n; ++i)
                out.push_back(std::uint8_t(random()));
        } else if (what == 1 && out.size() > 20000) {
            const std::size_t back = 1000 + random() % 19000;
            for (unsigned i = 0; i < n; ++i)
                out.push_back(out[out.size() - back]);
        } else {
            const unsigned period = 1 + random() % 9;
            std::uint8_t pattern[9];
            for (auto& b : pattern)
                b = std::uint8_t(random());
            for (unsigned i = 0; i < n; ++i)
                out.push_back(pattern[i % period]);
        }
    }
    out.resize(size);
    return out;
}

TEST(OwnInflater, GivesWhatWasDeflated)
{
    struct Case {
        const char* name;
        int level, strategy;
    };
    const Case cases[] = {
        {"stored blocks", 0, Z_DEFAULT_STRATEGY}, {"fastest", 1, Z_DEFAULT_STRATEGY},
        {"default", 6, Z_DEFAULT_STRATEGY},       {"best", 9, Z_DEFAULT_STRATEGY},
        {"fixed codes", 6, Z_FIXED},              {"runs only", 6, Z_RLE},
        {"literals only", 6, Z_HUFFMAN_ONLY},     {"filtered", 6, Z_FILTERED},
    };
    for (const Case& c : cases) {
        for (const std::size_t size : {std::size_t(1), std::size_t(300), std::size_t(70000), std::size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            const auto data = sample(size, unsigned(size) + unsigned(c.level));
            const auto stream = deflated(data, c.level, c.strategy);
            const auto got = ours(stream, size);
            ASSERT_TRUE(got);
            EXPECT_TRUE(*got == data);
            // Every byte of the output, and no other, is asked for.
            EXPECT_FALSE(ours(stream, size + 1));
            EXPECT_FALSE(ours(stream, size - 1));
        }
    }
}

TEST(OwnInflater, ReportsOnlyFinishedOutput)
{
    const auto data = sample(std::size_t(3) << 20, 5);
    const auto stream = deflated(data, 6, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(data.size() + inflate::kOutputSlack);
    std::atomic<std::size_t> produced{0};
    std::atomic<bool> wrong{false};
    std::atomic<bool> done{false};
    // A reader beside the inflater checks every byte as soon as it is reported.
    std::thread reader([&] {
        std::size_t checked = 0;
        while (checked < data.size()) {
            const std::size_t now = produced.load(std::memory_order_acquire);
            for (; checked < now; ++checked)
                if (out[checked] != data[checked])
                    wrong = true;
            if (now == checked && done.load(std::memory_order_acquire) && produced.load() == checked)
                break;
            produced.wait(now, std::memory_order_acquire);
        }
    });
    std::uint32_t checksum = 0;
    EXPECT_TRUE(inflate::zlib_stream(stream.data(), stream.size(), out.data(), data.size(), checksum, &produced));
    done = true;
    produced.notify_all();
    reader.join();
    EXPECT_EQ(produced.load(), data.size());
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(checksum, libdeflate_adler32(1, data.data(), data.size()));
}

TEST(OwnInflater, TakesNoDamagedStreamTheOtherRefuses)
{
    const auto data = sample(40000, 9);
    std::vector<std::vector<std::uint8_t>> streams{deflated(data, 6, Z_DEFAULT_STRATEGY), deflated(data, 6, Z_FIXED),
                                                   deflated(data, 0, Z_DEFAULT_STRATEGY)};
    // Named faults.
    auto bad_header = streams[0];
    bad_header[0] = 0x79; // not deflate's method
    auto dictionary = streams[0];
    dictionary[1] = std::uint8_t(dictionary[1] | 0x20);
    auto bad_checksum = streams[0];
    bad_checksum.back() ^= 1;
    auto trailing = streams[0];
    trailing.insert(trailing.end(), {1, 2, 3});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        bool sound;
    };
    const Case named[] = {
        {"a method that is not deflate", bad_header, false}, {"a preset dictionary", dictionary, false},
        {"a wrong checksum", bad_checksum, false},           {"bytes after the stream", trailing, true},
        {"nothing", {}, false},                              {"only the header", {0x78, 0x9c}, false},
    };
    for (const Case& c : named) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ours(c.stream, data.size()).has_value(), c.sound);
        if (c.sound) {
            EXPECT_TRUE(*ours(c.stream, data.size()) == data);
        }
    }
    // Truncations and flipped bits anywhere: whatever ours takes, the other
    // takes too, with the same bytes.
    std::mt19937 random(17);
    for (const auto& stream : streams) {
        for (std::size_t cut = 0; cut < stream.size(); cut += 1 + stream.size() / 300) {
            const std::vector<std::uint8_t> cut_stream(stream.begin(), stream.begin() + std::ptrdiff_t(cut));
            EXPECT_FALSE(ours(cut_stream, data.size())) << "cut at " << cut;
        }
        for (int trial = 0; trial < 600; ++trial) {
            auto damaged = stream;
            const std::size_t at = random() % damaged.size();
            damaged[at] = std::uint8_t(damaged[at] ^ (1u << (random() % 8)));
            const auto a = ours_unchecked(damaged, data.size()), b = libdeflates(damaged, data.size());
            if (a) {
                ASSERT_TRUE(b) << "flipped at " << at;
                EXPECT_TRUE(*a == *b) << "flipped at " << at;
            }
        }
    }
}

// A zlib stream written by hand, to put exactly what is wanted where the
// pieces meet: fixed-code blocks of literals and back references, stored
// blocks, and the header and checksum around them.
class HandStream {
public:
    HandStream() { bytes_ = {0x78, 0x01}; }

    // A fixed-code block; `last` ends the stream's blocks.
    void fixed(bool last)
    {
        put(last, 1);
        put(1, 2);
    }
    void literal(std::uint8_t v)
    {
        if (v < 144)
            code(0x30 + v, 8);
        else
            code(0x190 + v - 144, 9);
        data_.push_back(v);
    }
    void match(unsigned length, unsigned distance)
    {
        static constexpr unsigned kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr unsigned kDist[] = {1,   2,   3,   4,   5,    7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129,  193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        unsigned l = 28;
        while (kBase[l] > length)
            --l;
        const unsigned symbol = 257 + l;
        if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xc0 + symbol - 280, 8);
        const unsigned length_extra = l == 28 ? 0 : l < 8 ? 0 : (l - 4) / 4;
        put(length - kBase[l], length_extra);
        unsigned d = 29;
        while (kDist[d] > distance)
            --d;
        code(d, 5);
        put(distance - kDist[d], d < 4 ? 0 : (d - 2) / 2);
        for (unsigned i = 0; i < length; ++i)
            data_.push_back(data_[data_.size() - distance]);
    }
    // A raw symbol of the fixed literal/length code, for damage.
    void symbol(unsigned s) { s < 280 ? code(s - 256, 7) : code(0xc0 + s - 280, 8); }
    void distance_code(unsigned d) { code(d, 5); }
    void end_block() { code(0, 7); }

    void stored(const std::vector<std::uint8_t>& data, bool last)
    {
        put(last, 1);
        put(0, 2);
        align();
        const auto n = unsigned(data.size());
        for (const unsigned v : {n & 0xff, n >> 8, ~n & 0xff, (~n >> 8) & 0xff})
            bytes_.push_back(std::uint8_t(v));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        data_.insert(data_.end(), data.begin(), data.end());
    }

    // The stream with its checksum, and what it holds.
    std::vector<std::uint8_t> finish()
    {
        align();
        const std::uint32_t sum = libdeflate_adler32(1, data_.data(), data_.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes_.push_back(std::uint8_t(sum >> shift));
        return bytes_;
    }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    void put(unsigned value, unsigned bits)
    {
        for (unsigned i = 0; i < bits; ++i, value >>= 1) {
            if (used_ == 0)
                bytes_.push_back(0);
            bytes_.back() = std::uint8_t(bytes_.back() | (value & 1) << used_);
            used_ = (used_ + 1) % 8;
        }
    }
    // Huffman codes go most significant bit first.
    void code(unsigned value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;)
            put(value >> i & 1, 1);
    }
    void align() { used_ = 0; }

    std::vector<std::uint8_t> bytes_, data_;
    unsigned used_ = 0;
};

std::vector<std::uint8_t> noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out)
        b = std::uint8_t(random());
    return out;
}

struct InPieces {
    std::optional<std::vector<std::uint8_t>> out;
    bool reported_early = false; // a byte reported finished did not hold its value yet
};

// The stream inflated in pieces of about `spacing` bytes on `threads`
// threads (or, where `sections`, in sections of the input), a reader beside
// it checking every byte against `expected` as soon as it is reported finished.
InPieces in_pieces(const std::vector<std::uint8_t>& stream, std::size_t size, unsigned threads, std::size_t spacing,
                   const std::vector<std::uint8_t>& expected, bool sections = false)
{
    std::vector<std::uint8_t> out(size + inflate::kOutputSlack, 0xa5);
    std::atomic<std::size_t> produced{0};
    std::atomic<bool> done{false}, early{false};
    std::thread reader([&] {
        std::size_t checked = 0;
        for (;;) {
            // Once done, what is reported is final: checked once more, then left.
            const bool finished = done.load(std::memory_order_acquire);
            const std::size_t now = std::min(produced.load(std::memory_order_acquire), expected.size());
            for (; checked < now; ++checked)
                if (out[checked] != expected[checked])
                    early = true;
            if (finished)
                return;
            std::this_thread::yield();
        }
    });
    std::uint32_t stated = 0;
    const bool ok =
        sections ? inflate::zlib_stream_sections(stream.data(), stream.size(), out.data(), size, stated, &produced, threads)
                 : inflate::zlib_stream_parallel(stream.data(), stream.size(), out.data(), size, stated, &produced,
                                                 threads, spacing);
    done = true;
    reader.join();
    InPieces result;
    result.reported_early = early.load();
    if (ok && libdeflate_adler32(1, out.data(), size) == stated) {
        out.resize(size);
        result.out = std::move(out);
    }
    return result;
}

// Streams where the pieces meet at the hard places: every case is made of
// parts of known length, and the pieces of 4 KB (the least) meet inside them.
std::vector<std::pair<std::string, HandStream>> hand_streams()
{
    std::vector<std::pair<std::string, HandStream>> out;
    const auto add = [&](const char* name, auto&& make) {
        HandStream s;
        make(s);
        out.emplace_back(name, std::move(s));
    };
    // Stored blocks of odd lengths, so that pieces begin inside them.
    add("stored blocks", [](HandStream& s) {
        for (unsigned i = 0; i < 12; ++i)
            s.stored(noise(3000 + 577 * i, i), i == 11);
    });
    // Runs of 258 bytes back over a single byte: every piece begins inside or
    // right after a long match, its window all one byte.
    add("long matches", [](HandStream& s) {
        s.fixed(true);
        s.literal(7);
        for (unsigned i = 0; i < 400; ++i)
            s.match(258, 1 + i % 3);
        s.end_block();
    });
    // The same match over and over, as a flat image's runs and repeated
    // rows are written: the repeats are one copy, which must still stop
    // where a piece, the scout's ring and the output end.
    add("one match repeated", [](HandStream& s) {
        s.fixed(true);
        s.literal(7);
        s.literal(9);
        for (const auto& [count, length, distance] : {std::tuple{2000u, 258u, 1u}, {300u, 258u, 2u}, {900u, 130u, 5000u}})
            for (unsigned i = 0; i < count; ++i)
                s.match(length, distance);
        s.end_block();
    });
    // 32 KB of noise, then copies of distance 32768 that reach back across
    // every meeting point into the saved window.
    add("references of 32 KB", [](HandStream& s) {
        s.fixed(true);
        for (const std::uint8_t v : noise(32768, 3))
            s.literal(v);
        for (unsigned i = 0; i < 600; ++i)
            s.match(3 + i % 256, 32768);
        s.end_block();
    });
    // A block ends and another begins every 4096 bytes: pieces begin at a
    // block's start, its end, and in stored blocks between fixed ones.
    add("blocks changing where pieces meet", [](HandStream& s) {
        const auto part = noise(4096, 5);
        for (unsigned i = 0; i < 16; ++i) {
            if (i % 2) {
                s.stored(part, i == 15);
                continue;
            }
            s.fixed(false);
            s.literal(std::uint8_t(i));
            for (unsigned n = 1; n < 4096;) {
                const unsigned length = std::min(4096u - n, 200u);
                if (length < 3) {
                    s.literal(1);
                    ++n;
                    continue;
                }
                s.match(length, i == 0 ? 1 : 4096);
                n += length;
            }
            s.end_block();
        }
    });
    return out;
}

TEST(OwnInflater, InPiecesGivesWhatOneThreadGives)
{
    struct Case {
        std::string name;
        std::vector<std::uint8_t> stream, data;
    };
    std::vector<Case> cases;
    for (auto& [name, s] : hand_streams()) {
        auto stream = s.finish();
        cases.push_back({name, std::move(stream), s.data()});
    }
    // Blocks as zlib writes them: dynamic codes, fixed codes, stored.
    const auto data = sample(std::size_t(1) << 20, 11);
    cases.push_back({"dynamic blocks", deflated(data, 9, Z_DEFAULT_STRATEGY), data});
    cases.push_back({"fixed blocks", deflated(data, 6, Z_FIXED), data});
    cases.push_back({"stored, zlib's", deflated(data, 0, Z_DEFAULT_STRATEGY), data});
    cases.push_back({"runs", deflated(data, 6, Z_RLE), data});
    for (const Case& c : cases) {
        ASSERT_TRUE(libdeflates(c.stream, c.data.size()) == c.data) << c.name;
        // On one thread, into exactly its size and no less.
        EXPECT_TRUE(ours(c.stream, c.data.size()) == c.data) << c.name;
        EXPECT_FALSE(ours(c.stream, c.data.size() - 1)) << c.name;
        for (const unsigned threads : {2u, 3u, 8u}) {
            for (const std::size_t spacing : {std::size_t(4096), std::size_t(7000), c.data.size() / 3}) {
                SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads, pieces of " + std::to_string(spacing));
                const InPieces got = in_pieces(c.stream, c.data.size(), threads, spacing, c.data);
                ASSERT_TRUE(got.out);
                EXPECT_TRUE(*got.out == c.data);
                EXPECT_FALSE(got.reported_early);
            }
        }
    }
}

TEST(OwnInflater, InPiecesRefusesWhatOneThreadRefuses)
{
    // A good stream to damage: 60 KB in parts, so that a late piece holds the damage.
    const auto build = [](auto&& tail) {
        HandStream s;
        s.fixed(false);
        for (const std::uint8_t v : noise(2000, 8))
            s.literal(v);
        for (unsigned i = 0; i < 230; ++i)
            s.match(258, 1000 + i);
        s.end_block();
        s.fixed(true);
        tail(s);
        s.end_block();
        return std::pair(s.finish(), s.data().size());
    };
    const auto [good, size] = build([](HandStream& s) { s.match(100, 5000); });
    const auto [bad_code, bad_code_size] = build([](HandStream& s) { s.symbol(286); });
    const auto [bad_distance, bad_distance_size] = build([](HandStream& s) {
        s.symbol(257);
        s.distance_code(30);
    });
    enum Verdict { kNo, kYes, kAsOnOne };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        std::size_t size;
        Verdict verdict = kNo;
    };
    std::vector<Case> cases = {
        {"an invalid length code late in the stream", bad_code, bad_code_size},
        {"an invalid distance code late in the stream", bad_distance, bad_distance_size},
        {"more output than asked for", good, size - 1},
        {"less output than asked for", good, size + 1},
        {"the stream as it is", good, size, kYes},
    };
    for (const std::size_t keep : {good.size() - 1, good.size() - 5, good.size() / 2, good.size() * 9 / 10})
        cases.push_back({"data cut short", std::vector(good.begin(), good.begin() + std::ptrdiff_t(keep)), size});
    auto trailing = good;
    trailing.insert(trailing.end(), {9, 9, 9});
    cases.push_back({"bytes after the stream", trailing, size, kYes});
    std::mt19937 random(23);
    for (int trial = 0; trial < 300; ++trial) {
        auto damaged = good;
        // Damage in the second half, where the later pieces read.
        const std::size_t at = damaged.size() / 2 + random() % (damaged.size() / 2);
        damaged[at] = std::uint8_t(damaged[at] ^ (1u << (random() % 8)));
        cases.push_back({"a flipped bit late in the stream", damaged, size, kAsOnOne});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto one = ours(c.stream, c.size);
        if (c.verdict != kAsOnOne) {
            EXPECT_EQ(one.has_value(), c.verdict == kYes);
        }
        for (const unsigned threads : {2u, 8u}) {
            const InPieces got = in_pieces(c.stream, c.size, threads, 4096, one.value_or(std::vector<std::uint8_t>{}));
            EXPECT_EQ(got.out.has_value(), one.has_value()) << threads << " threads";
            if (got.out && one) {
                EXPECT_TRUE(*got.out == *one);
            }
        }
    }
}

// Rows of `width` bytes as a filter leaves a flat image with some texture:
// each row mostly the one above (a reference a row back), a few bytes new.
// Window references made at a section's start are copied down row after
// row, so they stay for a long stretch of its output.
std::vector<std::uint8_t> rows_like_above(std::size_t size, std::size_t width, unsigned per_mille, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = i < width || random() % 1000 < per_mille ? std::uint8_t(random()) : out[i - width];
    return out;
}

TEST(OwnInflater, InSectionsGivesWhatOneThreadGives)
{
    struct Case {
        std::string name;
        std::vector<std::uint8_t> data;
        int level, strategy;
    };
    const auto mixed = sample(std::size_t(6) << 20, 31);
    const auto rows = rows_like_above(std::size_t(16) << 20, 12000, 60, 4);
    const Case cases[] = {
        {"dynamic blocks, fastest", mixed, 1, Z_DEFAULT_STRATEGY},
        {"dynamic blocks, default", mixed, 6, Z_DEFAULT_STRATEGY},
        {"dynamic blocks, best", mixed, 9, Z_DEFAULT_STRATEGY},
        {"literals only", mixed, 6, Z_HUFFMAN_ONLY},
        {"runs only", mixed, 6, Z_RLE},
        // No block a search can find: the first section takes all.
        {"fixed blocks", mixed, 6, Z_FIXED},
        {"stored blocks", mixed, 0, Z_DEFAULT_STRATEGY},
        {"rows copied from above", rows, 6, Z_DEFAULT_STRATEGY},
        // References into the unknown window outlive what a section keeps
        // apart: the section before takes its share on.
        {"rows copied from above for long", rows_like_above(std::size_t(40) << 20, 12000, 8, 5), 6, Z_DEFAULT_STRATEGY},
    };
    for (const Case& c : cases) {
        const auto stream = deflated(c.data, c.level, c.strategy);
        for (const unsigned threads : {2u, 5u, 8u}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads, " + std::to_string(stream.size()) +
                         " bytes of stream");
            const InPieces got = in_pieces(stream, c.data.size(), threads, 0, c.data, true);
            ASSERT_TRUE(got.out);
            EXPECT_TRUE(*got.out == c.data);
            EXPECT_FALSE(got.reported_early);
        }
    }
}

TEST(OwnInflater, InSectionsRefusesWhatOneThreadRefuses)
{
    const auto data = sample(std::size_t(5) << 20, 41);
    const auto good = deflated(data, 6, Z_DEFAULT_STRATEGY);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> stream;
        std::size_t size;
    };
    std::vector<Case> cases = {
        {"the stream as it is", good, data.size()},
        {"more output than asked for", good, data.size() - 1},
        {"less output than asked for", good, data.size() + 1},
    };
    for (const std::size_t keep : {good.size() - 1, good.size() - 5, good.size() / 2, good.size() * 9 / 10})
        cases.push_back({"data cut short", std::vector(good.begin(), good.begin() + std::ptrdiff_t(keep)), data.size()});
    auto trailing = good;
    trailing.insert(trailing.end(), {9, 9, 9});
    cases.push_back({"bytes after the stream", trailing, data.size()});
    // The sections past the stream's end find nothing, or find blocks in
    // what is not the stream.
    const auto small = sample(1000, 3);
    auto short_stream = deflated(small, 6, Z_DEFAULT_STRATEGY);
    short_stream.insert(short_stream.end(), good.begin() + 2, good.end());
    cases.push_back({"a short stream with a long one's blocks after it", short_stream, small.size()});
    std::mt19937 random(29);
    for (int trial = 0; trial < 40; ++trial) {
        auto damaged = good;
        const std::size_t at = 2 + random() % (damaged.size() - 2);
        damaged[at] = std::uint8_t(damaged[at] ^ (1u << (random() % 8)));
        cases.push_back({"a flipped bit at byte " + std::to_string(at), damaged, data.size()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto one = ours(c.stream, c.size);
        const InPieces got = in_pieces(c.stream, c.size, 8, 0, one.value_or(std::vector<std::uint8_t>{}), true);
        EXPECT_EQ(got.out.has_value(), one.has_value());
        if (got.out && one) {
            EXPECT_TRUE(*got.out == *one);
        }
    }
}

} // namespace
} // namespace kl
