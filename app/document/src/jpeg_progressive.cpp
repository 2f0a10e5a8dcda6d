// A progressive JPEG's scans are read in order, each refining the last, and
// the JPEG library decodes them on one thread. But each AC scan holds one
// component, and the scans of one component never read another's: so the
// file is split into chains of scans (the first component's, the others'),
// each a JPEG of its own with every table and every DC scan, decoded to
// coefficients on a thread of its own. Each component's coefficients then
// come whole from its own chain, which alone keeps them (another chain's DC
// scans write that component's blocks into a few rows used over and over).
// Bands of rows of blocks are written from them as baseline JPEGs (the same
// coefficients and quantisation tables) and decoded as the baseline bands
// are: the same transform, upsampling and colour conversion, so the pixels
// are the whole file's, bit for bit. That holds only where the library would
// not smooth the blocks, which it does where coefficients stay incomplete: a
// file whose every coefficient is not brought to its last bit is declined.
// A band starts as soon as the chains' last scans have passed its rows, so
// most bands are done while the longest chain still decodes; a grey image
// is one chain, whose transform and output are then taken off its thread.
#include "jpeg_bands.h"

#include "tracer/fresh_pages.h"

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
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

// What a band's baseline JPEG takes from the frame: its layout and each
// component's quantisation table as the decode holds it.
struct Frame {
    JDIMENSION width = 0, height = 0;
    int components = 0, vmax = 1;
    std::array<int, MAX_COMPONENTS> id{}, h{}, v{};
    std::array<JDIMENSION, MAX_COMPONENTS> across{};
    std::array<std::array<UINT16, DCTSIZE2>, MAX_COMPONENTS> quant{};
};

// What a chain's rows say while it decodes: how many rows of MCUs are final.
constexpr std::size_t kUnsound = ~std::size_t(0);

// A component's coefficients as a chain's decode holds them, in place of the
// library's own arrays: its own components' whole, their pages taken in on
// several threads before the decode starts; every other component's (whose
// DC scans it reads, and whose coefficients it never keeps) one step of rows
// written over and over.
struct Coefficients {
    tracer::FreshVector<JCOEF> blocks;
    std::vector<JBLOCKROW> rows; // every row, or one step of them
    JDIMENSION across = 0, high = 0, step = 0;
    bool whole = false;
};

// One chain's decode: its JPEG, the library's decode of it, and its own
// components' rows of blocks, handed over as they become final: once the
// chain's last scan is under way, each of its components' every other scan
// is done, and the rows that scan has passed will not change again.
struct Chain {
    std::vector<std::uint8_t> stream;
    std::vector<bool> own; // by component
    int scans = 0;         // in its stream
    std::size_t threads = 1; // to take the coefficients' pages in
    jpeg_decompress_struct info{};
    jpeg_progress_mgr progress{};
    Reports reports{};
    bool created = false;
    JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
    std::array<Coefficients, MAX_COMPONENTS> coefficients;
    std::size_t requested = 0; // arrays the library asked for
    Frame frame;               // taken before the first row is handed over
    bool framed = false;
    std::atomic<std::size_t> final_rows = 0; // rows of MCUs, or kUnsound

