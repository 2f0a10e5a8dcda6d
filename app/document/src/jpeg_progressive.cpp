// A progressive JPEG's scans are read in order, each refining the last, and
// the JPEG library decodes them on one thread. But each AC scan holds one
// component, and the scans of one component never read another's: so the
// file is split into chains of scans (the first component's, the others'),
// each a JPEG of its own with every table and every DC scan, decoded to
// coefficients on a thread of its own. Each component's coefficients then
// come whole from its own chain. Bands of rows of blocks are written from
// them as baseline JPEGs (the same coefficients and quantisation tables) and
// decoded as the baseline bands are: the same transform, upsampling and
// colour conversion, so the pixels are the whole file's, bit for bit. That
// holds only where the library would not smooth the blocks, which it does
// where coefficients stay incomplete: a file whose every coefficient is not
// brought to its last bit is declined.
#include "jpeg_bands.h"

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace kl::jpeg {
namespace {

unsigned be16(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

struct Reports {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Reports*>(info->err)->jump, 1); }

void on_message(j_common_ptr info, int level)
{
    if (level < 0)
        reinterpret_cast<Reports*>(info->err)->warned = true;
}

void say_nothing(j_common_ptr) {}

jpeg_error_mgr* reporting_to(Reports& reports)
{
    jpeg_error_mgr* err = jpeg_std_error(&reports.base);
    reports.base.error_exit = on_error;
    reports.base.emit_message = on_message;
    reports.base.output_message = say_nothing;
    reports.warned = false;
    return err;
}

struct Scan {
    std::size_t from = 0, to = 0; // its header and coded data
    bool dc = false;
    unsigned component = 0; // an AC scan's, by its place in the frame
};

struct Progression {
    std::vector<Scan> scans; // before the first: the header; between two: tables
    unsigned components = 0;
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
        if (pos + 4 > size)
            return std::nullopt;
        const std::size_t length = be16(data + pos + 2);
        if (length < 2 || pos + 2 + length > size)
            return std::nullopt;
        const std::uint8_t* seg = data + pos + 4;
        const std::size_t body = length - 2;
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
            scan.dc = ss == 0;
            if (scan.dc ? se != 0 : (se < ss || se > 63 || count != 1))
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
                scan.component = unsigned(c);
                if (!scan.dc && bits[c][0] < 0)
                    return std::nullopt; // AC before the component's DC
                for (unsigned k = ss; k <= se; ++k) {
                    if (bits[c][k] != (ah == 0 ? -1 : int(ah)))
                        return std::nullopt;
                    bits[c][k] = int(al);
                }
            }
            // The coded data, up to the next marker that is not a restart.
            std::size_t at = pos + 2 + length;
            for (; at + 1 < size; ++at)
                if (data[at] == 0xff && data[at + 1] != 0x00 && (data[at + 1] < 0xd0 || data[at + 1] > 0xd7))
                    break;
            if (at + 1 >= size || data[at + 1] == 0xff)
                return std::nullopt; // no end, or fill bytes
            scan.to = at;
            out.scans.push_back(scan);
            pos = at;
            continue;
        } else if (marker != 0xc4 && marker != 0xdb && marker != 0xdd && marker != 0xfe &&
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

// One chain's decode: its JPEG, the library's coefficients of it, and each
// of the chain's components' rows of blocks.
struct Chain {
    std::vector<std::uint8_t> stream;
    jpeg_decompress_struct info{};
    Reports reports{};
    bool created = false;
    std::vector<std::vector<JBLOCKROW>> rows; // by component; the others' empty

    ~Chain()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// The chain of `data` that holds the AC scans of the components `own` says.
void write_chain(const std::uint8_t* data, const Progression& p, const std::vector<bool>& own,
                 std::vector<std::uint8_t>& out)
{
    out.assign(data, data + p.scans[0].from);
    for (std::size_t i = 0; i < p.scans.size(); ++i) {
        const Scan& s = p.scans[i];
        if (i > 0)
            out.insert(out.end(), data + p.scans[i - 1].to, data + s.from); // tables
        if (s.dc || own[s.component])
            out.insert(out.end(), data + s.from, data + s.to);
    }
    out.push_back(0xff);
    out.push_back(0xd9);
}

// Decodes the chain to coefficients; false on any error or warning, or where
// a coefficient of its own components is not brought to its last bit.
bool decode_chain(Chain& chain, const std::vector<bool>& own)
{
    chain.info.err = reporting_to(chain.reports);
    if (setjmp(chain.reports.jump))
        return false;
    jpeg_create_decompress(&chain.info);
    chain.created = true;
    jpeg_mem_src(&chain.info, chain.stream.data(), static_cast<unsigned long>(chain.stream.size()));
    if (jpeg_read_header(&chain.info, TRUE) != JPEG_HEADER_OK || !chain.info.progressive_mode ||
        chain.info.num_components != int(own.size()))
        return false;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&chain.info);
    if (!arrays || chain.reports.warned || !chain.info.coef_bits)
        return false;
    chain.rows.resize(own.size());
    for (std::size_t c = 0; c < own.size(); ++c) {
        if (!own[c])
            continue;
        for (int k = 0; k < 64; ++k)
            if (chain.info.coef_bits[c][k] != 0)
                return false;
        const jpeg_component_info& comp = chain.info.comp_info[c];
        const JDIMENSION step = JDIMENSION(comp.v_samp_factor);
        const JDIMENSION height = (comp.height_in_blocks + step - 1) / step * step;
        chain.rows[c].reserve(height);
        for (JDIMENSION r = 0; r < height; r += step) {
            JBLOCKARRAY got = (*chain.info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&chain.info),
                                                                     arrays[c], r, step, FALSE);
            for (JDIMENSION j = 0; j < step; ++j)
                chain.rows[c].push_back(got[j]);
        }
    }
    return !chain.reports.warned;
}

// A baseline JPEG of the image's rows of MCUs from `top`, `height` rows of
// pixels, each component's blocks from the chain that decoded it.
bool write_band(jpeg_decompress_struct& model, const std::vector<const Chain*>& of, std::size_t top,
                std::size_t height, std::vector<std::uint8_t>& stream)
{
    jpeg_compress_struct out{};
    Reports reports;
    out.err = reporting_to(reports);
    unsigned char* written = nullptr;
    unsigned long size = 0;
    if (setjmp(reports.jump)) {
        jpeg_destroy_compress(&out);
        std::free(written);
        return false;
    }
    jpeg_create_compress(&out);
    jpeg_mem_dest(&out, &written, &size);
    jpeg_copy_critical_parameters(&model, &out);
    out.image_height = JDIMENSION(height);
    out.optimize_coding = FALSE;
    const int vmax = model.max_v_samp_factor;
    std::array<jvirt_barray_ptr, MAX_COMPONENTS> arrays{};
    std::array<JDIMENSION, MAX_COMPONENTS> rows{}, across{};
    for (int c = 0; c < model.num_components; ++c) {
        const jpeg_component_info& comp = model.comp_info[c];
        const JDIMENSION v = JDIMENSION(comp.v_samp_factor), h = JDIMENSION(comp.h_samp_factor);
        const JDIMENSION blocks_high = JDIMENSION((height * v + std::size_t(vmax) * 8 - 1) / (std::size_t(vmax) * 8));
        rows[c] = (blocks_high + v - 1) / v * v;
        across[c] = comp.width_in_blocks;
        arrays[std::size_t(c)] = (*out.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&out), JPOOL_IMAGE,
                                                                 FALSE, (across[c] + h - 1) / h * h, rows[c], v);
    }
    jpeg_write_coefficients(&out, arrays.data());
    for (int c = 0; c < model.num_components; ++c) {
        const JDIMENSION v = JDIMENSION(model.comp_info[c].v_samp_factor);
        const std::vector<JBLOCKROW>& from = of[std::size_t(c)]->rows[std::size_t(c)];
        const std::size_t first = top * v;
        if (first + rows[c] > from.size())
            std::longjmp(reports.jump, 1);
        for (JDIMENSION r = 0; r < rows[c]; r += v) {
            JBLOCKARRAY to = (*out.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&out),
                                                            arrays[std::size_t(c)], r, v, TRUE);
            for (JDIMENSION j = 0; j < v; ++j)
                std::memcpy(to[j], from[first + r + j], across[c] * sizeof(JBLOCK));
        }
    }
    jpeg_finish_compress(&out);
    const bool sound = !reports.warned;
    stream.assign(written, written + size);
    jpeg_destroy_compress(&out);
    std::free(written);
    return sound;
}