    ~Chain()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// The colour space a file of `components` components is taken in here.
J_COLOR_SPACE colour_space(std::size_t components) { return components == 1 ? JCS_GRAYSCALE : JCS_YCbCr; }

[[noreturn]] void fail(j_common_ptr info, int code)
{
    info->err->msg_code = code;
    (*info->err->error_exit)(info);
    std::abort(); // error_exit does not return
}

// The library asks for each component's coefficients in turn; any other
// request, or one of another size, is not one this knows.
jvirt_barray_ptr on_request(j_common_ptr common, int, boolean, JDIMENSION across, JDIMENSION high, JDIMENSION most)
{
    Chain& chain = *static_cast<Chain*>(common->client_data);
    const std::size_t c = chain.requested++;
    if (c >= chain.own.size())
        fail(common, JERR_BAD_VIRTUAL_ACCESS);
    const jpeg_component_info& comp = chain.info.comp_info[c];
    const JDIMENSION h = JDIMENSION(comp.h_samp_factor), v = JDIMENSION(comp.v_samp_factor);
    if (across != (comp.width_in_blocks + h - 1) / h * h || high != (comp.height_in_blocks + v - 1) / v * v ||
        most < v)
        fail(common, JERR_BAD_VIRTUAL_ACCESS);
    Coefficients& k = chain.coefficients[c];
    k.across = across;
    k.high = high;
    k.step = most;
    k.whole = chain.own[c];
    const std::size_t rows = k.whole ? high : most;
    try {
        tracer::resize_fresh(k.blocks, std::size_t(across) * rows * DCTSIZE2, k.whole ? chain.threads : 1);
        k.rows.resize(rows);
    } catch (...) {
        fail(common, JERR_OUT_OF_MEMORY);
    }
    for (std::size_t r = 0; r < rows; ++r)
        k.rows[r] = reinterpret_cast<JBLOCKROW>(k.blocks.data() + r * across * DCTSIZE2);
    return reinterpret_cast<jvirt_barray_ptr>(&k);
}

JBLOCKARRAY on_access(j_common_ptr common, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean writable)
{
    Chain& chain = *static_cast<Chain*>(common->client_data);
    for (std::size_t c = 0; c < chain.requested; ++c) {
        Coefficients& k = chain.coefficients[c];
        if (array != reinterpret_cast<jvirt_barray_ptr>(&k))
            continue;
        if (count > k.step || first + count > k.high)
            fail(common, JERR_BAD_VIRTUAL_ACCESS);
        return k.whole ? k.rows.data() + first : k.rows.data();
    }
    return chain.access(common, array, first, count, writable);
}

// Hands over the rows of MCUs before `upto`, all of them final.
void hand_over(Chain& chain, std::size_t upto)
{
    jpeg_decompress_struct& info = chain.info;
    if (chain.requested != std::size_t(info.num_components))
        return; // not the arrays as known here: nothing is handed over
    if (!chain.framed) {
        Frame& f = chain.frame;
        f.width = info.image_width;
        f.height = info.image_height;
        f.components = info.num_components;
        f.vmax = info.max_v_samp_factor;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& comp = info.comp_info[c];
            if (!comp.quant_table)
                return;
            f.id[std::size_t(c)] = comp.component_id;
            f.h[std::size_t(c)] = comp.h_samp_factor;
            f.v[std::size_t(c)] = comp.v_samp_factor;
            f.across[std::size_t(c)] = comp.width_in_blocks;
            std::copy_n(comp.quant_table->quantval, DCTSIZE2, f.quant[std::size_t(c)].begin());
        }
        chain.framed = true;
    }
    chain.final_rows.store(std::min<std::size_t>(upto, info.total_iMCU_rows), std::memory_order_release);
    chain.final_rows.notify_all();
}

// Between the library's steps of input: the rows the last scan has passed.
void on_progress(j_common_ptr common)
{
    Chain& chain = *static_cast<Chain*>(common->client_data);
    if (chain.info.input_scan_number == chain.scans && chain.info.input_iMCU_row > chain.final_rows.load())
        hand_over(chain, chain.info.input_iMCU_row);
}

// Decodes the chain to coefficients, handing its rows over as they become
// final; false on any error or warning, or where a coefficient of its own
// components is not brought to its last bit.
bool decode_chain(Chain& chain)
{
    chain.info.err = reporting_to(chain.reports);
    if (setjmp(chain.reports.jump))
        return false;
    jpeg_create_decompress(&chain.info);
    chain.created = true;
    chain.info.client_data = &chain;
    chain.info.mem->request_virt_barray = on_request;
    chain.access = chain.info.mem->access_virt_barray;
    chain.info.mem->access_virt_barray = on_access;
    chain.progress.progress_monitor = on_progress;
    chain.info.progress = &chain.progress;
    jpeg_mem_src(&chain.info, chain.stream.data(), static_cast<unsigned long>(chain.stream.size()));
    if (jpeg_read_header(&chain.info, TRUE) != JPEG_HEADER_OK || !chain.info.progressive_mode ||
        chain.info.num_components != int(chain.own.size()) || chain.info.jpeg_color_space != colour_space(chain.own.size()))
        return false;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&chain.info);
    if (!arrays || chain.reports.warned || !chain.info.coef_bits || chain.requested != chain.own.size())
        return false;
    for (std::size_t c = 0; c < chain.own.size(); ++c) {
        if (arrays[c] != reinterpret_cast<jvirt_barray_ptr>(&chain.coefficients[c]))
            return false;
        if (chain.own[c])
            for (int k = 0; k < DCTSIZE2; ++k)
                if (chain.info.coef_bits[c][k] != 0)
                    return false;
    }
    hand_over(chain, chain.info.total_iMCU_rows);
    return !chain.reports.warned && chain.framed &&
           chain.final_rows.load(std::memory_order_relaxed) == chain.info.total_iMCU_rows;
}