// Past this much memory for the chains' coefficients the file is decoded
// whole, which holds one set of them.
constexpr std::size_t kMostCoefficientBytes = std::size_t(512) << 20;

} // namespace

Banded decode_progressive_in_bands(const std::uint8_t* data, std::size_t size, std::size_t threads,
                                   const std::function<bool(const Band&)>& decode)
{
    const auto progression = read_progression(data, size);
    // A grey image is one chain: nothing to run side by side.
    if (!progression || progression->components < 2 || threads < 2)
        return Banded::declined;
    const unsigned components = progression->components;
    // The first component's chain, and the others'.
    Chain chains[2];
    std::vector<bool> own[2] = {std::vector<bool>(components, false), std::vector<bool>(components, true)};
    own[0][0] = true;
    own[1][0] = false;
    try {
        for (int k = 0; k < 2; ++k)
            write_chain(data, *progression, own[k], chains[k].stream);
    } catch (...) {
        return Banded::declined;
    }
    // The frame's size, read before the coefficients' memory is taken.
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
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
            jpeg_destroy_decompress(&info);
            return Banded::declined;
        }
        jpeg_calc_output_dimensions(&info);
        std::size_t blocks = 0;
        for (int c = 0; c < info.num_components; ++c)
            blocks += std::size_t(info.comp_info[c].width_in_blocks + 4) * (info.comp_info[c].height_in_blocks + 4);
        jpeg_destroy_decompress(&info);
        if (2 * blocks * sizeof(JBLOCK) > kMostCoefficientBytes)
            return Banded::declined;
    }
    std::atomic<bool> chain_sound = true;
    {
        std::jthread other;
        try {
            other = std::jthread([&] {
                if (!decode_chain(chains[1], own[1]))
                    chain_sound = false;
            });
        } catch (...) {
            if (!decode_chain(chains[1], own[1]))
                chain_sound = false;
        }
        if (!decode_chain(chains[0], own[0]))
            chain_sound = false;
    }
    // Colour bands are written with the marker that says YCbCr.
    if (!chain_sound || chains[0].info.jpeg_color_space != JCS_YCbCr)
        return Banded::declined;

    jpeg_decompress_struct& model = chains[0].info;
    std::vector<const Chain*> of(components, &chains[1]);
    of[0] = &chains[0];
    const std::size_t vmax = std::size_t(model.max_v_samp_factor);
    const std::size_t mcu_h = 8 * vmax, height = model.image_height;
    const std::size_t mcu_rows = (height + mcu_h - 1) / mcu_h;
    bool context = false;
    for (unsigned c = 0; c < components; ++c)
        context = context || std::size_t(model.comp_info[c].v_samp_factor) < vmax;
    const std::size_t workers = threads + 1;
    const std::size_t most = std::min(2 * workers, mcu_rows / (context ? 16 : 8));
    const std::size_t count = most >= workers ? most / workers * workers : most;
    if (count < 2)
        return Banded::declined;
    enum class Step { decoding, failed };
    std::atomic<Step> step = Step::decoding;
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        for (std::size_t b; step == Step::decoding && (b = next.fetch_add(1)) < count;) {
            // Band b gives rows of MCUs [r0, r1) and reads [s, e), with its context.
            const std::size_t r0 = mcu_rows * b / count, r1 = mcu_rows * (b + 1) / count;
            const std::size_t s = r0 > 0 && context ? r0 - 1 : r0, e = r1 < mcu_rows && context ? r1 + 1 : r1;
            Band band;
            band.height = e == mcu_rows ? height - s * mcu_h : (e - s) * mcu_h;
            band.first = r0 * mcu_h;
            band.rows = std::min(r1 * mcu_h, height) - band.first;
            band.skip = (r0 - s) * mcu_h;
            try {
                if (!write_band(model, of, s, band.height, band.stream) || !decode(band))
                    step = Step::failed;
            } catch (...) {
                step = Step::failed; // short of memory: the whole-file decode has its say
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < workers; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (...) {
                break; // the others take its share
            }
        }
        work();
    }
    return step == Step::decoding ? Banded::done : Banded::failed;
}

} // namespace kl::jpeg