// A baseline JPEG of `height` rows of pixels from the image's rows of MCUs
// from `top`, each component's blocks from the chain that decoded it.
bool write_band(const Frame& frame, const std::vector<const Chain*>& of, std::size_t top, std::size_t height,
                std::vector<std::uint8_t>& stream)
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
    out.image_width = frame.width;
    out.image_height = JDIMENSION(height);
    out.input_components = frame.components;
    out.in_color_space = colour_space(std::size_t(frame.components));
    jpeg_set_defaults(&out);
    jpeg_set_colorspace(&out, out.in_color_space);
    out.optimize_coding = FALSE;
    std::array<jvirt_barray_ptr, MAX_COMPONENTS> arrays{};
    std::array<JDIMENSION, MAX_COMPONENTS> rows{};
    for (std::size_t c = 0; c < std::size_t(frame.components); ++c) {
        jpeg_component_info& comp = out.comp_info[c];
        comp.component_id = frame.id[c];
        comp.h_samp_factor = frame.h[c];
        comp.v_samp_factor = frame.v[c];
        comp.quant_tbl_no = int(c);
        JQUANT_TBL*& table = out.quant_tbl_ptrs[c];
        if (!table)
            table = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&out));
        std::copy(frame.quant[c].begin(), frame.quant[c].end(), table->quantval);
        table->sent_table = FALSE;
        const JDIMENSION v = JDIMENSION(frame.v[c]), h = JDIMENSION(frame.h[c]);
        const std::size_t per_block = std::size_t(frame.vmax) * DCTSIZE;
        const JDIMENSION blocks_high = JDIMENSION((height * v + per_block - 1) / per_block);
        rows[c] = (blocks_high + v - 1) / v * v;
        arrays[c] = (*out.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&out), JPOOL_IMAGE, FALSE,
                                                    (frame.across[c] + h - 1) / h * h, rows[c], v);
    }
    jpeg_write_coefficients(&out, arrays.data());
    for (std::size_t c = 0; c < std::size_t(frame.components); ++c) {
        const JDIMENSION v = JDIMENSION(frame.v[c]);
        const std::vector<JBLOCKROW>& from = of[c]->coefficients[c].rows;
        const std::size_t first = top * v;
        if (first + rows[c] > from.size())
            std::longjmp(reports.jump, 1);
        for (JDIMENSION r = 0; r < rows[c]; r += v) {
            JBLOCKARRAY to = (*out.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&out), arrays[c], r, v, TRUE);
            for (JDIMENSION j = 0; j < v; ++j)
                std::memcpy(to[j], from[first + r + j], frame.across[c] * sizeof(JBLOCK));
        }
    }
    jpeg_finish_compress(&out);
    const bool sound = !reports.warned;
    stream.assign(written, written + size);
    jpeg_destroy_compress(&out);
    std::free(written);
    return sound;
}

// Past this much memory for the coefficients (which the chains hold once
// between them, as the whole-file decode does, beside a few rows of blocks)
// the file is decoded whole.
constexpr std::size_t kMostCoefficientBytes = std::size_t(512) << 20;

} // namespace

Banded decode_progressive_in_bands(const std::uint8_t* data, std::size_t size, std::size_t threads,
                                   const std::function<bool(const Band&)>& decode)
{
    const auto progression = read_progression(data, size);
    if (!progression || threads < 2)
        return Banded::declined;
    const unsigned components = progression->components;
    // The first component's chain, and the others'. A grey image is one
    // chain: its bands still start as its last scan passes their rows.
    Chain chains[2];
    const std::span<Chain> used(chains, components > 1 ? 2 : 1);
    for (std::size_t k = 0; k < used.size(); ++k) {
        chains[k].threads = std::max<std::size_t>(1, threads / used.size());
        chains[k].own.assign(components, k == 1);
        chains[k].own[0] = k == 0;
        for (const Scan& s : progression->scans)
            chains[k].scans += s.dc || chains[k].own[s.component] ? 1 : 0;
    }
    // The frame's size, read before the coefficients' memory is taken.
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
        // Colour bands are written with the marker that says YCbCr; a grey
        // image's blocks are its rows of MCUs, as the baseline bands take them.
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.jpeg_color_space != colour_space(components) ||
            info.num_components != int(components) || (components == 1 && info.max_v_samp_factor != 1) ||
            (components == 1 && info.max_h_samp_factor != 1)) {
            jpeg_destroy_decompress(&info);
            return Banded::declined;
        }
        std::size_t blocks = 0;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& comp = info.comp_info[c];
            blocks += std::size_t(comp.width_in_blocks + 4) * (comp.height_in_blocks + 4);
            context = context || comp.v_samp_factor < info.max_v_samp_factor;
        }
        mcu_rows = info.total_iMCU_rows;
        mcu_h = std::size_t(DCTSIZE) * std::size_t(info.max_v_samp_factor);
        height = info.image_height;
        jpeg_destroy_decompress(&info);
        if (blocks * sizeof(JBLOCK) > kMostCoefficientBytes)
            return Banded::declined;
    }
    // As many bands as workers, or twice as many, as the baseline bands are
    // cut; they start as the chains' rows become final.
    const std::size_t workers = threads + 1;
    const std::size_t most = std::min(2 * workers, mcu_rows / (context ? 16 : 8));
    const std::size_t count = most >= workers ? most / workers * workers : most;
    if (count < 2)
        return Banded::declined;
    std::vector<const Chain*> of(components, &used.back());
    of[0] = &chains[0];
    enum class Step { decoding, failed };
    std::atomic<Step> step = Step::decoding;
    std::atomic<std::size_t> next = 0;
    // Whether both chains have made rows [0, rows) final; false where either failed.
    const auto wait_for = [&](std::size_t rows) {
        for (Chain& chain : used) {
            std::size_t got = chain.final_rows.load(std::memory_order_acquire);
            for (; got < rows; got = chain.final_rows.load(std::memory_order_acquire))
                chain.final_rows.wait(got, std::memory_order_acquire);
            if (got == kUnsound)
                return false;
        }
        return true;
    };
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
            if (!wait_for(e)) {
                step = Step::failed;
                break;
            }
            try {
                if (!write_band(chains[0].frame, of, s, band.height, band.stream) || !decode(band))
                    step = Step::failed;
            } catch (...) {
                step = Step::failed; // short of memory: the whole-file decode has its say
            }
        }
    };
    const auto run_chain = [&](Chain& chain) {
        bool sound = false;
        try {
            write_chain(data, *progression, chain.own, chain.stream);
            sound = decode_chain(chain);
        } catch (...) {
            sound = false;
        }
        if (!sound) {
            chain.final_rows.store(kUnsound, std::memory_order_release);
            chain.final_rows.notify_all();
        }
        work();
    };
    {
        std::vector<std::jthread> helpers;
        if (used.size() > 1) {
            try {
                helpers.emplace_back([&] { run_chain(chains[1]); });
            } catch (...) {
                return Banded::declined; // the chains only run side by side
            }
        }
        for (std::size_t t = used.size(); t < workers; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (...) {
                break; // the others take its share
            }
        }
        run_chain(chains[0]);
    }
    const bool sound = std::ranges::all_of(used, [](const Chain& c) { return c.final_rows.load() != kUnsound; });
    if (!sound && next.load() == 0)
        return Banded::declined;
    return step == Step::decoding && sound ? Banded::done : Banded::failed;
}

} // namespace kl::jpeg
