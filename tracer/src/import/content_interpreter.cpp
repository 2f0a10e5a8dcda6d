/*
 * Runs the operators of a page's content streams and turns what they paint into artwork objects in
 * px, with the clips, colours and opacity in force. Streams are read directly, by qpdf's parser or
 * from a recorded tape; operands collect until an operator comes, then handle() runs it and clears
 * them. Paths gather in device space until a painting operator makes them an object. Forms, Type 3
 * glyphs and soft mask groups re-enter parse() through run_form(); tiling patterns get an
 * Interpreter of their own. An operator that can't be carried out is counted and skipped; a
 * breached limit sets error_ and ends the run.
 */
#include "content_interpreter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <set>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "colour_space.h"
#include "image_decode.h"
#include "mesh_shading.h"
#include "pdf_function.h"
#include "shading.h"
#include "text_outline.h"
#include "stream_data.h"
#include "tracer/block_pool.h"
#include "tracer/import/artwork_scene.h"

namespace tracer::import {

namespace {

// Content made of numbers, names, strings, arrays of them and operators (what
// paths, colours and text are written with) is read here directly: the general
// parser costs most of an import of a large drawing. Anything else (dictionaries,
// inline images, names with escapes, malformed tokens) gives false, and the
// general parser reads the whole stream.
constexpr bool is_content_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
// These characters end a word without white space before them, so "[3 2]0 d" reads as an array,
// the number 0 and the operator d.
constexpr bool is_content_delimiter(char c)
{
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%': return true;
    default: return false;
    }
}

// Characters that end a word, looked up once per character of a large stream.
constexpr std::array<bool, 256> kEndsWord = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = is_content_space(static_cast<char>(c)) || is_content_delimiter(static_cast<char>(c));
    return table;
}();
// The cast matters: a plain char may be signed, and a byte from 0x80 up would then index before
// the start of the table.
bool ends_word(char c) { return kEndsWord[static_cast<unsigned char>(c)]; }

// Read twice: first only to learn whether it can be (nothing is made; only the
// operators are shown to `deliver`), then to hand each object to `deliver` as it
// is made, so a large stream is never held as objects all at once. Numbers and operators outside arrays, nearly all of a
// drawing, reach `deliver` as plain values (`number`, `op`), not as objects.
template <bool kBuild, class Deliver>
bool scan_simple_content(std::string_view data, Deliver&& deliver)
{
    // Only the building pass fills this; the checking pass makes no objects and follows the
    // nesting through open_arrays alone.
    std::vector<std::vector<QPDFObjectHandle>> arrays; // open arrays, innermost last
    std::size_t open_arrays = 0;
    // Makes the object only when building: `make` is not called otherwise.
    auto emit = [&](auto make) {
        if constexpr (kBuild) {
            if (arrays.empty())
                deliver.object(make());
            else
                arrays.back().push_back(make());
        }
    };
    // Like emit, but a number outside arrays goes on as a double and `make` isn't called. Inside
    // an array an object has to be made, as the array's items are handles.
    auto emit_number = [&](double value, auto make) {
        if constexpr (kBuild) {
            if (arrays.empty())
                deliver.number(value);
            else
                arrays.back().push_back(make());
        }
    };
    std::size_t i = 0;
    const std::size_t n = data.size();
    // Each branch below either moves i forward or returns; a new branch has to do the same or the
    // loop won't end.
    while (i < n) {
        const char c = data[i];
        if (is_content_space(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && data[i] != '\n' && data[i] != '\r')
                ++i;
        } else if (c == '[') {
            ++open_arrays;
            if constexpr (kBuild)
                arrays.emplace_back();
            ++i;
        } else if (c == ']') {
            // A closing bracket with nothing open is malformed, and arrays.back() below relies on
            // this test having passed.
            if (open_arrays == 0)
                return false;
            --open_arrays;
            if constexpr (kBuild) {
                // The finished array leaves the stack before it is emitted, so that emit sees its
                // surroundings. In "[[1] 2]" the inner array then goes into the outer one's items,
                // and the outer one, with the stack empty, goes to `deliver`.
                std::vector<QPDFObjectHandle> items = std::move(arrays.back());
                arrays.pop_back();
                emit([&] { return QPDFObjectHandle::newArray(items); });
            }
            ++i;
        } else if (c == '(') {
            std::string bytes;
            // Parentheses that balance belong to the string: "(a(b)c)" gives a(b)c, the depth
            // running 1, 2, 1, 0. The break leaves i on the closing parenthesis, so i at the end
            // of the data means that the string was not closed.
            int depth = 1;
            for (++i; i < n; ++i) {
                char d = data[i];
                if (d == '\\') {
                    if (++i >= n)
                        return false;
                    d = data[i];
                    switch (d) {
                    case 'n': bytes.push_back('\n'); break;
                    case 'r': bytes.push_back('\r'); break;
                    case 't': bytes.push_back('\t'); break;
                    case 'b': bytes.push_back('\b'); break;
                    case 'f': bytes.push_back('\f'); break;
                    // A backslash before an end of line joins the two lines: neither is kept, and
                    // CR LF counts as one end of line.
                    case '\r':
                        if (i + 1 < n && data[i + 1] == '\n')
                            ++i;
                        break;
                    case '\n': break;
                    default:
                        if (d >= '0' && d <= '7') {
                            // One to three octal digits make a byte: \101 runs 1, 8, 65 and gives
                            // "A". Above 255 the low eight bits stay, so \501, which is 321, gives
                            // 65 as well.
                            int v = d - '0';
                            for (int k = 0; k < 2 && i + 1 < n && data[i + 1] >= '0' && data[i + 1] <= '7'; ++k)
                                v = v * 8 + (data[++i] - '0');
                            bytes.push_back(static_cast<char>(v & 0xFF));
                        } else {
                            bytes.push_back(d);
                        }
                    }
                    continue;
                }
                if (d == '(')
                    ++depth;
                else if (d == ')' && --depth == 0)
                    break;
                else if (d == '\r') { // an end of line in a string reads as a line feed
                    if (i + 1 < n && data[i + 1] == '\n')
                        ++i;
                    d = '\n';
                }
                bytes.push_back(d);
            }
            if (i >= n)
                return false;
            ++i;
            emit([&] { return QPDFObjectHandle::newString(bytes); });
        } else if (c == '<') {
            if (i + 1 < n && data[i + 1] == '<')
                return false; // a dictionary
            std::string bytes;
            // The first digit of a pair while it waits for the second, -1 when none waits. White
            // space between digits is skipped, and an odd last digit is taken as followed by 0:
            // "<48 6>" gives the bytes 48 and 60 in hexadecimal.
            int half = -1;
            for (++i; i < n && data[i] != '>'; ++i) {
                const char d = data[i];
                if (is_content_space(d))
                    continue;
                int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                if (v < 0)
                    return false;
                if (half < 0)
                    half = v;
                else {
                    bytes.push_back(static_cast<char>(half * 16 + v));
                    half = -1;
                }
            }
            if (i >= n)
                return false;
            if (half >= 0)
                bytes.push_back(static_cast<char>(half * 16));
            ++i;
            emit([&] { return QPDFObjectHandle::newString(bytes); });
        } else if (c == '/') {
            std::size_t end = i + 1;
            while (end < n && !ends_word(data[end]))
                ++end;
            // The slash stays part of the name, as qpdf keeps names with it. An escape such as
            // "#20" would have to be decoded first, which is left to the general parser.
            const std::string_view name = data.substr(i, end - i);
            if (name.find('#') != std::string_view::npos)
                return false;
            emit([&] { return QPDFObjectHandle::newName(std::string(name)); });
            i = end;
        } else if (is_content_delimiter(c)) {
            return false; // braces, a stray '>' or ')'
        } else {
            std::size_t end = i;
            while (end < n && !ends_word(data[end]))
                ++end;
            const std::string_view word = data.substr(i, end - i);
            i = end;
            const char first = word[0];
            // A word that starts like a number must be one to its end: "1e5" or "12ab" gives up on
            // this reader and sends the whole stream to the general parser. "-.5" and "4." pass,
            // while "-" and "." fail for want of a digit.
            if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
                std::size_t digits = 0, points = 0;
                for (std::size_t k = 0; k < word.size(); ++k) {
                    const char d = word[k];
                    if (d >= '0' && d <= '9')
                        ++digits;
                    else if (d == '.')
                        ++points;
                    else if (!(k == 0 && (d == '-' || d == '+')))
                        return false;
                }
                if (digits == 0 || points > 1)
                    return false;
                const bool real = points == 1;
                // Checking only: a word of digits this short always reads, so it
                // is not read twice.
                if constexpr (!kBuild) {
                    // An integer of 18 digits is below 9223372036854775807 and so fits 64 bits,
                    // and a real of at most 300 characters can't leave the range of a double.
                    // Longer words are read for real even here, because a failure has to show up
                    // before the first operator is run.
                    if (real ? word.size() <= 300 : digits <= 18)
                        continue;
                }
                if (real && digits <= 15) {
                    // Up to 15 digits the digits and the power of ten are exact
                    // doubles, so one division rounds correctly: the same value the
                    // general reading gives, without its cost.
                    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
                    // For "-0.25" the mantissa gathers to 25 with two decimals, 25 / 100 gives
                    // 0.25, and the sign is put on last. With 15 digits at most the mantissa stays
                    // below 2^53, where a double holds integers exactly, and decimals stays within
                    // the table.
                    std::uint64_t mantissa = 0;
                    std::size_t decimals = 0;
                    bool after_point = false;
                    for (const char d : word) {
                        if (d == '.')
                            after_point = true;
                        else if (d >= '0' && d <= '9') {
                            mantissa = mantissa * 10 + static_cast<std::uint64_t>(d - '0');
                            decimals += after_point ? 1 : 0;
                        }
                    }
                    const double magnitude = static_cast<double>(mantissa) / kPowers[decimals];
                    const double value = first == '-' ? -magnitude : magnitude;
                    emit_number(value, [&] { return QPDFObjectHandle::newReal(std::string(word)); });
                } else if (real) {
                    // Correctly rounded, as the general parser's reading is.
                    double value = 0;
                    // from_chars takes a leading minus but not a plus, so a plus is stepped over
                    // by hand.
                    const char* from = word.data() + (first == '+' ? 1 : 0);
                    const auto [p, ec] = std::from_chars(from, word.data() + word.size(), value);
                    if (ec != std::errc() || p != word.data() + word.size())
                        return false;
                    emit_number(value, [&] { return QPDFObjectHandle::newReal(std::string(word)); });
                } else {
                    long long v = 0;
                    const char* from = word.data() + (first == '+' ? 1 : 0);
                    const auto [p, ec] = std::from_chars(from, word.data() + word.size(), v);
                    // 9223372036854775808, one past the largest 64-bit value, comes here and is
                    // read again as a double. Inside an array it becomes a real object whose text
                    // has ".0" added, so that it doesn't read as an integer again.
                    if (ec == std::errc::result_out_of_range && p == word.data() + word.size()) {
                        // Beyond 64 bits an integer is read as a real, as PDF readers do.
                        double value = 0;
                        const auto [q, real_ec] = std::from_chars(from, word.data() + word.size(), value);
                        if (real_ec != std::errc() || q != word.data() + word.size())
                            return false;
                        emit_number(value, [&] { return QPDFObjectHandle::newReal(std::string(from, word.data() + word.size()) + ".0"); });
                        continue;
                    }
                    if (ec != std::errc() || p != word.data() + word.size())
                        return false;
                    emit_number(static_cast<double>(v), [&] { return QPDFObjectHandle::newInteger(v); });
                }
            } else if (word == "true" || word == "false") {
                emit([&] { return QPDFObjectHandle::newBool(word == "true"); });
            } else if (word == "null") {
                emit([&] { return QPDFObjectHandle::newNull(); });
            } else {
                // Operators inside arrays are refused, as are the three words of an inline image,
                // whose raw bytes can't be split into words here.
                if (open_arrays > 0 || word == "BI" || word == "ID" || word == "EI")
                    return false; // an operator inside an array, or an inline image
                // Both passes come here: the checking one lets `deliver` count the painting
                // operators, the building one runs them. The word is a view into the stream's data
                // and holds only as long as that data does.
                deliver.op(word);
            }
        }
    }
    // An array still open at the end makes the stream malformed. The checking pass finds this out
    // before anything is painted.
    return open_arrays == 0;
}

// The general parser refuses an integer beyond 64 bits; PDF readers take it as a
// real. Such integers get a decimal point (strings, comments and inline image
// data are left as they are); false when there are none.
bool widen_long_integers(std::string_view data, std::string& out)
{
    // The positions are collected first and the text is copied afterwards, so a stream with
    // nothing to widen is not copied at all.
    std::vector<std::size_t> ends; // where ".0" goes
    std::size_t i = 0;
    const std::size_t n = data.size();
    while (i < n) {
        const char c = data[i];
        if (is_content_space(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && data[i] != '\n' && data[i] != '\r')
                ++i;
        } else if (c == '(') {
            // The loop begins on the opening parenthesis itself, which takes the depth from 0 to
            // 1. A backslash skips the character after it, so an escaped parenthesis isn't
            // counted.
            int depth = 0;
            for (; i < n; ++i) {
                if (data[i] == '\\')
                    ++i;
                else if (data[i] == '(')
                    ++depth;
                else if (data[i] == ')' && --depth == 0)
                    break;
            }
            ++i;
        } else if (c == '<' && !(i + 1 < n && data[i + 1] == '<')) {
            while (i < n && data[i] != '>')
                ++i;
            ++i;
        } else if (is_content_delimiter(c)) {
            ++i;
        } else {
            std::size_t end = i;
            while (end < n && !ends_word(data[end]))
                ++end;
            const std::string_view word = data.substr(i, end - i);
            i = end;
            // The image's bytes may hold anything, digits included, so they are stepped over as a
            // whole; changing them would damage the picture. "EI" counts only with white space
            // before it and the end of a word after it. If none is found, reading goes on right
            // after "ID".
            if (word == "ID") {
                // Inline image data runs to white space, "EI" and white space or the end.
                for (std::size_t k = i + 1; k + 2 <= n; ++k)
                    if (is_content_space(data[k - 1]) && data.compare(k, 2, "EI") == 0 &&
                        (k + 2 == n || ends_word(data[k + 2]))) {
                        i = k + 2;
                        break;
                    }
                continue;
            }
            const std::size_t sign = word[0] == '-' || word[0] == '+' ? 1 : 0;
            // The largest 64-bit integer, 9223372036854775807, has 19 digits, so a shorter word
            // can't overflow. The digit test leaves out reals and operators.
            if (word.size() - sign < 19 ||
                !std::all_of(word.begin() + static_cast<std::ptrdiff_t>(sign), word.end(),
                             [](char d) { return d >= '0' && d <= '9'; }))
                continue;
            long long v = 0;
            // Not every 19-digit number is too large, so the word is really read:
            // 9223372036854775807 stays as it is, 9223372036854775808 gets its ".0".
            if (std::from_chars(word.data() + sign, word.data() + word.size(), v).ec == std::errc::result_out_of_range)
                ends.push_back(end);
        }
    }
    if (ends.empty())
        return false;
    out.clear();
    // Room for the text and two more characters per number, so the appends below don't have to
    // move the buffer. "9223372036854775808 0 m" comes out as "9223372036854775808.0 0 m".
    out.reserve(data.size() + 2 * ends.size());
    std::size_t from = 0;
    for (std::size_t end : ends) {
        out.append(data.substr(from, end - from));
        out += ".0";
        from = end;
    }
    out.append(data.substr(from));
    return true;
}
// A list of many objects is touched page by page as it fills; in large pages
// that is a few hundred faults instead of tens of thousands. Only advice: where
// large pages are not to be had, nothing changes.
void advise_large_pages(void* data, std::size_t bytes)
{
#ifdef __linux__
    // A large page here is 2 MiB, and the advice covers whole ones inside the buffer: the start is
    // rounded up and the end down. A buffer of 6 MiB that starts at 5 MiB is advised from 6 to 10
    // MiB; one with no whole large page inside gives end <= begin and is left alone.
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

using Clock = std::chrono::steady_clock;

// What q saves and Q brings back, copied whole; run_form() and soft_mask_of() keep copies of it
// too. State that must return with Q belongs here. The path being built and the text matrices
// don't: they are members of Interpreter.
struct GraphicsState {
    Affine ctm{1, 0, 0, 1, 0, 0};
    ColourSpacePtr fill_space = device_gray();
    ColourSpacePtr stroke_space = device_gray();
    std::vector<double> fill{0};
    std::vector<double> stroke{0};
    QPDFObjectHandle fill_pattern;
    QPDFObjectHandle stroke_pattern;
    double line_width = 1.0;
    std::uint8_t line_cap = 0;
    std::uint8_t line_join = 0;
    double miter_limit = 10.0;
    // Set when the dash array has entries, even if their lengths turn out unusable and `dash`
    // below stays empty. It is what decides whether a cut line is reported as dashed.
    bool dashed = false;
    std::vector<double> dash; // user space; empty for a solid line
    double dash_phase = 0.0;
    double fill_alpha = 1.0;   // ca
    double stroke_alpha = 1.0; // CA
    ClipList clips; // shared with the objects painted under them
    // None means that nothing clips yet. A box whose max is below its min means that nothing can
    // show, and further intersections keep it that way.
    std::optional<BoundingBox> clip_bounds; // the intersection of every clip's box
    TextState text;
    QPDFObjectHandle type3_font; // the font of Tf when its glyphs are procedures of its own
    // An index works because clips are only added at the end while a state is in force, and Q
    // restores the list and the index together. drop_soft_mask_clip(), which takes one out, clears
    // it.
    std::optional<std::size_t> soft_mask_clip; // where in `clips` the soft mask's box is
    BlendMode blend = BlendMode::Normal;
    std::shared_ptr<const ArtworkSoftMask> soft_mask;
};

// One for each open BMC or BDC. Hidden content makes no objects; content that doesn't print is
// still imported, with its objects marked.
struct MarkedContent {
    bool hidden = false;
    bool non_printing = false;
};

// Where resources are looked up and how deep in forms the interpreter is.
struct Frame {
    // Names are looked up here alone, without falling back on the frames below. A form without
    // resources of its own gets others when run_form() pushes its frame.
    QPDFObjectHandle resources;
    std::size_t depth = 0;
    std::size_t graphics_floor = 0; // a form's Q never pops what its caller saved
    std::size_t marked_floor = 0;
    // For the page this is the page's base matrix, for a form the matrix in force as its content
    // starts. A later `cm` doesn't change it, so patterns stay put while shapes move.
    Affine pattern_base{1, 0, 0, 1, 0, 0}; // where the resources' patterns are placed
};

// W and W* only announce a clip; it takes hold when the next painting operator, `n` included, ends
// the path.
enum class PendingClip { None, NonZero, EvenOdd };

// Gives a box in every case: `b` itself when there is no `a` yet. Boxes that don't meet give a min
// above a max, which callers have to test for: x from 0 to 10 and from 20 to 30 gives min 20, max
// 10.
std::optional<BoundingBox> intersect(const std::optional<BoundingBox>& a, const BoundingBox& b)
{
    BoundingBox r = b;
    if (a) {
        r.min.x = std::max(a->min.x, b.min.x);
        r.min.y = std::max(a->min.y, b.min.y);
        r.max.x = std::min(a->max.x, b.max.x);
        r.max.y = std::min(a->max.y, b.max.y);
    }
    return r;
}

// A line in a spot colour whose name speaks of cutting ("CutContour",
// "PerfCutContour", "Thru-cut" ...) is a cut line the file brings; other spot
// strokes are artwork.
bool is_cut_spot(const ArtworkColour& colour)
{
    const auto* spot = std::get_if<ArtworkSpot>(&colour);
    if (!spot)
        return false;
    // Compared in lower case, so "CUTCONTOUR" is found too. The lambda takes unsigned char because
    // tolower() isn't defined for negative values.
    std::string lower = spot->name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("cut") != std::string::npos;
}

// Boxes that only touch overlap as well. A horizontal line has a box of no height, and a strict
// comparison would lose one that lies on the page's edge.
bool overlaps(const BoundingBox& a, const BoundingBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}

// One instance reads one page, or one cell of a tiling pattern. It keeps references to the
// document, the setup, the limits and the artwork, so these have to outlive it. qpdf calls it back
// through handleObject() and handleEOF(), and the other two readers end in the same handle().
class Interpreter final : public QPDFObjectHandle::ParserCallbacks {
public:
    Interpreter(QPDF& pdf, const PageSetup& setup, const ImportLimits& limits, ImportedArtwork& artwork)
        : pdf_(pdf), setup_(setup), limits_(limits), art_(artwork), deadline_(Clock::now() + limits.deadline),
          fonts_(setup.files ? *setup.files : posix_files_)
    {
        // The page's base matrix is the first CTM, so points are in px from the moment a path
        // operator makes them. The first frame is the page itself and isn't popped: a frames_ size
        // of 1 is how other methods know that they are outside forms.
        gs_.ctm = setup.base;
        frames_.push_back(Frame{setup.resources, 0, 0, 0, setup.base});
    }

    Result<InterpretNotes> run()
    {
        // The streams of a page run in order on one graphics state, so what one leaves set holds
        // for the next. Positions are counted anew in each stream.
        const std::vector<QPDFObjectHandle> streams = content_streams(setup_.page);
        for (std::size_t i = 0; i < streams.size(); ++i) {
            stream_index_ = static_cast<std::uint32_t>(i);
            operator_index_ = 0;
            // A recorded tape stands in for the first stream alone; the others are read as usual.
            if (i == 0 && setup_.content) {
                replay(*setup_.content);
                if (error_)
                    return fail(*error_);
                continue;
            }
            auto data = decoded(streams[i]);
            if (!data) {
                // A stream that merely can't be decoded is counted and passed over, and the rest
                // of the page is still read. decoded() sets error_ when a size limit was passed,
                // and then the page fails.
                if (error_)
                    return fail(*error_);
                ++notes_.skipped_streams;
                continue;
            }
            parse(*data);
            if (error_)
                return fail(*error_);
        }
        // Reached only when no error came up, so a failed page leaves the artwork without its font
        // notes.
        art_.font_replacements = fonts_.replacements();
        art_.warnings.insert(art_.warnings.end(), fonts_.warnings().begin(), fonts_.warnings().end());
        return notes_;
    }

    void handleObject(QPDFObjectHandle object) override
    {
        // An operand waits in operands_; an operator uses up what has gathered. The general parser
        // calls this for each object, and PlainSink for the objects it can't pass on as plain
        // numbers.
        if (error_)
            return;
        if (!object.isOperator()) {
            push_operand(std::move(object), std::nullopt);
            return;
        }
        handle_operator(object.getOperatorValue());
    }

    void handleEOF() override { clear_operands(); }

private:
    // ------------------------------------------------------------ plumbing

    void push_operand(QPDFObjectHandle object, std::optional<double> value)
    {
        // terminateParsing() leaves by an exception, so the pushes below aren't reached once the
        // limit is hit. An array counts as one operand here, whatever its length.
        if (operands_.size() >= 4096) {
            stop("this PDF has a drawing operation with too many operands to import");
            terminateParsing();
        }
        // The two lists grow, are cleared and are restored together, since number() uses one index
        // for both.
        operands_.push_back(std::move(object));
        operand_values_.push_back(value);
    }

    void clear_operands()
    {
        operands_.clear();
        operand_values_.clear();
    }

    void handle_operator(std::string_view op) { handle([&] { return execute(op); }); }

    // Counts an operation against the limits, runs it (false: it could not be
    // carried out) and moves on to the next.
    template <class Run>
    void handle(Run&& run)
    {
        // Operators inside forms, glyphs and pattern cells count as well, so a short page that
        // repeats a large form many times still meets the limit.
        if (++operator_count_ > limits_.max_operators) {
            stop("this PDF is too complex to import (it has more than " + std::to_string(limits_.max_operators) +
                 " drawing operations)");
            terminateParsing();
        }
        // The clock and the cancel flag are looked at once in 1024 operators, when the low ten
        // bits of the count are 0, which keeps the cost out of the ordinary ones.
        if ((operator_count_ & 1023u) == 0) {
            if (limits_.cancel && limits_.cancel->load(std::memory_order_relaxed)) {
                stop(std::string(kImportStopped));
                terminateParsing();
            } else if (Clock::now() > deadline_) {
                stop("importing this PDF took too long, so it was stopped");
                terminateParsing();
            }
        }
        // One operator that throws costs only itself and is counted as skipped. The
        // terminateParsing() calls stand outside this try block; a form that stops has its
        // exception caught in its own parse(), and error_ carries the stop outward.
        try {
            if (!run())
                ++notes_.skipped_operators;
        } catch (const std::exception&) {
            ++notes_.skipped_operators;
        }
        clear_operands();
        // Counted after the run, so position() gives an operator its own index while it runs.
        // Operators inside a form don't count; what they paint takes the position of the form's
        // `Do` on the page.
        if (frames_.size() == 1)
            ++operator_index_;
        if (error_)
            terminateParsing();
    }

    void stop(std::string message)
    {
        // The first reason stays. Stopping unwinds through several levels, and a later message
        // would hide what really ended the import.
        if (!error_)
            error_ = Error(std::move(message));
    }

    Result<std::string> decoded(QPDFObjectHandle stream)
    {
        auto data = decode_stream(stream, limits_.max_stream_bytes);
        if (!data) {
            // Only a stream that passed the size limit ends the import. For other failures error_
            // stays empty, and the caller decides what to skip.
            if (data.error().message == kStreamTooLarge)
                error_ = data.error();
            return data;
        }
        // The sum over the streams decoded here, and over nested pattern cells, guards against
        // many streams that are each within the limit of one. run_form() keeps decoded forms, so a
        // form painted again isn't added again.
        total_stream_bytes_ += data->size();
        if (total_stream_bytes_ > limits_.max_total_stream_bytes) {
            error_ = Error(kStreamTooLarge);
            return fail(kStreamTooLarge);
        }
        return data;
    }

    // What the plain-content reader hands over.
    struct PlainSink {
        // Passes the direct reader's output to the interpreter it refers to. A number goes in as a
        // value beside an empty handle, which is what operand_values_ is there for.
        Interpreter& in;
        void object(QPDFObjectHandle h)
        {
            if (!in.error_)
                in.handleObject(std::move(h));
        }
        void number(double v)
        {
            if (!in.error_)
                in.push_operand(QPDFObjectHandle(), v);
        }
        void op(std::string_view word)
        {
            if (!in.error_)
                in.handle_operator(word);
        }
    };
    // Counts the painting operators on the way, so the objects they make get
    // their room at once instead of the list being moved each time it grows.
    struct CheckOnly {
        // Paths painted with S, s, f, F, B and b, and with the starred f, B and b. Text, images,
        // shadings and forms aren't counted; they make the list grow when they come.
        std::size_t paints = 0;
        void object(QPDFObjectHandle) {}
        void number(double) {}
        void op(std::string_view word)
        {
            if (word.size() == 1) {
                switch (word[0]) {
                case 'S': case 's': case 'f': case 'F': case 'B': case 'b': ++paints; break;
                default: break;
                }
            } else if (word.size() == 2 && word[1] == '*' && (word[0] == 'f' || word[0] == 'B' || word[0] == 'b')) {
                ++paints;
            }
        }
    };

    void reserve_objects(std::size_t more)
    {
        std::vector<ArtworkObject>& objects = art_.objects;
        // Kept within max_objects, since push_object() and emit_path_object() refuse to go past it
        // anyway.
        const std::size_t needed = std::min(objects.size() + more, limits_.max_objects);
        // Doubling at least: a form drawn many times must not grow the list one step at a time.
        if (needed > objects.capacity()) {
            // With room for 1000 objects and 1001 needed, 2000 are reserved, limit permitting. The
            // advice for large pages follows at once, before the new objects touch the memory.
            objects.reserve(std::min(std::max(needed, objects.capacity() * 2), limits_.max_objects));
            advise_large_pages(objects.data(), objects.capacity() * sizeof(ArtworkObject));
        }
    }

    void parse(const std::string& data)
    {
        // The checking pass has to cover the whole stream before anything runs. If the direct
        // reader gave up halfway through painting, the general parser would start again at the
        // beginning and paint the first half twice.
        clear_operands();
        CheckOnly check;
        if (scan_simple_content<false>(data, check)) {
            reserve_objects(check.paints);
            try {
                scan_simple_content<true>(data, PlainSink{*this});
            } catch (...) {
                // terminateParsing() throws through the direct reader up to here. With error_ set
                // that is the planned end, and the caller tests error_; anything else is a real
                // failure and goes on up.
                if (!error_) // stopping through terminateParsing() sets the error first
                    throw;
            }
            handleEOF();
        } else {
            std::string widened;
            // The general parser wants a stream object, so the decoded text is wrapped in a new
            // one. It gets the widened copy only when there was something to widen. qpdf calls
            // handleEOF() itself on this road, while the other one does it by hand.
            QPDFObjectHandle scratch = QPDFObjectHandle::newStream(&pdf_, widen_long_integers(data, widened) ? widened : data);
            QPDFObjectHandle::parseContentStream(scratch, this);
        }
        clear_operands();
    }

    // Runs recorded operations as the parse of their text would: each number as
    // the text reads back, names and the dash array as the objects the text makes.
    void replay(const postscript::ContentTape& tape)
    {
        using postscript::ContentOp;
        // Gives what parse() would for the same content, without making text first. It is called
        // from run() alone, so it runs at page level, outside forms and glyphs.
        clear_operands();
        reserve_objects(tape.paints);
        // "/Sp<i>" by i, "/P<i>" by kPatterns + i, "/Im<i>" and "/Sh<i>" likewise.
        constexpr std::size_t kPatterns = std::size_t{1} << 31;
        // Each kind of name has a range of keys of its own, so one map serves them all. The shifts
        // by 32 and 33 need a 64-bit size_t.
        constexpr std::size_t kImages = std::size_t{1} << 32, kShadings = std::size_t{1} << 33;
        std::map<std::size_t, QPDFObjectHandle> name_cache;
        auto name = [&](std::size_t key, const std::string& text) {
            auto [it, added] = name_cache.try_emplace(key);
            if (added)
                it->second = QPDFObjectHandle::newName(text);
            return it->second;
        };
        // The numbers as a reader of the text gets them, made a block at a time:
        // one call and a loop the processor runs ahead in, not a call per number.
        std::array<double, 256> read_block;
        // The block covers the numbers from block_start up to, not including, block_end. Both
        // start at 0, so the first read fills it.
        std::size_t block_start = 0, block_end = 0;
        auto read = [&](std::size_t at) {
            // A number outside the block fills it again from that number on: with 0 to 255 held,
            // reading number 256 loads 256 to 511, or up to the end of the tape. An operation
            // whose numbers straddle two blocks simply causes a refill in its middle.
            if (at < block_start || at >= block_end) {
                block_start = at;
                block_end = std::min(tape.numbers.size(), at + read_block.size());
                // Past the end of the tape a number reads as 0 instead of running off the list.
                if (block_end <= at)
                    return 0.0;
                postscript::content_numbers_as_read(tape.numbers.data() + at, block_end - at, read_block.data());
            }
            return read_block[at - block_start];
        };
        // The array object of the last dash pattern is used again while the lengths stay equal, as
        // making one costs an object for each length.
        std::vector<double> last_dash;
        QPDFObjectHandle dash_array;
        std::size_t k = 0;
        try {
            for (const postscript::ContentTapeOp& op : tape.ops) {
                if (error_)
                    break;
                // Paths and device colours, nearly all of a drawing, run without operands
                // and with their counts of numbers known here.
                double v[6];
                // Reads the next numbers into v and moves k past them. k has to advance by exactly
                // what each operation owns, or those after it read numbers that belong to others;
                // v holds six, the most a curve takes.
                auto take = [&](std::size_t count) {
                    for (std::size_t i = 0; i < count; ++i)
                        v[i] = read(k + i);
                    k += count;
                };
                switch (op.code) {
                case ContentOp::move: {
                    take(2);
                    // The subpath's segments are on the tape: room for all of them at once.
                    std::size_t ahead = 0;
                    // Counts the lines and curves that follow directly. For a move, three lines
                    // and a fill that is 3, and move_to() reserves that many segments.
                    for (std::size_t j = static_cast<std::size_t>(&op - tape.ops.data()) + 1;
                         j < tape.ops.size() && (tape.ops[j].code == ContentOp::line || tape.ops[j].code == ContentOp::curve); ++j)
                        ++ahead;
                    segments_ahead_ = ahead;
                    handle([&] { return path_move(v[0], v[1]); });
                    // Cleared here too, because a move that fails doesn't reach the place in
                    // move_to() that clears it, and the count would go to some later subpath.
                    segments_ahead_ = 0;
                    continue;
                }
                case ContentOp::line: take(2); handle([&] { return path_line(v[0], v[1]); }); continue;
                case ContentOp::curve: take(6); handle([&] { return path_curve(v); }); continue;
                // The device colours skip execute() and with it the test for uncoloured glyphs.
                // That changes nothing here, since no Type 3 glyph is being run where a tape is
                // replayed.
                case ContentOp::gray:
                    take(1);
                    handle([&] { return set_device_values(op.stroking, device_gray(), v); });
                    continue;
                case ContentOp::rgb:
                    take(3);
                    handle([&] { return set_device_values(op.stroking, device_rgb(), v); });
                    continue;
                case ContentOp::cmyk:
                    take(4);
                    handle([&] { return set_device_values(op.stroking, device_cmyk(), v); });
                    continue;
                default: break;
                }
                // The remaining operations are run as from text: their operands are pushed first,
                // then the operator's name is handed to handle_operator().
                const std::size_t n = postscript::ContentTape::number_count(op);
                switch (op.code) {
                case ContentOp::line_cap:
                // Cap and join have their value in op.arg, so k stays where it is.
                case ContentOp::line_join: push_operand(QPDFObjectHandle(), static_cast<double>(op.arg)); break;
                case ContentOp::dash: {
                    // n counts the lengths and the phase after them: lengths 3 and 2 with phase 0
                    // make n 3, a dash of two entries, and the phase at k + 2.
                    std::vector<double> dash(n - 1);
                    for (std::size_t i = 0; i + 1 < n; ++i)
                        dash[i] = read(k + i);
                    if (!dash_array.isInitialized() || dash != last_dash) {
                        std::vector<QPDFObjectHandle> items;
                        for (double d : dash)
                            items.push_back(QPDFObjectHandle::newReal(d, 6, true));
                        dash_array = QPDFObjectHandle::newArray(items);
                        last_dash = std::move(dash);
                    }
                    push_operand(dash_array, std::nullopt);
                    push_operand(QPDFObjectHandle(), read(k + n - 1));
                    k += n;
                    break;
                }
                case ContentOp::space:
                    // "/Pattern" takes key 2^31 - 1, just below where the pattern names start; the
                    // numbered spaces use their own number as the key.
                    push_operand(op.pattern ? name(kPatterns - 1, "/Pattern") : name(op.arg, "/Sp" + std::to_string(op.arg)),
                                 std::nullopt);
                    break;
                case ContentOp::image:
                case ContentOp::shading:
                    push_operand(name((op.code == ContentOp::image ? kImages : kShadings) + op.arg,
                                      postscript::content_operand_name(op)),
                                 std::nullopt);
                    break;
                case ContentOp::colour:
                    // A pattern colour is a name alone and uses no numbers of the tape. Other
                    // colours fall through and push their components.
                    if (op.pattern) {
                        push_operand(name(kPatterns + op.arg, "/P" + std::to_string(op.arg)), std::nullopt);
                        break;
                    }
                    [[fallthrough]];
                default:
                    for (std::size_t i = 0; i < n; ++i)
                        push_operand(QPDFObjectHandle(), read(k + i));
                    k += n;
                    break;
                }
                if (error_)
                    break;
                handle_operator(postscript::content_operator_name(op));
            }
        } catch (...) {
            if (!error_) // stopping through terminateParsing() sets the error first
                throw;
        }
        // Ends as parse() does, with the operands cleared, so a stream read after the tape starts
        // without leftovers.
        handleEOF();
        clear_operands();
    }

    // Where an object comes from in the page's own streams. Inside a form it is the position that
    // run_form() noted when it entered the outermost one.
    ContentPosition position() const { return frames_.size() == 1 ? ContentPosition{stream_index_, operator_index_} : form_position_; }

    // Operand i as a finite number, from the plain value if there is one and from the object if
    // not. None for a missing operand, for another type and for infinity or NaN, so callers need
    // no test of their own.
    std::optional<double> number(std::size_t i)
    {
        if (i >= operands_.size())
            return std::nullopt;
        if (operand_values_[i]) {
            if (!std::isfinite(*operand_values_[i]))
                return std::nullopt;
            return operand_values_[i];
        }
        if (!operands_[i].isNumber())
            return std::nullopt;
        double v = operands_[i].getNumericValue();
        if (!std::isfinite(v))
            return std::nullopt;
        return v;
    }

    bool numbers(std::size_t count, double* out)
    {
        if (operands_.size() < count)
            return false;
        // Counted from the end, so surplus operands in front are ignored: "9 9 3 4 l" draws to (3,
        // 4). `out` may be partly written when this gives false.
        std::size_t first = operands_.size() - count;
        for (std::size_t i = 0; i < count; ++i) {
            auto v = number(first + i);
            if (!v)
                return false;
            out[i] = *v;
        }
        return true;
    }

    QPDFObjectHandle resource(const char* category, QPDFObjectHandle name)
    {
        if (!name.isName())
            return QPDFObjectHandle::newNull();
        // Only the innermost frame is asked. A missing category, a missing name and an operand
        // that isn't a name all give null, which callers turn away by testing the type they need.
        QPDFObjectHandle resources = frames_.back().resources;
        if (!resources.isDictionary())
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle dict = resources.getKey(category);
        if (!dict.isDictionary() || !dict.hasKey(name.getName()))
            return QPDFObjectHandle::newNull();
        return dict.getKey(name.getName());
    }

    // One hidden section hides what is nested in it, however the inner ones are marked.
    bool hidden() const { return !marked_.empty() && std::any_of(marked_.begin(), marked_.end(), [](const MarkedContent& m) { return m.hidden; }); }
    bool non_printing() const { return std::any_of(marked_.begin(), marked_.end(), [](const MarkedContent& m) { return m.non_printing; }); }

    // ------------------------------------------------------------ paths

    bool add_point_budget(std::size_t n)
    {
        // Counts since the last clear_path(), so the limit is for one path and not for the page.
        // After stop() the caller returns false, and handle() ends the run.
        path_points_ += n;
        if (path_points_ > limits_.max_path_points) {
            stop("this PDF has a path too large to import");
            return false;
        }
        return true;
    }

    void note_path_start()
    {
        // Noted only while the path is still empty, so an object's `first` is the operator that
        // began it, not the one that began its last subpath.
        if (paths_.empty())
            path_start_ = position();
    }

    void move_to(Point p)
    {
        note_path_start();
        // "1 1 m 5 5 m 9 5 l" starts at (5, 5) with one subpath. A subpath that `h` has closed is
        // kept even without segments, so the next move adds a new one.
        if (!paths_.empty() && paths_.back().segments.empty() && !closed_.back()) {
            paths_.back().start = p; // a lone moveto is replaced by the next one
        } else {
            paths_.push_back(ScenePath{{}, p});
            closed_.push_back(false);
        }
        if (segments_ahead_ > 0) {
            paths_.back().segments.reserve(segments_ahead_);
            segments_ahead_ = 0;
        }
        current_ = p;
        subpath_start_ = p;
        has_current_ = true;
    }

    bool ensure_subpath()
    {
        // A line or curve with no point to start from can't be drawn; the operator fails and is
        // counted as skipped.
        if (!has_current_)
            return false;
        // After `h` or a rectangle, drawing goes on from the current point in a new subpath: "0 0
        // m 9 0 l h 5 5 l" begins its second one at (0, 0). Adding to the closed subpath would
        // change a finished outline.
        if (paths_.empty() || closed_.back()) {
            paths_.push_back(ScenePath{{}, current_});
            closed_.push_back(false);
            subpath_start_ = current_;
        }
        return true;
    }

    // The matrix is applied as each point is made, so a `cm` in the middle of a path moves only
    // the points that come after it.
    Point device(double x, double y) const { return apply(gs_.ctm, x, y); }

    bool path_move(double x, double y)
    {
        if (!add_point_budget(1))
            return false;
        move_to(device(x, y));
        return true;
    }

    bool path_line(double x, double y)
    {
        // The order matters: without a subpath, nothing is taken from the budget.
        if (!ensure_subpath() || !add_point_budget(1))
            return false;
        current_ = device(x, y);
        paths_.back().segments.push_back(PathSegment::line(current_));
        return true;
    }

    bool path_curve(const double* v)
    {
        // A curve costs three points, its two controls and its end. Its start is the current point
        // and is already counted.
        if (!ensure_subpath() || !add_point_budget(3))
            return false;
        const Point end = device(v[4], v[5]);
        paths_.back().segments.push_back(PathSegment::cubic(device(v[0], v[1]), device(v[2], v[3]), end));
        current_ = end;
        return true;
    }

    void clear_path()
    {
        // paths_ and closed_ run side by side, one flag for each subpath, and have to be emptied
        // together. The pending clip goes as well: a W belongs to the path it was given with.
        paths_.clear();
        closed_.clear();
        has_current_ = false;
        path_points_ = 0;
        pending_clip_ = PendingClip::None;
    }

    // ------------------------------------------------------------ painting

    void paint(bool fill, bool stroke, bool even_odd, bool close_first)
    {
        // The steps keep an order. Closing comes first so that the object gets the closed outline,
        // painting comes before clipping because W limits only what follows, and clear_path()
        // comes last because the clip still reads paths_.
        if (close_first)
            close_subpath();
        drop_trailing_moveto();
        // Numbers of the file that overflow on the page (a large coordinate
        // under a large scale) make a point no drawing or cut can hold.
        if (!finite_path()) {
            stop("the drawing has a coordinate that isn't a finite number");
            clear_path();
            return;
        }
        // Hidden content paints nothing, yet its clip below still takes hold, since what follows
        // may be visible. The object may take the path over only when no clip is pending, as the
        // clip needs it too.
        if ((fill || stroke) && !paths_.empty() && !hidden())
            emit_path_object(fill, stroke, even_odd, pending_clip_ == PendingClip::None);
        apply_pending_clip();
        clear_path();
    }

    bool finite_path() const
    {
        const auto finite = [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); };
        // The curves' control points are tested besides the ends: a curve with finite ends and an
        // infinite control is just as unusable.
        for (const ScenePath& path : paths_) {
            if (!finite(path.start))
                return false;
            for (const PathSegment& s : path.segments) {
                if (!finite(s.end()))
                    return false;
                if (!s.is_line() && (!finite(s.as_cubic().control1) || !finite(s.as_cubic().control2)))
                    return false;
            }
        }
        return true;
    }

    // A moveto after the last closed subpath ("h m S", as some writers end every
    // shape) paints nothing; kept, it would read as an open subpath of the shape.
    void drop_trailing_moveto()
    {
        // A path that is nothing but one moveto is left as it is; only one that trails other
        // subpaths goes. Its flag goes with it, so that paths_ and closed_ stay the same length.
        if (paths_.size() < 2 || !paths_.back().segments.empty() || closed_.back())
            return;
        paths_.pop_back();
        PathFlags kept;
        for (std::size_t i = 0; i + 1 < closed_.size(); ++i)
            kept.push_back(closed_[i]);
        closed_ = std::move(kept);
    }

    void close_subpath()
    {
        // Closing again does nothing. Afterwards the current point is back at the start of the
        // subpath, from where a following line continues.
        if (!paths_.empty() && !closed_.back()) {
            closed_.set(closed_.size() - 1, true);
            current_ = subpath_start_;
        }
    }

    void apply_pending_clip()
    {
        if (pending_clip_ == PendingClip::None)
            return;
        // The clip gets a copy, as clear_path() empties the path itself.
        ClipPath clip{{paths_.begin(), paths_.end()}, pending_clip_ == PendingClip::EvenOdd};
        auto box = bounds_of(clip.paths);
        // A clip path without a box encloses nothing, so everything after it has to be out of
        // sight: the box from 0 to -1 can't meet another, and intersecting it further doesn't open
        // it again.
        gs_.clip_bounds = box ? intersect(gs_.clip_bounds, *box)
                              : std::optional<BoundingBox>(BoundingBox{{0, 0}, {-1, -1}});
        gs_.clips.push_back(std::move(clip));
    }

    void set_line_style(ArtworkObject& object)
    {
        object.line_cap = gs_.line_cap;
        object.line_join = gs_.line_join;
        object.miter_limit = gs_.miter_limit;
        object.dash = dash_px();
    }

    // The dash pattern and phase `d` or /D set: lengths that are all numbers,
    // none negative and not all zero, else a solid line (a pattern of no length
    // is an error that viewers draw solid).
    void set_dash(QPDFObjectHandle array, std::optional<double> phase)
    {
        // The old pattern is dropped before the new one is read, so each early return below leaves
        // a solid line and not the dashes of before.
        gs_.dashed = array.isArray() && array.getArrayNItems() > 0;
        gs_.dash.clear();
        gs_.dash_phase = 0.0;
        if (!gs_.dashed)
            return;
        double total = 0.0;
        std::vector<double> lengths;
        for (int i = 0; i < array.getArrayNItems(); ++i) {
            QPDFObjectHandle v = array.getArrayItem(i);
            // -1 marks an entry that isn't a number, so a single test turns away wrong types,
            // negative lengths and values that aren't finite.
            const double length = v.isNumber() ? v.getNumericValue() : -1.0;
            if (!std::isfinite(length) || length < 0)
                return;
            lengths.push_back(length);
            total += length;
        }
        // [0 0] has a total of 0 and stays solid. Written as !(total > 0), the test would catch
        // NaN as well.
        if (!(total > 0) || !std::isfinite(total))
            return;
        gs_.dash = std::move(lengths);
        if (phase && std::isfinite(*phase))
            gs_.dash_phase = *phase;
    }

    // The current dashes in px, as the line's width is: objects stroked one
    // after another with the same pattern share it.
    std::shared_ptr<const StrokeDash> dash_px()
    {
        if (gs_.dash.empty())
            return nullptr;
        // The square root of the area the matrix gives a unit square is its mean scale. Under a
        // matrix that stretches x by 2 and y by 8 the area is 16 and the scale 4, so a dash of 3
        // becomes 12 px.
        const double scale = std::sqrt(std::fabs(gs_.ctm[0] * gs_.ctm[3] - gs_.ctm[1] * gs_.ctm[2]));
        StrokeDash dash{gs_.dash, gs_.dash_phase * scale};
        for (double& length : dash.lengths)
            length *= scale;
        // Lengths too large to hold in px draw as one solid line.
        if (!std::isfinite(dash.phase) ||
            std::any_of(dash.lengths.begin(), dash.lengths.end(), [](double v) { return !std::isfinite(v); }))
            return nullptr;
        // Compared by value: the same dashes under another scale are another pattern in px and get
        // an object of their own.
        if (!recent_dash_ || *recent_dash_ != dash)
            recent_dash_ = std::make_shared<const StrokeDash>(std::move(dash));
        return recent_dash_;
    }

    // What a line painted with a pattern takes: the shading of a shading
    // pattern, or the cell of a tiling pattern.
    void set_pattern_stroke(ArtworkObject& object, bool pattern)
    {
        object.pattern_stroke = pattern;
        if (!pattern)
            return;
        // The gradient is tried first; it is none for a tiling pattern, which has to be a stream
        // of PatternType 1. If neither can be read, pattern_stroke still records that the line was
        // painted with a pattern.
        object.stroke_gradient = pattern_gradient(gs_.stroke_pattern);
        QPDFObjectHandle p = gs_.stroke_pattern;
        if (!object.stroke_gradient && p.isInitialized() && p.isStream()) {
            QPDFObjectHandle type = p.getDict().getKey("/PatternType");
            if (type.isInteger() && type.getIntValue() == 1)
                object.stroke_pattern = tiling_pattern(p, true);
        }
    }

    // A cap or join number the format knows; anything else leaves the state as it was.
    static void set_style_number(std::uint8_t& field, std::optional<double> v)
    {
        // No value and a value such as 1.5 or 7 both leave the field alone. The test also keeps
        // the cast within the range of the type.
        if (v && (*v == 0 || *v == 1 || *v == 2))
            field = static_cast<std::uint8_t>(*v);
    }

    // The glyphs shown in a clipping text mode clip all that follows, as one
    // path of nonzero winding. Text whose glyphs could not be outlined leaves
    // no clip: artwork shown unclipped is better than artwork lost.
    void apply_text_clip()
    {
        if (text_clip_.empty())
            return;
        // Moved out and then cleared, because a moved-from vector may hold anything; the next text
        // object has to start with an empty list.
        ClipPath clip{std::move(text_clip_), false};
        text_clip_.clear();
        auto box = bounds_of(clip.paths);
        gs_.clip_bounds = box ? intersect(gs_.clip_bounds, *box)
                              : std::optional<BoundingBox>(BoundingBox{{0, 0}, {-1, -1}});
        gs_.clips.push_back(std::move(clip));
    }

    double line_width_px() const
    {
        // The same mean scale as for dashes: a width of 2 under a matrix that scales by 3 both
        // ways is 6 px. A line under an uneven scale gets one width, not one that changes with its
        // direction.
        double scale = std::sqrt(std::fabs(gs_.ctm[0] * gs_.ctm[3] - gs_.ctm[1] * gs_.ctm[2]));
        return gs_.line_width * scale;
    }

    // A width that is a number here can overflow on the page (a large width
    // under a large scale): such a line can't be drawn or cut, so the file is
    // refused, as one whose coordinates overflow is. A finite width can still
    // be too wide to cut: the polygon engine spreads 2^29 integer steps over
    // the largest coordinate, the line's reach (its miters at the limit)
    // included. Up to 2^20 px a step stays within 1/64 px at the usual miter
    // limit of 10, below the cut's 0.04 px fit; far past it the whole page
    // rounds to one point and its cut is lost.
    static constexpr double kWidestLinePx = 1048576.0; // 2^20
    // At the limit, half the width times a miter limit of 10 reaches about 5.24 million px; over
    // 2^29 steps that is about 0.0098 px a step, within the 1/64 px named above. Stopping sets
    // error_, so the object being made goes down with the import.
    void refuse_unfinite_width(double width_px)
    {
        if (!std::isfinite(width_px))
            stop("the drawing has a line width that isn't a finite number");
        else if (std::fabs(width_px) > kWidestLinePx)
            stop("the drawing has a line width that is too large to draw");
    }

    // What a fill or a stroke is painted with. `nothing` tells a colorant that leaves no mark from
    // a colour that is just missing; with `pattern` the colour is empty, and the pattern is read
    // apart from it.
    struct Paint {
        ObjectColour colour;
        bool nothing = false;
        bool pattern = false;
    };

    // Objects painted in one colour share it: a drawing has few colours and
    // may have very many objects. The last few colours made are kept to be found.
    ObjectColour shared_colour(std::optional<ArtworkColour>&& colour)
    {
        if (!colour)
            return {};
        // Compared by value, so equal colours from different colour spaces end up as one object.
        // The eight places are used in turn, the oldest giving way.
        for (const auto& kept : recent_colours_)
            if (kept && *kept == *colour)
                return kept;
        auto made = std::make_shared<const ArtworkColour>(std::move(*colour));
        recent_colours_[next_recent_colour_++ % recent_colours_.size()] = made;
        return made;
    }

    Paint paint_of(const ColourSpacePtr& space, const std::vector<double>& components, QPDFObjectHandle pattern)
    {
        // Patterns aren't remembered below: they depend on the pattern object and the matrix, not
        // on the components alone. Each use is counted, painted well or not.
        if (space->family == ColourSpace::Family::Pattern) {
            Paint paint{std::nullopt, false, true};
            note_pattern(pattern);
            return paint;
        }
        // Objects painted one after another mostly repeat a few colours.
        for (const RecentPaint& recent : recent_paints_)
            if (recent.space == space && recent.components == components)
                return recent.paint;
        ResolvedColour resolved = resolve_colour(*space, components, art_.spot_colours);
        Paint paint{shared_colour(std::move(resolved.colour)), resolved.paints_nothing, false};
        recent_paints_[next_recent_paint_++ % recent_paints_.size()] = RecentPaint{space, components, paint};
        return paint;
    }

    void note_pattern(QPDFObjectHandle pattern)
    {
        // A shading pattern is a plain dictionary, a tiling pattern is a stream that carries one.
        // What can't be read as PatternType 2 is counted with the patterns.
        QPDFObjectHandle dict = pattern.isStream() ? pattern.getDict() : pattern;
        QPDFObjectHandle type = dict.isDictionary() ? dict.getKey("/PatternType") : QPDFObjectHandle::newNull();
        if (type.isInteger() && type.getIntValue() == 2)
            ++art_.unkept.shadings;
        else
            ++art_.unkept.patterns;
    }

    bool push_object(ArtworkObject&& object)
    {
        if (art_.objects.size() >= limits_.max_objects) {
            stop("this PDF has too many objects to import");
            return false;
        }
        // Finished after it is in the list, where it stays; finish_object() fills in the parts
        // that don't depend on what kind of object it is.
        finish_object(art_.objects.emplace_back(std::move(object)));
        return true;
    }

    // What every object takes from where it is painted: its box, the clips in
    // force and whether any of it can be seen.
    void finish_object(ArtworkObject& object)
    {
        object.non_printing = non_printing();
        object.fill_opacity = gs_.fill_alpha;
        object.stroke_opacity = gs_.stroke_alpha;
        object.blend = gs_.blend;
        object.compositing = compositing();
        object.group = group_;
        // Clips of this object alone come after those of the graphics state. They are used up
        // here, so the next object doesn't get them.
        object.clips = gs_.clips;
        for (ClipPath& clip : object_clips_)
            object.clips.push_back(std::move(clip));
        object_clips_.clear();
        object.bounds = bounds_of(object.paths);
        // A pattern's cell sets `area`, which need not start at 0; a page uses its size from the
        // origin.
        BoundingBox page = setup_.area ? *setup_.area : BoundingBox{{0, 0}, {setup_.size.width, setup_.size.height}};
        // An object that lies outside the clips or the page stays in the list but is marked
        // removed. The tests for min above max catch an empty clip, which overlaps() alone isn't
        // made to detect.
        std::optional<BoundingBox> visible = intersect(gs_.clip_bounds, page);
        if (!object.bounds || !visible || visible->min.x > visible->max.x || visible->min.y > visible->max.y ||
            !overlaps(*object.bounds, *visible))
            object.removed = true;
    }

    std::shared_ptr<const ArtworkCompositing> compositing()
    {
        if (!gs_.soft_mask && !transparency_group_)
            return nullptr;
        // Objects painted in a row under the same mask and group share one record. It is compared
        // by pointer, so nothing is searched and a change of either makes a new one.
        if (!last_compositing_ || last_compositing_->mask != gs_.soft_mask ||
            last_compositing_->group != transparency_group_)
            last_compositing_ = std::make_shared<const ArtworkCompositing>(
                ArtworkCompositing{gs_.soft_mask, transparency_group_});
        return last_compositing_;
    }

    // `take_path`: the current path is cleared next, so the object takes it over.
    void emit_path_object(bool fill, bool stroke, bool even_odd, bool take_path)
    {
        if (art_.objects.size() >= limits_.max_objects) {
            stop("this PDF has too many objects to import");
            return;
        }
        // Made in its place in the list: a drawing has many, and each is large.
        ArtworkObject& object = art_.objects.emplace_back();
        try {
            fill_path_object(object, fill, stroke, even_odd, take_path);
        } catch (...) {
            // Without this, half an object would stay behind when handle() catches the exception
            // and goes on. Clips put by for it are dropped too, or the next object would be cut by
            // them.
            art_.objects.pop_back(); // an operation that fails leaves no object
            object_clips_.clear();
            throw;
        }
        finish_object(object);
    }

    void fill_path_object(ArtworkObject& object, bool fill, bool stroke, bool even_odd, bool take_path)
    {
        object.kind = ObjectKind::Path;
        object.paint = fill && stroke ? PaintKind::FillStroke : fill ? PaintKind::Fill : PaintKind::Stroke;
        object.even_odd = even_odd;
        // Starts true and stays so only when each paint in use leaves no mark. A path filled with
        // "None" but stroked in black is still shown.
        bool nothing = true;
        if (fill) {
            Paint p = paint_of(gs_.fill_space, gs_.fill, gs_.fill_pattern);
            object.fill = p.colour;
            // The pattern gets a copy of the outline, because the path itself is still needed for
            // the stroke, the object and perhaps the clip.
            if (p.pattern)
                fill_with_pattern(object, std::vector<ScenePath>(paths_.begin(), paths_.end()), even_odd);
            nothing = nothing && p.nothing;
        }
        if (stroke) {
            Paint p = paint_of(gs_.stroke_space, gs_.stroke, gs_.stroke_pattern);
            object.stroke = p.colour;
            // The width is measured now, under the matrix in force at the painting operator, not
            // the one the path was built under.
            object.stroke_width = line_width_px();
            refuse_unfinite_width(object.stroke_width);
            set_line_style(object);
            set_pattern_stroke(object, p.pattern);
            nothing = nothing && p.nothing;
        }
        object.always_removed = nothing;
        // Only a plain stroke is a cut line; a shape that is filled as well is artwork, even when
        // its outline is in a cutting spot.
        object.cut_line = object.paint == PaintKind::Stroke && object.stroke && is_cut_spot(*object.stroke);
        if (object.cut_line && gs_.dashed)
            art_.dashed_cut_lines = true;
        // Taking the path saves a copy of its points. The lists are cleared after the move because
        // what a move leaves behind isn't fixed, and clear_path() and the next moveto expect them
        // empty.
        if (take_path) {
            object.paths = std::move(paths_);
            object.closed = std::move(closed_);
            paths_.clear();
            closed_.clear();
        } else {
            object.paths = paths_;
            object.closed = closed_;
        }
        if (fill)
            object.closed.assign(object.closed.size(), true);
        object.first = path_start_;
        object.last = position();
    }

    QPDFObjectHandle colour_space_resources()
    {
        QPDFObjectHandle resources = frames_.back().resources;
        return resources.isDictionary() ? resources.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
    }

    // Pattern space to px: the pattern's matrix on the space its resources are placed in.
    std::optional<Affine> pattern_matrix(QPDFObjectHandle dict)
    {
        // A pattern without a matrix, or with one that isn't six entries long, uses the identity.
        // Six entries with one that isn't a finite number make the pattern unreadable instead.
        Affine matrix{1, 0, 0, 1, 0, 0};
        QPDFObjectHandle m = dict.getKey("/Matrix");
        if (m.isArray() && m.getArrayNItems() == 6)
            for (int i = 0; i < 6; ++i) {
                QPDFObjectHandle v = m.getArrayItem(i);
                if (!v.isNumber() || !std::isfinite(v.getNumericValue()))
                    return std::nullopt;
                matrix[static_cast<std::size_t>(i)] = v.getNumericValue();
            }
        // Built on the frame's base and not on the CTM, so two shapes moved by different `cm`
        // operators show parts of one continuous pattern.
        return concat(matrix, frames_.back().pattern_base);
    }

    std::shared_ptr<const ShapeGradient> pattern_gradient(QPDFObjectHandle pattern)
    {
        // A tiling pattern is a stream and so leaves here with none, as does a pattern that was
        // not found.
        if (!pattern.isDictionary())
            return nullptr;
        QPDFObjectHandle type = pattern.getKey("/PatternType");
        if (!type.isInteger() || type.getIntValue() != 2)
            return nullptr;
        auto matrix = pattern_matrix(pattern);
        if (!matrix)
            return nullptr;
        // The spots are noted before the shading is read, so a gradient that can't be read still
        // leaves its spot colours in the list.
        note_spots_of(pattern.getKey("/Shading"));
        auto gradient = read_shading(pattern.getKey("/Shading"), colour_space_resources(), *matrix);
        if (!gradient)
            return nullptr;
        return std::make_shared<const ShapeGradient>(std::move(*gradient));
    }

    // The part of the page an object painted now can show on: its own box
    // within the clips and the page (or cell).
    BoundingBox visible_box(const std::optional<BoundingBox>& own) const
    {
        // The result may have a min above its max when nothing can show; mesh_picture() tests for
        // that before it reads the mesh.
        BoundingBox box = setup_.area ? *setup_.area : BoundingBox{{0, 0}, {setup_.size.width, setup_.size.height}};
        if (auto clipped = intersect(gs_.clip_bounds, box))
            box = *clipped;
        if (own)
            box = *intersect(box, *own);
        return box;
    }

    // A mesh drawn as a picture over the part of `own` that can show; none when
    // it paints nothing there.
    Result<std::optional<MeshShading>> mesh_picture(QPDFObjectHandle shading, const Affine& to_px,
                                                    const std::optional<BoundingBox>& own)
    {
        // 4 * 2^20 is 4194304 pixels, which at four bytes a pixel is 16 MiB for one mesh.
        constexpr std::size_t kMeshPixels = std::size_t{4} << 20;
        const BoundingBox visible = visible_box(own);
        // There are three results to tell apart: a failure when the mesh can't be read, an empty
        // optional when it paints nothing here, and a picture.
        if (visible.min.x >= visible.max.x || visible.min.y >= visible.max.y)
            return std::optional<MeshShading>{};
        auto mesh = read_mesh_shading(shading, colour_space_resources(), to_px, visible, kMeshPixels);
        // A mesh's picture counts against the memory pictures may take, as an image's does.
        if (mesh && *mesh) {
            image_bytes_ += double((*mesh)->image.width) * double((*mesh)->image.height) * 4.0;
            if (image_bytes_ > static_cast<double>(limits_.max_image_bytes)) {
                stop("this PDF's images need more memory than an import may use");
                return std::optional<MeshShading>{};
            }
        }
        return mesh;
    }

    // A fill in a pattern: a gradient; a mesh, shown as its picture inside the
    // filled area; or a tiling pattern. Left unpainted when it can't be read.
    void fill_with_pattern(ArtworkObject& object, std::vector<ScenePath> area, bool even_odd)
    {
        // Set before the pattern is looked at, so each early return leaves an object that is known
        // to have a pattern, though without one to show.
        object.paint = PaintKind::Pattern;
        QPDFObjectHandle pattern = gs_.fill_pattern;
        if (!pattern.isInitialized())
            return;
        QPDFObjectHandle dict = pattern.isStream() ? pattern.getDict() : pattern;
        if (!dict.isDictionary())
            return;
        QPDFObjectHandle type = dict.getKey("/PatternType");
        // PatternType 1 is a tiling pattern and needs its stream, the content of its cell.
        if (type.isInteger() && type.getIntValue() == 1 && pattern.isStream()) {
            object.pattern = tiling_pattern(pattern, false);
            return;
        }
        if (!type.isInteger() || type.getIntValue() != 2)
            return;
        QPDFObjectHandle shading = dict.getKey("/Shading");
        // A gradient without a mesh is kept as a gradient and makes the paint a shading. Meshes go
        // on below and end as a picture.
        if (!is_mesh_shading(shading)) {
            object.gradient = pattern_gradient(dict);
            if (object.gradient)
                object.paint = PaintKind::Shading;
            return;
        }
        note_spots_of(shading);
        auto matrix = pattern_matrix(dict);
        if (!matrix)
            return;
        auto mesh = mesh_picture(shading, *matrix, bounds_of(area));
        if (!mesh)
            return;
        // The picture shows inside the filled area, and only where the mesh paints.
        object.paint = PaintKind::Shading;
        // The bounds of `area` were taken in the call above, so it can be moved now. These clips
        // wait in object_clips_ until finish_object() adds them to this object; it has to be the
        // next one finished.
        object_clips_.push_back(ClipPath{std::move(area), even_odd});
        if (!*mesh) {
            object.removed = true; // the mesh paints nothing there
            return;
        }
        object.image = std::make_shared<const ShapeImage>(std::move((*mesh)->image));
        object_clips_.push_back(ClipPath{std::move((*mesh)->outline), false});
    }

    // The objects of a tiling pattern's cell, read by an interpreter of their
    // own in the cell's space: pattern space scaled to about a px, so that the
    // scene's two decimals keep the cell's detail. An uncoloured pattern paints
    // all of its cell in the colour it was given. Patterns used alike are read once.
    // `stroke`: painted on a line, so an uncoloured cell takes the line's colour.
    std::shared_ptr<const ArtworkPattern> tiling_pattern(QPDFObjectHandle pattern, bool stroke)
    {
        const ColourSpacePtr& given_space = stroke ? gs_.stroke_space : gs_.fill_space;
        const std::vector<double>& given = stroke ? gs_.stroke : gs_.fill;
        constexpr std::size_t kMostNested = 4;
        // pattern_depth_ is 0 on the page and one more in each cell inside a cell. This also ends
        // a pattern that paints with itself, which would otherwise go on without end.
        if (pattern_depth_ >= kMostNested)
            return nullptr;
        QPDFObjectHandle dict = pattern.getDict();
        auto matrix = pattern_matrix(dict);
        const auto number = [&](const char* key) -> std::optional<double> {
            QPDFObjectHandle v = dict.getKey(key);
            if (!v.isNumber() || !std::isfinite(v.getNumericValue()))
                return std::nullopt;
            return v.getNumericValue();
        };
        QPDFObjectHandle bbox = dict.getKey("/BBox");
        auto x_step = number("/XStep"), y_step = number("/YStep");
        // A step of 0 would lay the copies on top of each other without end, so such a pattern is
        // refused along with one that has no usable box.
        if (!matrix || !x_step || !y_step || *x_step == 0 || *y_step == 0 || !bbox.isArray() ||
            bbox.getArrayNItems() != 4)
            return nullptr;
        std::array<double, 4> box{};
        for (int i = 0; i < 4; ++i) {
            QPDFObjectHandle v = bbox.getArrayItem(i);
            if (!v.isNumber() || !std::isfinite(v.getNumericValue()))
                return nullptr;
            box[static_cast<std::size_t>(i)] = v.getNumericValue();
        }
        const Affine& m = *matrix;
        // How many px a unit of pattern space covers. 1 / s is tested too, because a very small s
        // makes it infinite, and it goes into the transform below.
        const double s = std::sqrt(std::abs(m[0] * m[3] - m[1] * m[2]));
        if (!(s > 0) || !std::isfinite(s) || !std::isfinite(1 / s))
            return nullptr;
        QPDFObjectHandle paint_type = dict.getKey("/PaintType");
        const bool uncoloured = paint_type.isInteger() && paint_type.getIntValue() == 2;
        ColourSpacePtr colour_space;
        std::vector<double> key(m.begin(), m.end());
        // An uncoloured cell is read again for each colour, so the colour's components join the
        // matrix in the key. A coloured cell looks the same whatever the current colour is.
        if (uncoloured) {
            colour_space = given_space->base;
            if (!colour_space || colour_space->family == ColourSpace::Family::Pattern ||
                given.size() < static_cast<std::size_t>(colour_space->components))
                return nullptr;
            key.insert(key.end(), given.begin(), given.begin() + colour_space->components);
        }
        const QPDFObjGen id = pattern.getObjGen();
        // The space's address keeps equal components apart when they belong to different spaces:
        // 0.5 in gray isn't 0.5 of a spot. Direct objects share the id 0 0 and would be taken for
        // one another, so only indirect ones are looked up or kept.
        const auto cache_key = std::make_tuple(id.getObj(), id.getGen(), key, static_cast<const void*>(colour_space.get()));
        if (id.isIndirect())
            if (auto it = tiling_patterns_.find(cache_key); it != tiling_patterns_.end())
                return it->second;

        auto data = decoded(pattern);
        if (!data)
            return nullptr;
        PageSetup cell;
        cell.page = QPDFObjectHandle::newNull();
        QPDFObjectHandle resources = dict.getKey("/Resources");
        cell.resources = resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary();
        // The cell is painted at scale s from the pattern's origin. Rotation and slant are left to
        // the transform that places the finished cell.
        cell.base = {s, 0, 0, s, 0, 0};
        cell.size = setup_.size;
        cell.hidden = setup_.hidden;
        cell.non_printing = setup_.non_printing;
        cell.files = setup_.files;
        // A BBox may name any two opposite corners, so the lower and upper ones are sorted out
        // here.
        cell.area = BoundingBox{{std::min(box[0], box[2]) * s, std::min(box[1], box[3]) * s},
                                {std::max(box[0], box[2]) * s, std::max(box[1], box[3]) * s}};
        ImportedArtwork cell_art;
        // The cell starts with the page's spot names and gives the list back afterwards, so a name
        // both use isn't entered twice.
        cell_art.spot_colours = art_.spot_colours;
        Interpreter nested(pdf_, cell, limits_, cell_art);
        // The constructor started a new deadline; the page's own is put back so that a pattern
        // can't gain time. The counters are handed in for the same reason and taken back after the
        // run.
        nested.deadline_ = deadline_;
        nested.pattern_depth_ = pattern_depth_ + 1;
        nested.operator_count_ = operator_count_;
        nested.total_stream_bytes_ = total_stream_bytes_;
        nested.image_bytes_ = image_bytes_;
        if (uncoloured) {
            // The cell's content starts in the given colour for lines as well as fills, and the
            // glyph flag makes execute() pass over colour operators, as an uncoloured cell asks.
            nested.gs_.fill_space = nested.gs_.stroke_space = colour_space;
            nested.gs_.fill.assign(given.begin(), given.begin() + colour_space->components);
            nested.gs_.stroke = nested.gs_.fill;
            nested.uncoloured_glyph_ = true;
        }
        // Goes straight to parse() and not through run(), as the cell has one stream and no page.
        // What run() would have passed on, the font replacements, is collected by hand below.
        nested.parse(*data);
        operator_count_ = nested.operator_count_;
        total_stream_bytes_ = nested.total_stream_bytes_;
        image_bytes_ = nested.image_bytes_;
        // A limit met inside the cell ends the whole import, so the error moves up; a failure that
        // only concerns the cell's own operators is added to the skipped count.
        if (nested.error_) {
            if (!error_)
                error_ = nested.error_;
            return nullptr;
        }
        notes_.skipped_operators += nested.notes_.skipped_operators;
        art_.spot_colours = std::move(cell_art.spot_colours);
        for (const FontReplacement& font : nested.fonts_.replacements())
            if (std::find(art_.font_replacements.begin(), art_.font_replacements.end(), font) ==
                art_.font_replacements.end())
                art_.font_replacements.push_back(font);
        art_.unkept.images += cell_art.unkept.images;
        art_.unkept.shadings += cell_art.unkept.shadings;
        art_.unkept.patterns += cell_art.unkept.patterns;
        art_.unkept.transparency += cell_art.unkept.transparency;

        auto shown = std::make_shared<ShapePattern>();
        // If the scene can't be made the pattern is kept with no shapes, and its cell and steps
        // are still filled in.
        if (auto scene = artwork_to_scene(cell_art, {}, false))
            shown->shapes = std::move(scene->shapes);
        // Cell and steps are in the scaled space, and the transform takes the scale out again
        // before the pattern's matrix. With a matrix that doubles, s is 2: a step of 10 is kept as
        // 20, and a half times the doubling places it unscaled.
        shown->cell = {cell.area->min.x, cell.area->min.y, cell.area->max.x, cell.area->max.y};
        shown->x_step = std::abs(*x_step) * s;
        shown->y_step = std::abs(*y_step) * s;
        shown->transform = concat(Affine{1 / s, 0, 0, 1 / s, 0, 0}, m);
        auto made = std::make_shared<ArtworkPattern>();
        made->shown = std::move(shown);
        cell_art.page_size = {cell.area->max.x, cell.area->max.y};
        // The nested interpreter still refers to cell_art, so it must not run anything after this
        // move.
        made->cell = std::move(cell_art);
        std::shared_ptr<const ArtworkPattern> result = std::move(made);
        if (id.isIndirect())
            tiling_patterns_.emplace(cache_key, result);
        return result;
    }

    // sh: the shading fills the current clip, or the page without one.
    bool paint_shading()
    {
        if (hidden())
            return true;
        // Counted before the lookup, so a shading that can't be found is counted as well.
        ++art_.unkept.shadings;
        if (operands_.empty())
            return false;
        QPDFObjectHandle shading = resource("/Shading", operands_.back());
        note_spots_of(shading);
        if (is_mesh_shading(shading)) {
            // Where the mesh paints is its patches, inside the clips.
            auto mesh = mesh_picture(shading, gs_.ctm, std::nullopt);
            // Read, but with nothing to paint in sight: done, and no object is made. If the mesh
            // can't be read at all, the way below leaves an object over the clip for it.
            if (mesh && !*mesh)
                return true;
            if (mesh) {
                // The outline serves twice, as clip and as the object's path, so it is copied here
                // before it is moved into the object.
                object_clips_.push_back(ClipPath{(*mesh)->outline, false});
                emit_area_object(ObjectKind::Shading, PaintKind::Shading, std::move((*mesh)->outline));
                if (!art_.objects.empty())
                    art_.objects.back().image = std::make_shared<const ShapeImage>(std::move((*mesh)->image));
                return true;
            }
        }
        auto gradient = read_shading(shading, colour_space_resources(), gs_.ctm);
        std::vector<ScenePath> area;
        // The last clip set gives the object its outline; the earlier ones still limit it through
        // the clips that finish_object() adds. Without a clip the area is the page's rectangle.
        if (!gs_.clips.empty()) {
            area = gs_.clips.back().paths;
        } else {
            ScenePath page;
            page.start = {0, 0};
            page.segments = {PathSegment::line({setup_.size.width, 0}),
                             PathSegment::line({setup_.size.width, setup_.size.height}),
                             PathSegment::line({0, setup_.size.height})};
            area.push_back(page);
        }
        emit_area_object(ObjectKind::Shading, PaintKind::Shading, std::move(area));
        // The object just added is the last one in the list, so the gradient goes there. A shading
        // that couldn't be read keeps its area without a gradient.
        if (gradient && !art_.objects.empty())
            art_.objects.back().gradient = std::make_shared<const ShapeGradient>(std::move(*gradient));
        return true;
    }

    // An image or shading covering the unit square of the current matrix.
    void emit_area_object(ObjectKind kind, PaintKind paint, std::vector<ScenePath> paths)
    {
        // Callers that go on to change art_.objects.back() test hidden() first; nothing is added
        // here for hidden content, and they would change an earlier object.
        if (hidden())
            return;
        ArtworkObject object;
        object.kind = kind;
        object.paint = paint;
        object.paths.assign(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
        object.closed.assign(object.paths.size(), true);
        object.first = object.last = position();
        push_object(std::move(object));
    }

    // An inline image as an image stream: its abbreviated keys and names
    // written out, so that it decodes like any other image.
    QPDFObjectHandle inline_image_stream(const std::string& data)
    {
        static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
            {"/W", "/Width"}, {"/H", "/Height"}, {"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"},
            {"/F", "/Filter"}, {"/DP", "/DecodeParms"}, {"/D", "/Decode"}, {"/IM", "/ImageMask"}, {"/I", "/Interpolate"},
        };
        static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
            {"/G", "/DeviceGray"}, {"/RGB", "/DeviceRGB"}, {"/CMYK", "/DeviceCMYK"}, {"/AHx", "/ASCIIHexDecode"},
            {"/A85", "/ASCII85Decode"}, {"/LZW", "/LZWDecode"}, {"/Fl", "/FlateDecode"}, {"/RL", "/RunLengthDecode"},
            {"/DCT", "/DCTDecode"}, {"/CCF", "/CCITTFaxDecode"},
        };
        // Turns a short name into the full one and gives back anything else as it came. It serves
        // single values and the entries of arrays, so a filter list [/A85 /Fl] becomes
        // [/ASCII85Decode /FlateDecode].
        auto expand_name = [&](QPDFObjectHandle value) {
            if (!value.isName())
                return value;
            for (const auto& [short_name, full] : kNames)
                if (value.getName() == short_name)
                    return QPDFObjectHandle::newName(std::string(full));
            return value;
        };
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        // An image XObject states its subtype, an inline image doesn't.
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        // inline_dict_ is a flat list of key, value, key, value. A pair whose key isn't a name is
        // left out, and a last key without a value isn't reached. "/CS /RGB" becomes "/ColorSpace
        // /DeviceRGB".
        for (std::size_t i = 0; i + 1 < inline_dict_.size(); i += 2) {
            if (!inline_dict_[i].isName())
                continue;
            std::string key = inline_dict_[i].getName();
            for (const auto& [short_key, full] : kKeys)
                if (key == short_key)
                    key = full;
            QPDFObjectHandle value = inline_dict_[i + 1];
            if (value.isArray()) {
                QPDFObjectHandle expanded = QPDFObjectHandle::newArray();
                for (int k = 0; k < value.getArrayNItems(); ++k)
                    expanded.appendItem(expand_name(value.getArrayItem(k)));
                value = expanded;
            } else {
                value = expand_name(value);
            }
            dict.replaceKey(key, value);
        }
        // The stream takes the raw bytes first and its dictionary after; the filters named there
        // are what later decoding goes by.
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf_, data);
        stream.replaceDict(dict);
        return stream;
    }

    // The decoded raster, placed so that pixel (u, v) lands where the image's
    // unit square puts it: rows run from the top of the square downward.
    void attach_image(QPDFObjectHandle xobject, ArtworkObject& object)
    {
        QPDFObjectHandle resources = frames_.back().resources;
        QPDFObjectHandle spaces = resources.isDictionary() ? resources.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
        Paint fill = paint_of(gs_.fill_space, gs_.fill, gs_.fill_pattern);
        // A stencil mask has no colours of its own and is painted in the fill colour. A fill
        // without a colour, such as a pattern, uses the default RgbColour.
        RgbColour stencil = fill.colour ? display_rgb(*fill.colour) : RgbColour{};
        // An image object painted again in the same colour (a glyph picture at
        // each use of its letter) is decoded once.
        const QPDFObjGen id = xobject.getObjGen();
        const auto key = std::make_tuple(id.getObj(), id.getGen(), stencil.red, stencil.green, stencil.blue);
        std::shared_ptr<const RgbaRaster> pixels;
        // The colour is part of the key because it ends up in the pixels: the same mask in red and
        // in black gives two rasters.
        if (const auto it = decoded_images_.find(key); id.isIndirect() && it != decoded_images_.end()) {
            pixels = it->second;
        } else {
            auto raster = decode_image(xobject, spaces, stencil, limits_.max_image_bytes);
            if (!raster) {
                // The object stays where it is, without a picture.
                ++notes_.images_not_decoded;
                return;
            }
            pixels = std::make_shared<const RgbaRaster>(std::move(*raster));
            if (id.isIndirect())
                decoded_images_.emplace(key, pixels);
        }
        const RgbaRaster* raster = pixels.get();
        auto image = std::make_shared<ShapeImage>();
        double w = raster->width, h = raster->height;
        const Affine& m = gs_.ctm;
        // Pixel (0, 0) is the top left, which is (0, 1) of the unit square, hence the minus signs
        // and the added m[2] and m[3]. A 100 by 50 raster under {200, 0, 0, 100, 10, 20} gets {2,
        // 0, 0, -2, 10, 120}: its first pixel lands at (10, 120), its far corner at (210, 20).
        image->transform = {m[0] / w, m[1] / w, -m[2] / h, -m[3] / h, m[2] + m[4], m[3] + m[5]};
        image->width = raster->width;
        image->height = raster->height;
        image->pixels = std::move(pixels);
        object.image = std::move(image);
        QPDFObjectHandle mask = xobject.getDict().getKey("/ImageMask");
        // The entry's key is the object's index, found from its address, so `object` has to be an
        // element of art_.objects, not a copy.
        if (mask.isBool() && mask.getBoolValue() && fill.colour)
            notes_.stencil_colours.emplace(static_cast<std::size_t>(&object - art_.objects.data()), fill.colour);
    }

    // A picture or a gradient in a spot colour (a white plate drawn as an
    // image, a gloss ramp) puts that spot in the file as much as a shape in it
    // does. `dict` is the image's or the shading's.
    void note_spots_of(QPDFObjectHandle dict)
    {
        if (dict.isStream())
            dict = dict.getDict();
        if (hidden() || !dict.isDictionary() || !dict.hasKey("/ColorSpace"))
            return;
        auto space = read_colour_space(dict.getKey("/ColorSpace"), colour_space_resources());
        if (!space)
            return;
        ColourSpacePtr s = *space;
        // An Indexed space holds entries of another space, and the spots are named by that one.
        if (s->family == ColourSpace::Family::Indexed && s->base)
            s = s->base;
        if (s->family != ColourSpace::Family::Separation && s->family != ColourSpace::Family::DeviceN)
            return;
        // "None" and "All" aren't inks of their own and the four process colours aren't spots; the
        // search keeps a name from being entered twice.
        for (const std::string& name : s->colorants)
            if (name != "None" && name != "All" && name != "Cyan" && name != "Magenta" && name != "Yellow" &&
                name != "Black" && std::find(art_.spot_colours.begin(), art_.spot_colours.end(), name) == art_.spot_colours.end())
                art_.spot_colours.push_back(name);
    }

    std::vector<ScenePath> unit_square() const
    {
        ScenePath p;
        // Under a rotating or slanting matrix this is a parallelogram, which is why four
        // transformed corners are kept and not a box.
        p.start = device(0, 0);
        p.segments = {PathSegment::line(device(1, 0)), PathSegment::line(device(1, 1)),
                      PathSegment::line(device(0, 1))};
        return {p};
    }

    // ------------------------------------------------------------ colour

    bool set_space(bool stroking)
    {
        if (operands_.empty())
            return false;
        QPDFObjectHandle name = operands_.back();
        QPDFObjectHandle resources = frames_.back().resources;
        QPDFObjectHandle spaces = resources.isDictionary() ? resources.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
        // The state is changed only after the space has been read, so an unknown space leaves the
        // old space and colour together.
        auto space = read_colour_space(name, spaces);
        if (!space)
            return false;
        (stroking ? gs_.stroke_space : gs_.fill_space) = *space;
        (stroking ? gs_.stroke : gs_.fill) = (*space)->initial_colour();
        (stroking ? gs_.stroke_pattern : gs_.fill_pattern) = QPDFObjectHandle::newNull();
        return true;
    }

    bool set_components(bool stroking)
    {
        ColourSpacePtr space = stroking ? gs_.stroke_space : gs_.fill_space;
        std::vector<double> values;
        // Operands that aren't numbers, like the name of a pattern, are passed over; what is left
        // are the components in their order.
        for (std::size_t i = 0; i < operands_.size(); ++i)
            if (auto v = number(i))
                values.push_back(*v);
        // The name comes last, and numbers before it are the colour of an uncoloured pattern: "0.2
        // 0.4 /P1 scn" keeps {0.2, 0.4}. A name that isn't found stores null, which paints as a
        // pattern that can't be read.
        if (space->family == ColourSpace::Family::Pattern) {
            if (operands_.empty() || !operands_.back().isName())
                return false;
            (stroking ? gs_.stroke_pattern : gs_.fill_pattern) = resource("/Pattern", operands_.back());
            (stroking ? gs_.stroke : gs_.fill) = values;
            return true;
        }
        // With too few components the colour stays as it was. Surplus ones are cut off at the end,
        // so "1 0 0 9 sc" in an RGB space is red.
        if (values.size() < static_cast<std::size_t>(space->components))
            return false;
        values.resize(static_cast<std::size_t>(space->components));
        (stroking ? gs_.stroke : gs_.fill) = values;
        return true;
    }

    bool set_device(bool stroking, ColourSpacePtr space)
    {
        double values[4];
        // The number of components is tested first, as `values` has room for four, and the
        // operands are read before anything in the state changes.
        return space->components <= 4 && numbers(static_cast<std::size_t>(space->components), values) &&
               set_device_values(stroking, std::move(space), values);
    }

    bool set_device_values(bool stroking, ColourSpacePtr space, const double* values)
    {
        // Taken before `space` is moved away below. `values` must hold at least this many numbers.
        auto n = static_cast<std::size_t>(space->components);
        (stroking ? gs_.stroke_space : gs_.fill_space) = std::move(space);
        (stroking ? gs_.stroke : gs_.fill).assign(values, values + n);
        // A page sets its colour before nearly every shape: a pattern that is
        // already none is not made again.
        QPDFObjectHandle& pattern = stroking ? gs_.stroke_pattern : gs_.fill_pattern;
        if (!pattern.isInitialized() || !pattern.isNull())
            pattern = QPDFObjectHandle::newNull();
        return true;
    }

    bool set_ext_gstate()
    {
        if (operands_.empty())
            return false;
        QPDFObjectHandle dict = resource("/ExtGState", operands_.back());
        if (!dict.isDictionary())
            return false;
        if (dict.hasKey("/LW") && dict.getKey("/LW").isNumber())
            gs_.line_width = dict.getKey("/LW").getNumericValue();
        // Entries are applied one by one, so a bad one doesn't keep the others from taking hold.
        if (dict.hasKey("/LC") && dict.getKey("/LC").isNumber())
            set_style_number(gs_.line_cap, dict.getKey("/LC").getNumericValue());
        if (dict.hasKey("/LJ") && dict.getKey("/LJ").isNumber())
            set_style_number(gs_.line_join, dict.getKey("/LJ").getNumericValue());
        if (dict.hasKey("/ML") && dict.getKey("/ML").isNumber()) {
            const double limit = dict.getKey("/ML").getNumericValue();
            // A limit below 1 or one that isn't finite is ignored and the old one stays.
            if (std::isfinite(limit) && limit >= 1)
                gs_.miter_limit = limit;
        }
        if (dict.hasKey("/D")) {
            QPDFObjectHandle d = dict.getKey("/D");
            // The entry is an array of two: the dash array and its phase, as in [[3 2] 0].
            if (d.isArray() && d.getArrayNItems() > 0 && d.getArrayItem(0).isArray()) {
                std::optional<double> phase;
                if (d.getArrayNItems() > 1 && d.getArrayItem(1).isNumber())
                    phase = d.getArrayItem(1).getNumericValue();
                set_dash(d.getArrayItem(0), phase);
            }
        }
        bool transparent = false;
        for (const auto& [key, alpha] : {std::pair{"/ca", &gs_.fill_alpha}, std::pair{"/CA", &gs_.stroke_alpha}})
            if (dict.hasKey(key) && dict.getKey(key).isNumber()) {
                // Values outside 0 to 1 are brought to the nearer end, and one that isn't finite
                // counts as opaque.
                const double value = dict.getKey(key).getNumericValue();
                *alpha = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0;
                transparent = transparent || value < 1;
            }
        if (dict.hasKey("/SMask")) {
            QPDFObjectHandle mask = dict.getKey("/SMask");
            // The old mask's clip goes first, since the state remembers the place of one such clip
            // only, and "/None" has to lift it too.
            drop_soft_mask_clip();
            gs_.soft_mask.reset();
            if (!(mask.isName() && mask.getName() == "/None")) {
                transparent = true;
                clip_to_soft_mask(mask);
                gs_.soft_mask = soft_mask_of(mask);
            }
        }
        if (dict.hasKey("/BM")) {
            gs_.blend = blend_mode(dict.getKey("/BM"));
            transparent = transparent || gs_.blend != BlendMode::Normal;
        }
        // Counted once for each `gs` that brings transparency in, not for each object painted
        // under it.
        if (transparent)
            ++art_.unkept.transparency;
        return true;
    }

    // The first mode of a list that is known; Compatible and unknown names are Normal.
    static BlendMode blend_mode(QPDFObjectHandle bm)
    {
        static const std::map<std::string, BlendMode> kModes{
            {"/Multiply", BlendMode::Multiply},     {"/Screen", BlendMode::Screen},
            {"/Overlay", BlendMode::Overlay},       {"/Darken", BlendMode::Darken},
            {"/Lighten", BlendMode::Lighten},       {"/ColorDodge", BlendMode::ColorDodge},
            {"/ColorBurn", BlendMode::ColorBurn},   {"/HardLight", BlendMode::HardLight},
            {"/SoftLight", BlendMode::SoftLight},   {"/Difference", BlendMode::Difference},
            {"/Exclusion", BlendMode::Exclusion},   {"/Hue", BlendMode::Hue},
            {"/Saturation", BlendMode::Saturation}, {"/Color", BlendMode::Color},
            {"/Luminosity", BlendMode::Luminosity}, {"/Normal", BlendMode::Normal},
            {"/Compatible", BlendMode::Normal}};
        std::vector<QPDFObjectHandle> names;
        if (bm.isArray())
            for (int i = 0; i < bm.getArrayNItems(); ++i)
                names.push_back(bm.getArrayItem(i));
        else
            names.push_back(bm);
        // A list is the writer's order of preference, so the search stops at the first name the
        // map has: [/Unknown /Multiply] gives Multiply.
        for (QPDFObjectHandle& name : names)
            if (name.isName())
                if (auto it = kModes.find(name.getName()); it != kModes.end())
                    return it->second;
        return BlendMode::Normal;
    }

    // The objects a soft mask's group paints, under the matrix in force now,
    // taken out of the page's own objects into the mask. None for a mask
    // that can't be read, which then leaves what it covers unmasked.
    std::shared_ptr<const ArtworkSoftMask> soft_mask_of(QPDFObjectHandle mask)
    {
        if (!mask.isDictionary() || soft_mask_depth_ >= kMostSoftMaskDepth)
            return nullptr;
        QPDFObjectHandle kind = mask.getKey("/S");
        QPDFObjectHandle group = mask.getKey("/G");
        if (!kind.isName() || (kind.getName() != "/Alpha" && kind.getName() != "/Luminosity") || !group.isStream())
            return nullptr;
        // The matrix is part of the key because the mask's objects are kept in px: the same mask
        // set under another matrix lies elsewhere on the page.
        const auto key = std::pair{mask.getObjGen(), gs_.ctm};
        if (mask.isIndirect())
            if (auto it = soft_masks_.find(key); it != soft_masks_.end())
                return it->second;
        auto made = std::make_shared<ArtworkSoftMask>();
        made->alpha = kind.getName() == "/Alpha";
        QPDFObjectHandle bc = mask.getKey("/BC");
        // A backdrop colour matters to a luminosity mask only. Its space is told from the number
        // of components, 1, 3 or 4; with another number the backdrop keeps its default.
        if (!made->alpha && bc.isArray()) {
            std::vector<double> values;
            for (int i = 0; i < bc.getArrayNItems(); ++i)
                if (QPDFObjectHandle v = bc.getArrayItem(i); v.isNumber())
                    values.push_back(v.getNumericValue());
            const ColourSpacePtr space = values.size() == 1   ? device_gray()
                                         : values.size() == 3 ? device_rgb()
                                         : values.size() == 4 ? device_cmyk()
                                                              : nullptr;
            std::vector<std::string> no_spots;
            if (space)
                if (auto c = resolve_colour(*space, values, no_spots).colour)
                    made->backdrop = display_rgb(*c);
        }
        QPDFObjectHandle transfer = mask.getKey("/TR");
        if (!transfer.isNull() && !(transfer.isName() && transfer.getName() == "/Identity")) {
            auto function = PdfFunction::parse(transfer, 1u << 20);
            if (!function)
                return nullptr;
            // The function is kept as 65 samples from 0 to 1, in steps of 1/64: sample 16 is its
            // value at 0.25. A sample that can't be worked out is 0.
            constexpr int kSamples = 65;
            for (int i = 0; i < kSamples; ++i) {
                const double in[1] = {double(i) / (kSamples - 1)};
                const std::vector<double> out = function->evaluate(in);
                made->transfer.push_back(out.empty() || !std::isfinite(out[0]) ? 0.0 : std::clamp(out[0], 0.0, 1.0));
            }
        }
        // The group is painted from the state as it was when the page began,
        // under the present matrix; its objects and the spot colours it names
        // belong to the mask, not to the page.
        GraphicsState saved = gs_;
        auto saved_group = transparency_group_;
        auto saved_spots = art_.spot_colours;
        // The group paints into the page's list like any form. What lies from this index on
        // belongs to the mask and is moved out afterwards.
        const std::size_t first = art_.objects.size();
        GraphicsState fresh;
        fresh.ctm = gs_.ctm;
        gs_ = std::move(fresh);
        // The page's open group must not hold the mask's objects, so it is put aside and comes
        // back after the run.
        transparency_group_.reset();
        ++soft_mask_depth_;
        const bool painted = run_form(group);
        --soft_mask_depth_;
        gs_ = std::move(saved);
        transparency_group_ = std::move(saved_group);
        art_.spot_colours = std::move(saved_spots);
        // Objects out of sight are left behind; the resize below takes them out of the page's list
        // with the emptied ones. It comes before the failure test, so a mask that fails leaves no
        // stray objects on the page.
        for (std::size_t i = first; i < art_.objects.size(); ++i)
            if (!art_.objects[i].removed)
                made->objects.push_back(std::move(art_.objects[i]));
        art_.objects.resize(first);
        if (!painted || error_)
            return nullptr;
        std::shared_ptr<const ArtworkSoftMask> result = std::move(made);
        if (mask.isIndirect())
            soft_masks_.emplace(key, result);
        return result;
    }

    // Outside its group's box a soft mask shows nothing (the backdrop there is
    // clear, or black for a luminosity mask without a backdrop colour of its
    // own), so what it covers is clipped to that box: outlines, hits and the
    // cut follow what can be seen. A transfer function may turn that around,
    // so a mask with one is left as it is.
    void clip_to_soft_mask(QPDFObjectHandle mask)
    {
        if (!mask.isDictionary())
            return;
        QPDFObjectHandle kind = mask.getKey("/S");
        const bool alpha = kind.isName() && kind.getName() == "/Alpha";
        const bool luminosity = kind.isName() && kind.getName() == "/Luminosity";
        // An alpha mask is clear outside its group. A luminosity mask is dark there only without a
        // backdrop colour of its own; with one, what is outside the box may show, so no clip is
        // set.
        if (!alpha && !(luminosity && !mask.hasKey("/BC")))
            return;
        QPDFObjectHandle transfer = mask.getKey("/TR");
        if (!transfer.isNull() && !(transfer.isName() && transfer.getName() == "/Identity"))
            return;
        QPDFObjectHandle group = mask.getKey("/G");
        if (!group.isStream())
            return;
        QPDFObjectHandle dict = group.getDict();
        // Exactly n finite numbers or none at all, so a damaged box or matrix leaves the clip out
        // instead of setting a wrong one.
        auto numbers = [](QPDFObjectHandle array, int n) -> std::optional<std::vector<double>> {
            if (!array.isArray() || array.getArrayNItems() != n)
                return std::nullopt;
            std::vector<double> out;
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle v = array.getArrayItem(i);
                if (!v.isNumber() || !std::isfinite(v.getNumericValue()))
                    return std::nullopt;
                out.push_back(v.getNumericValue());
            }
            return out;
        };
        auto box = numbers(dict.getKey("/BBox"), 4);
        if (!box)
            return;
        Affine m = gs_.ctm;
        if (dict.hasKey("/Matrix")) {
            auto matrix = numbers(dict.getKey("/Matrix"), 6);
            if (!matrix)
                return;
            // The group's own matrix applies before the one in force, the order run_form() uses to
            // paint the group, so that box and content agree.
            m = concat(Affine{(*matrix)[0], (*matrix)[1], (*matrix)[2], (*matrix)[3], (*matrix)[4], (*matrix)[5]}, m);
        }
        const std::vector<double>& b = *box;
        ScenePath outline;
        // The corners are transformed one by one, so under a rotation the clip is the turned
        // rectangle and not its wider bounding box.
        outline.start = apply(m, b[0], b[1]);
        outline.segments = {PathSegment::line(apply(m, b[2], b[1])), PathSegment::line(apply(m, b[2], b[3])),
                            PathSegment::line(apply(m, b[0], b[3]))};
        ClipPath clip{{outline}, false};
        auto bounds = bounds_of(clip.paths);
        // The index is noted before the clip is added, when the size of the list is the place the
        // clip will get.
        gs_.soft_mask_clip = gs_.clips.size();
        gs_.clip_bounds = bounds ? intersect(gs_.clip_bounds, *bounds)
                                 : std::optional<BoundingBox>(BoundingBox{{0, 0}, {-1, -1}});
        gs_.clips.push_back(std::move(clip));
    }

    // A new soft mask, or none, replaces the box of the one before.
    void drop_soft_mask_clip()
    {
        if (!gs_.soft_mask_clip)
            return;
        const std::vector<ClipPath>& clips = gs_.clips.list();
        std::vector<ClipPath> kept;
        // An intersection can't be undone, so the box is worked out again from the clips that
        // stay. It is none if the mask's clip was the only one.
        std::optional<BoundingBox> bounds;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (i == *gs_.soft_mask_clip)
                continue;
            kept.push_back(clips[i]);
            auto box = bounds_of(clips[i].paths);
            bounds = box ? intersect(bounds, *box) : std::optional<BoundingBox>(BoundingBox{{0, 0}, {-1, -1}});
        }
        gs_.clips = ClipList(std::move(kept));
        gs_.clip_bounds = bounds;
        gs_.soft_mask_clip.reset();
    }

    // ------------------------------------------------------------ images, forms

    bool image_budget(QPDFObjectHandle dict, bool inline_image)
    {
        auto get = [&](const char* full, const char* abbreviated) {
            if (dict.hasKey(full))
                return dict.getKey(full);
            return inline_image && dict.hasKey(abbreviated) ? dict.getKey(abbreviated) : QPDFObjectHandle::newNull();
        };
        QPDFObjectHandle w = get("/Width", "/W"), h = get("/Height", "/H");
        if (!w.isNumber() || !h.isNumber())
            return false;
        // Counted at four bytes a pixel, so 1000 by 500 pixels take 2000000 bytes. Working in
        // double keeps huge sizes from overflowing, and a negative one counts as 0.
        double bytes = std::max(0.0, w.getNumericValue()) * std::max(0.0, h.getNumericValue()) * 4.0;
        // Added each time an image is painted and not given back, so the limit holds for the sum
        // over the page and its pattern cells.
        image_bytes_ += bytes;
        if (image_bytes_ > static_cast<double>(limits_.max_image_bytes)) {
            stop("this PDF's images need more memory than an import may use");
            return false;
        }
        QPDFObjectHandle filter = get("/Filter", "/F");
        auto unkept_filter = [](QPDFObjectHandle f) {
            if (!f.isName())
                return false;
            std::string n = f.getName();
            return n == "/JPXDecode" || n == "/JBIG2Decode" || n == "/CCITTFaxDecode" || n == "/CCF";
        };
        bool unkept = unkept_filter(filter);
        // Filters may form a chain, and one of these anywhere in it is enough.
        if (filter.isArray())
            for (int i = 0; i < filter.getArrayNItems(); ++i)
                unkept = unkept || unkept_filter(filter.getArrayItem(i));
        ++art_.unkept.images;
        // Fax or JBIG2 compression alone is decoded here like any other image.
        if (unkept && (inline_image || image_filter_unsupported(dict)))
            ++art_.unkept.images_not_kept;
        return true;
    }

    bool do_xobject()
    {
        if (operands_.empty())
            return false;
        QPDFObjectHandle xobject = resource("/XObject", operands_.back());
        if (!xobject.isStream())
            return false;
        QPDFObjectHandle dict = xobject.getDict();
        // An XObject in optional content that does not print paints as if
        // inside a marked section of that content.
        bool screen_only = false;
        if (dict.hasKey("/OC")) {
            QPDFObjectHandle oc = dict.getKey("/OC");
            std::optional<ObjectRef> ref;
            if (oc.isIndirect())
                ref = ObjectRef{static_cast<std::uint32_t>(oc.getObjectID()), static_cast<std::uint16_t>(oc.getGeneration())};
            // Content that is switched off counts as carried out: it returns true and isn't
            // reported as skipped.
            if (is_optional_content_hidden(setup_.hidden, ref, oc))
                return true;
            screen_only = is_optional_content_hidden(setup_.non_printing, ref, oc);
        }
        if (screen_only) {
            // The entry acts on everything the XObject paints, nested forms included. run_form()
            // restores marked_ before it returns, so the pop takes off this very entry.
            marked_.push_back(MarkedContent{false, true});
            bool done = paint_xobject(xobject, dict);
            marked_.pop_back();
            return done;
        }
        return paint_xobject(xobject, dict);
    }

    bool paint_xobject(QPDFObjectHandle xobject, QPDFObjectHandle dict)
    {
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (!subtype.isName())
            return false;
        if (subtype.getName() == "/Image") {
            if (hidden())
                return true;
            // False without error_ means that the width or height isn't a number: no object is
            // made and the page goes on. With error_ set the import ends.
            if (!image_budget(dict, false))
                return !error_;
            // The object comes first and the picture second, since attach_image() needs the object
            // in its final place. An image that can't be decoded still leaves its outline.
            emit_area_object(ObjectKind::Image, PaintKind::Image, unit_square());
            note_spots_of(dict);
            if (!art_.objects.empty() && !image_filter_unsupported(dict))
                attach_image(xobject, art_.objects.back());
            return true;
        }
        if (subtype.getName() != "/Form")
            return false;
        return run_form(xobject);
    }

    // `own_resources`: the resources the content names, when its stream does not
    // carry them (a Type 3 font's, for its glyphs).
    bool run_form(QPDFObjectHandle form, QPDFObjectHandle own_resources = QPDFObjectHandle::newNull())
    {
        QPDFObjGen id = form.getObjGen();
        // A form that is still being run may not start again, directly or through others. Painting
        // the same form twice in a row is fine, as its id is taken out when it ends.
        if (active_forms_.contains(id)) {
            stop("this PDF has a drawing that contains itself, so it can't be imported");
            return false;
        }
        if (frames_.size() > limits_.max_form_depth) {
            stop("this PDF nests its drawings too deeply to import");
            return false;
        }
        QPDFObjectHandle dict = form.getDict();
        std::string data;
        // Forms are often painted many times, so the decoded text is kept by object id and decoded
        // once.
        if (auto cached = form_data_.find(id); cached != form_data_.end()) {
            data = cached->second;
        } else {
            auto decoded_form = decoded(form);
            if (!decoded_form)
                return false;
            data = *decoded_form;
            form_data_.emplace(id, data);
        }

        // Saved caller state, restored whatever the form leaves behind.
        GraphicsState saved_gs = gs_;
        auto saved_stack_size = stack_.size();
        auto saved_marked = marked_;
        auto saved_operands = operands_;
        auto saved_values = operand_values_;
        // A form starts with an empty path, but the caller may be in the middle of one, so the
        // path, its flags, its point count and its pending clip are put aside as a whole.
        auto saved_paths = std::make_tuple(paths_, closed_, current_, subpath_start_, has_current_, path_points_,
                                           pending_clip_, path_start_);
        std::optional<std::uint32_t> saved_group = group_;
        auto saved_transparency_group = transparency_group_;
        ContentPosition saved_form_position = form_position_;
        bool in_text = in_text_;
        std::vector<ScenePath> text_clip = std::move(text_clip_);
        text_clip_.clear();

        // Only a form painted by the page itself gets a new group number and position. Forms
        // inside it keep both, so all that one `Do` on the page paints belongs together.
        if (frames_.size() == 1) {
            form_position_ = position();
            group_ = next_group_++;
        }
        // Has to come after gs_ was saved, since it resets opacity, blend mode and mask for the
        // content, and the caller needs its own back.
        begin_transparency_group(dict);
        QPDFObjectHandle matrix = dict.getKey("/Matrix");
        if (matrix.isArray() && matrix.getArrayNItems() == 6) {
            Affine m{};
            bool ok = true;
            for (int i = 0; i < 6; ++i) {
                QPDFObjectHandle v = matrix.getArrayItem(i);
                ok = ok && v.isNumber() && std::isfinite(v.getNumericValue());
                // A matrix with one bad entry is ignored as a whole: `ok` stays false from that
                // entry on, and the CTM isn't touched.
                m[static_cast<std::size_t>(i)] = ok ? v.getNumericValue() : 0;
            }
            if (ok)
                gs_.ctm = concat(m, gs_.ctm);
        }
        clear_path();
        QPDFObjectHandle bbox = dict.getKey("/BBox");
        if (bbox.isArray() && bbox.getArrayNItems() == 4) {
            double b[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                QPDFObjectHandle v = bbox.getArrayItem(i);
                ok = ok && v.isNumber() && std::isfinite(v.getNumericValue());
                b[i] = ok ? v.getNumericValue() : 0;
            }
            if (ok) {
                // The box is drawn as a path and made a clip with the machinery of W. It is in the
                // form's own space, so it has to follow the matrix above, and the path is cleared
                // so that the content starts without one.
                rectangle(b[0], b[1], b[2] - b[0], b[3] - b[1]);
                pending_clip_ = PendingClip::NonZero;
                apply_pending_clip();
                clear_path();
            }
        }
        QPDFObjectHandle resources = dict.getKey("/Resources");
        if (!resources.isDictionary())
            resources = own_resources.isInitialized() && own_resources.isDictionary() ? own_resources
                                                                                      : frames_.back().resources;
        // The floors are taken here: a Q or EMC too many inside the form finds the stack at its
        // floor and fails instead of undoing what the caller did. The CTM, with the form's matrix
        // in it, becomes the base for patterns.
        frames_.push_back(Frame{resources, frames_.size(), stack_.size(), marked_.size(), gs_.ctm});
        active_forms_.insert(id);
        in_text_ = false;

        parse(data);

        // Reached even when the content was stopped, as parse() catches that exception, so
        // everything is put back before the error is looked at.
        active_forms_.erase(id);
        frames_.pop_back();
        gs_ = std::move(saved_gs);
        // Drops the states of each q in the form that had no Q. The same holds for marked sections
        // left open, which go when marked_ is restored.
        stack_.resize(saved_stack_size);
        marked_ = std::move(saved_marked);
        operands_ = std::move(saved_operands);
        operand_values_ = std::move(saved_values);
        std::tie(paths_, closed_, current_, subpath_start_, has_current_, path_points_, pending_clip_, path_start_) =
            std::move(saved_paths);
        group_ = saved_group;
        transparency_group_ = std::move(saved_transparency_group);
        form_position_ = saved_form_position;
        in_text_ = in_text;
        text_clip_ = std::move(text_clip);
        return true;
    }

    // A form that is a transparency group is composited as a whole at the
    // opacity, blend mode and soft mask in force; its content starts without
    // them. A group that changes nothing (opaque, Normal, unmasked, neither
    // isolated nor knockout) is no group at all.
    void begin_transparency_group(QPDFObjectHandle dict)
    {
        QPDFObjectHandle group = dict.getKey("/Group");
        if (!group.isDictionary())
            return;
        QPDFObjectHandle s = group.getKey("/S");
        if (!s.isName() || s.getName() != "/Transparency")
            return;
        auto flag = [&](const char* key) {
            QPDFObjectHandle v = group.getKey(key);
            return v.isBool() && v.getBoolValue();
        };
        ArtworkGroup made;
        // The group remembers the one around it, which makes a chain from the innermost outward;
        // run_form() puts the outer one back at the end.
        made.parent = transparency_group_;
        made.mask = gs_.soft_mask;
        // The group as a whole takes the fill opacity. Two overlapping squares in a form painted
        // at 0.5 then show no darker overlap: each is opaque within the group, and the result is
        // halved once.
        made.opacity = gs_.fill_alpha;
        made.blend = gs_.blend;
        made.isolated = flag("/I");
        made.knockout = flag("/K");
        gs_.fill_alpha = gs_.stroke_alpha = 1.0;
        gs_.blend = BlendMode::Normal;
        gs_.soft_mask.reset();
        if (made.mask || made.opacity < 1 || made.blend != BlendMode::Normal || made.isolated || made.knockout)
            transparency_group_ = std::make_shared<const ArtworkGroup>(std::move(made));
    }

    void rectangle(double x, double y, double w, double h)
    {
        // Three lines and a closed flag make the rectangle, the fourth side coming from the
        // closing. A negative width or height works too and only turns the direction.
        note_path_start();
        ScenePath p;
        p.start = device(x, y);
        p.segments = {PathSegment::line(device(x + w, y)), PathSegment::line(device(x + w, y + h)),
                      PathSegment::line(device(x, y + h))};
        paths_.push_back(std::move(p));
        closed_.push_back(true);
        current_ = subpath_start_ = device(x, y);
        has_current_ = true;
    }

    bool marked_content_begin(bool with_properties)
    {
        MarkedContent mc;
        // Only a section with the tag /OC can be hidden. Its properties are the last operand,
        // either a name to look up or a dictionary written in place.
        if (with_properties && operands_.size() >= 2 && operands_[operands_.size() - 2].isName() &&
            operands_[operands_.size() - 2].getName() == "/OC") {
            QPDFObjectHandle property = operands_.back();
            QPDFObjectHandle object = property.isName() ? resource("/Properties", property) : property;
            std::optional<ObjectRef> ref;
            if (property.isName()) {
                QPDFObjectHandle resources = frames_.back().resources;
                QPDFObjectHandle props = resources.isDictionary() ? resources.getKey("/Properties") : QPDFObjectHandle::newNull();
                if (props.isDictionary() && props.hasKey(property.getName())) {
                    QPDFObjectHandle raw = props.getKey(property.getName());
                    // Optional content is known by the number of its object, so the reference is
                    // read from the dictionary's entry itself. A dictionary written in place has
                    // no number and goes without one.
                    if (raw.isIndirect())
                        ref = ObjectRef{static_cast<std::uint32_t>(raw.getObjectID()),
                                        static_cast<std::uint16_t>(raw.getGeneration())};
                }
            }
            mc.hidden = is_optional_content_hidden(setup_.hidden, ref, object);
            mc.non_printing = is_optional_content_hidden(setup_.non_printing, ref, object);
        }
        if (marked_.size() >= limits_.max_graphics_depth) {
            stop("this PDF nests its marked content too deeply to import");
            return false;
        }
        // Sections with other tags are pushed as well, though they change nothing; otherwise their
        // EMC would close the section around them.
        marked_.push_back(mc);
        return true;
    }

    bool text_numbers(std::size_t n, double* v) { return numbers(n, v); }

    bool text_operator(std::string_view op)
    {
        double v[6];
        TextState& t = gs_.text;
        if (op == "Tf") {
            if (operands_.size() < 2 || !number(1))
                return false;
            t.size = *number(1);
            QPDFObjectHandle dict = resource("/Font", operands_[0]);
            // A font that isn't found leaves none set, so lettering isn't shown in the font of
            // before. The size is set in either case.
            t.font = dict.isDictionary() ? fonts_.font(dict) : nullptr;
            QPDFObjectHandle subtype = dict.isDictionary() ? dict.getKey("/Subtype") : QPDFObjectHandle::newNull();
            // Null for other fonts, which sends show() back to outlines after a Type 3 font was in
            // use.
            gs_.type3_font = subtype.isName() && subtype.getName() == "/Type3" ? dict : QPDFObjectHandle::newNull();
            return true;
        }
        if (op == "Tc") { if (!text_numbers(1, v)) return false; t.char_spacing = v[0]; return true; }
        if (op == "Tw") { if (!text_numbers(1, v)) return false; t.word_spacing = v[0]; return true; }
        // Given in percent: 80 makes glyphs and advances 0.8 as wide.
        if (op == "Tz") { if (!text_numbers(1, v)) return false; t.horizontal_scale = v[0] / 100; return true; }
        if (op == "TL") { if (!text_numbers(1, v)) return false; t.leading = v[0]; return true; }
        if (op == "Ts") { if (!text_numbers(1, v)) return false; t.rise = v[0]; return true; }
        if (op == "Tr") { if (!text_numbers(1, v)) return false; t.render_mode = static_cast<int>(v[0]); return true; }
        if (op == "Td" || op == "TD") {
            if (!text_numbers(2, v))
                return false;
            // "0 -12 TD" moves down by 12 and sets the leading to 12, so a T* after it goes down
            // by the same amount.
            if (op == "TD")
                t.leading = -v[1];
            // The move is applied in the line's own space, before its matrix, so it follows the
            // scale and rotation of Tm. It starts from the beginning of the line and not from the
            // end of the text shown last.
            line_matrix_ = concat({1, 0, 0, 1, v[0], v[1]}, line_matrix_);
            text_matrix_ = line_matrix_;
            return true;
        }
        if (op == "Tm") {
            if (!text_numbers(6, v))
                return false;
            line_matrix_ = text_matrix_ = Affine{v[0], v[1], v[2], v[3], v[4], v[5]};
            return true;
        }
        if (op == "T*") {
            next_line();
            return true;
        }
        return false;
    }

    void next_line()
    {
        line_matrix_ = concat({1, 0, 0, 1, 0, -gs_.text.leading}, line_matrix_);
        text_matrix_ = line_matrix_;
    }

    // Tj, TJ, ' and ": the glyphs of one string as one object.
    bool show(std::string_view op)
    {
        note_text();
        if (op == "'" || op == "\"") {
            if (op == "\"") {
                double v[3];
                if (!numbers(3, v))
                    return false;
                gs_.text.word_spacing = v[0];
                gs_.text.char_spacing = v[1];
            }
            next_line();
        }
        if (operands_.empty())
            return false;
        // Type 3 glyphs are content streams and not outlines, so they go their own way, and their
        // shapes become objects of their own.
        if (gs_.type3_font.isInitialized() && gs_.type3_font.isDictionary())
            return show_type3(op);
        std::vector<ScenePath> glyphs;
        QPDFObjectHandle last = operands_.back();
        if (last.isString()) {
            // The outlines of a whole string, or of the strings of one TJ array, collect in
            // `glyphs` and become a single object.
            show_text(gs_.text, last.getStringValue(), text_matrix_, gs_.ctm, glyphs);
        } else if (last.isArray() && op == "TJ") {
            for (int i = 0; i < last.getArrayNItems(); ++i) {
                QPDFObjectHandle item = last.getArrayItem(i);
                if (item.isString())
                    show_text(gs_.text, item.getStringValue(), text_matrix_, gs_.ctm, glyphs);
                else if (item.isNumber() && std::isfinite(item.getNumericValue()))
                    adjust_text(gs_.text, item.getNumericValue(), text_matrix_);
            }
        } else {
            return false;
        }
        int mode = gs_.text.render_mode;
        if (mode >= 4 && mode <= 7 && !glyphs.empty()) {
            // Modes 4 to 7 also add the glyphs to a clip that takes hold at ET.
            if (!add_point_budget(glyphs.size()))
                return false;
            // Copied, because modes 4 to 6 also paint these glyphs below. Clipping waits until ET,
            // so the strings of one text object clip together.
            text_clip_.insert(text_clip_.end(), glyphs.begin(), glyphs.end());
        }
        // Mode 3 is invisible and mode 7 only clips. The strings have been run through show_text()
        // by then, so this test skips painting and nothing else.
        if (glyphs.empty() || hidden() || mode == 3 || mode == 7)
            return true;
        if (!add_point_budget(glyphs.size()))
            return false;
        // Modes 0 to 3 are fill, stroke, both and neither; 4 to 7 are the same four with clipping
        // added.
        bool fill = mode == 0 || mode == 2 || mode == 4 || mode == 6;
        bool stroke = mode == 1 || mode == 2 || mode == 5 || mode == 6;
        ArtworkObject object;
        object.kind = ObjectKind::Text;
        object.paint = fill && stroke ? PaintKind::FillStroke : fill ? PaintKind::Fill : PaintKind::Stroke;
        if (fill) {
            // Lettering filled with a gradient is that gradient inside the glyphs, as a path would be.
            Paint p = paint_of(gs_.fill_space, gs_.fill, gs_.fill_pattern);
            object.fill = p.colour;
            // The glyphs are copied into the pattern's area, as they are still needed as the
            // object's own outline further down.
            if (p.pattern)
                fill_with_pattern(object, glyphs, false);
        }
        if (stroke) {
            Paint p = paint_of(gs_.stroke_space, gs_.stroke, gs_.stroke_pattern);
            object.stroke = p.colour;
            object.stroke_width = line_width_px();
            refuse_unfinite_width(object.stroke_width);
            set_line_style(object);
            set_pattern_stroke(object, p.pattern);
        }
        // Lettering outlined in a cutting spot is cut like any other such line.
        object.cut_line = object.paint == PaintKind::Stroke && object.stroke && is_cut_spot(*object.stroke);
        if (object.cut_line && gs_.dashed)
            art_.dashed_cut_lines = true;
        object.paths.assign(std::make_move_iterator(glyphs.begin()), std::make_move_iterator(glyphs.end()));
        object.closed.assign(object.paths.size(), true);
        object.first = object.last = position();
        path_points_ = 0;
        push_object(std::move(object));
        return true;
    }

    // Tj and TJ in a Type 3 font: each glyph's procedure runs like a form, in
    // glyph space (FontMatrix, then size, rise and the text matrix).
    bool show_type3(std::string_view op)
    {
        QPDFObjectHandle font = gs_.type3_font;
        QPDFObjectHandle last = operands_.back();
        std::vector<QPDFObjectHandle> items;
        if (last.isString())
            items.push_back(last);
        else if (last.isArray() && op == "TJ")
            items = last.getArrayAsVector();
        else
            return false;
        Affine font_matrix{0.001, 0, 0, 0.001, 0, 0};
        if (QPDFObjectHandle m = font.getKey("/FontMatrix"); m.isArray() && m.getArrayNItems() == 6) {
            Affine read{};
            bool ok = true;
            for (int i = 0; i < 6; ++i) {
                QPDFObjectHandle v = m.getArrayItem(i);
                ok = ok && v.isNumber() && std::isfinite(v.getNumericValue());
                read[static_cast<std::size_t>(i)] = ok ? v.getNumericValue() : 0;
            }
            if (ok)
                font_matrix = read;
        }
        // Codes to glyph names through the Differences of the font's Encoding.
        std::array<std::string, 256> names;
        QPDFObjectHandle encoding = font.getKey("/Encoding");
        QPDFObjectHandle differences = encoding.isDictionary() ? encoding.getKey("/Differences") : QPDFObjectHandle::newNull();
        if (differences.isArray()) {
            long long code = 0;
            for (int i = 0, n = differences.getArrayNItems(); i < n; ++i) {
                QPDFObjectHandle d = differences.getArrayItem(i);
                if (d.isInteger())
                    code = d.getIntValue();
                else if (d.isName() && code >= 0 && code < 256)
                    names[static_cast<std::size_t>(code++)] = d.getName();
            }
        }
        QPDFObjectHandle procs = font.getKey("/CharProcs");
        QPDFObjectHandle widths = font.getKey("/Widths");
        QPDFObjectHandle first = font.getKey("/FirstChar");
        const long long first_char = first.isInteger() ? first.getIntValue() : 0;
        QPDFObjectHandle resources = font.getKey("/Resources");
        // Refers into gs_, which run_form() replaces and restores for each glyph, so it reads the
        // same values again after the glyph has run.
        const TextState& t = gs_.text;
        const int mode = t.render_mode;
        for (QPDFObjectHandle& item : items) {
            if (item.isNumber()) {
                if (std::isfinite(item.getNumericValue()))
                    adjust_text(t, item.getNumericValue(), text_matrix_);
                continue;
            }
            if (!item.isString())
                continue;
            // Read as unsigned char, so a code from 128 up stays a valid index into the 256 names.
            for (unsigned char code : item.getStringValue()) {
                const std::string& name = names[code];
                QPDFObjectHandle proc = procs.isDictionary() && !name.empty() && procs.hasKey(name)
                                            ? procs.getKey(name)
                                            : QPDFObjectHandle::newNull();
                // Size and horizontal scale stretch the glyph and the rise lifts it: at size 12
                // with a scale of 0.5 the glyph is 6 units wide and 12 high for each unit of text
                // space.
                const Affine to_text{t.size * t.horizontal_scale, 0, 0, t.size, 0, t.rise};
                if (proc.isStream() && !hidden() && mode != 3 && mode != 7) {
                    const Affine saved_ctm = gs_.ctm;
                    gs_.ctm = concat(concat(concat(font_matrix, to_text), text_matrix_), saved_ctm);
                    const auto saved_glyph = std::make_pair(glyph_start_, uncoloured_glyph_);
                    // Arms the test for d1, which execute() does on the first operator and then
                    // disarms. Both flags are put back after the glyph, so they don't reach the
                    // next glyph or the page.
                    glyph_start_ = true;
                    uncoloured_glyph_ = false;
                    const bool ran = run_form(proc, resources);
                    std::tie(glyph_start_, uncoloured_glyph_) = saved_glyph;
                    gs_.ctm = saved_ctm;
                    if (!ran || error_)
                        return !error_;
                }
                double w = 0;
                // Widths begins at FirstChar: with 32 there, code 65 is entry 33. A code outside
                // the array has width 0 and moves on by the spacing alone.
                const long long at = static_cast<long long>(code) - first_char;
                if (widths.isArray() && at >= 0 && at < widths.getArrayNItems() && widths.getArrayItem(static_cast<int>(at)).isNumber())
                    w = widths.getArrayItem(static_cast<int>(at)).getNumericValue();
                // Widths are in glyph space: 600 with a matrix entry of 0.001 at size 12 moves on
                // by 7.2, plus character spacing, plus word spacing for code 32, all times the
                // horizontal scale. The move is made for hidden or missing glyphs too, so that
                // those after them stay in place.
                const double advance =
                    ((std::isfinite(w) ? w : 0.0) * font_matrix[0] * t.size + t.char_spacing + (code == 32 ? t.word_spacing : 0.0)) *
                    t.horizontal_scale;
                text_matrix_ = concat({1, 0, 0, 1, advance, 0}, text_matrix_);
            }
        }
        return true;
    }

    void note_text()
    {
        if (hidden())
            return;
        // Counted once for each text object, as BT resets the flag, however many strings it shows.
        if (!text_counted_) {
            ++art_.unkept.text;
            text_counted_ = true;
        }
        // Tested before adding, so the text can end up longer than this by what one operator
        // shows.
        if (notes_.shown_text.size() > 4096)
            return;
        for (QPDFObjectHandle operand : operands_) {
            if (operand.isString())
                notes_.shown_text += operand.getStringValue();
            else if (operand.isArray())
                for (int i = 0; i < operand.getArrayNItems(); ++i)
                    if (operand.getArrayItem(i).isString())
                        notes_.shown_text += operand.getArrayItem(i).getStringValue();
        }
        // A space keeps the strings of separate operators from running together.
        notes_.shown_text += ' ';
    }

    // ------------------------------------------------------------ dispatch

    // A Type 3 glyph that starts with d1 is a shape only: all of it, strokes
    // too, is painted in the text's colour (the fill colour, or the stroke
    // colour for outlined text), and colours it sets are not used.
    bool uncoloured_glyph()
    {
        uncoloured_glyph_ = true;
        // Modes 1 and 5 are the ones that only outline. Both colours are made the same here
        // because the glyph may use either; run_form() restores the caller's state afterwards.
        if (gs_.text.render_mode == 1 || gs_.text.render_mode == 5) {
            gs_.fill_space = gs_.stroke_space;
            gs_.fill = gs_.stroke;
            gs_.fill_pattern = gs_.stroke_pattern;
        } else {
            gs_.stroke_space = gs_.fill_space;
            gs_.stroke = gs_.fill;
            gs_.stroke_pattern = gs_.fill_pattern;
        }
        return true;
    }

    static bool sets_colour(std::string_view op)
    {
        static constexpr std::string_view kColourOperators[] = {"g", "G", "k", "K", "rg", "RG", "cs", "CS",
                                                                "sc", "SC", "scn", "SCN"};
        return std::find(std::begin(kColourOperators), std::end(kColourOperators), op) != std::end(kColourOperators);
    }

    // Returns false for an operation that could not be carried out.
    bool execute(std::string_view op)
    {
        // d0 and d1 only mean something as a glyph's first operator.
        const bool glyph_first = std::exchange(glyph_start_, false);
        // Reported as carried out, since ignoring these colours is what is asked for. It also
        // holds for the cells of uncoloured tiling patterns, where tiling_pattern() sets the flag.
        if (uncoloured_glyph_ && sets_colour(op))
            return true;
        double v[6];
        // Sorting by length first keeps the frequent one-letter operators to a single switch,
        // without comparing strings.
        switch (op.size()) {
        case 1:
            switch (op[0]) {
            case 'q':
                if (stack_.size() >= limits_.max_graphics_depth) {
                    stop("this PDF saves too many graphics states to import");
                    return false;
                }
                stack_.push_back(gs_);
                return true;
            case 'Q':
                // A Q with nothing left to restore in this form or page fails and changes nothing,
                // so the states a caller saved stay on the stack.
                if (stack_.size() <= frames_.back().graphics_floor)
                    return false;
                gs_ = std::move(stack_.back());
                stack_.pop_back();
                return true;
            case 'm': return numbers(2, v) && path_move(v[0], v[1]);
            case 'l': return numbers(2, v) && path_line(v[0], v[1]);
            case 'c': return numbers(6, v) && path_curve(v);
            case 'v':
            case 'y': {
                if (!numbers(4, v) || !ensure_subpath())
                    return false;
                if (!add_point_budget(3))
                    return false;
                Point c1, c2, end;
                // `v` uses the current point as its first control, `y` its end point as the
                // second. From (0, 0), "5 5 9 0 v" has its controls at (0, 0) and (5, 5) and ends
                // at (9, 0).
                if (op[0] == 'v') {
                    c1 = current_;
                    c2 = device(v[0], v[1]);
                    end = device(v[2], v[3]);
                } else {
                    c1 = device(v[0], v[1]);
                    c2 = end = device(v[2], v[3]);
                }
                paths_.back().segments.push_back(PathSegment::cubic(c1, c2, end));
                current_ = end;
                return true;
            }
            case 'h':
                close_subpath();
                return true;
            case 'S': paint(false, true, false, false); return true;
            case 's': paint(false, true, false, true); return true;
            case 'f':
            case 'F': paint(true, false, false, false); return true;
            case 'B': paint(true, true, false, false); return true;
            case 'b': paint(true, true, false, true); return true;
            // Paints nothing, but goes through paint() so that a pending clip is applied and the
            // path cleared.
            case 'n': paint(false, false, false, false); return true;
            case 'W': pending_clip_ = PendingClip::NonZero; return true;
            case 'w':
                if (!numbers(1, v))
                    return false;
                // A negative width is drawn as its size.
                gs_.line_width = std::fabs(v[0]);
                return true;
            case 'd':
                if (operands_.size() < 2 || !operands_[0].isArray())
                    return false;
                // The array comes first and the phase last; a phase that isn't a number reaches
                // set_dash() as none and counts as 0.
                set_dash(operands_[0], number(operands_.size() - 1));
                return true;
            case 'g': return set_device(false, device_gray());
            case 'G': return set_device(true, device_gray());
            case 'k': return set_device(false, device_cmyk());
            case 'K': return set_device(true, device_cmyk());
            case 'J':
            case 'j':
                if (!operands_.empty())
                    set_style_number(op[0] == 'J' ? gs_.line_cap : gs_.line_join, number(operands_.size() - 1));
                return true;
            case 'M':
                if (!operands_.empty())
                    if (auto v = number(operands_.size() - 1); v && *v >= 1)
                        gs_.miter_limit = *v;
                return true;
            case 'i':
                return true;
            case '\'':
            case '"':
                return show(op);
            default: return false;
            }
        case 2:
            if (op == "re") {
                if (!numbers(4, v) || !add_point_budget(4))
                    return false;
                rectangle(v[0], v[1], v[2], v[3]);
                return true;
            }
            if (op == "cm") {
                if (!numbers(6, v))
                    return false;
                // The new matrix comes first and the old one after, so "2 0 0 2 0 0 cm" scales
                // what follows in the coordinates in force, not on the page.
                gs_.ctm = concat({v[0], v[1], v[2], v[3], v[4], v[5]}, gs_.ctm);
                return true;
            }
            if (op == "f*") { paint(true, false, true, false); return true; }
            if (op == "B*") { paint(true, true, true, false); return true; }
            if (op == "b*") { paint(true, true, true, true); return true; }
            if (op == "W*") { pending_clip_ = PendingClip::EvenOdd; return true; }
            if (op == "rg") return set_device(false, device_rgb());
            if (op == "RG") return set_device(true, device_rgb());
            if (op == "cs") return set_space(false);
            if (op == "CS") return set_space(true);
            if (op == "sc") return set_components(false);
            if (op == "SC") return set_components(true);
            if (op == "gs") return set_ext_gstate();
            if (op == "Do") return do_xobject();
            if (op == "sh")
                return paint_shading();
            if (op == "BT") {
                in_text_ = true;
                // Clip glyphs count from BT to ET, and both matrices start again from the
                // identity.
                text_clip_.clear();
                text_counted_ = false;
                text_matrix_ = line_matrix_ = Affine{1, 0, 0, 1, 0, 0};
                return true;
            }
            if (op == "ET") {
                in_text_ = false;
                apply_text_clip();
                return true;
            }
            if (op == "Tj" || op == "TJ") return show(op);
            if (op[0] == 'T') return text_operator(op);
            if (op == "BI") return true;
            if (op == "ID") {
                // BI has cleared the operands, so what has gathered by now is the image's keys and
                // values. They are kept because handle() clears the operands again before EI
                // comes.
                inline_dict_ = operands_;
                return true;
            }
            if (op == "EI") {
                if (hidden())
                    return true;
                // qpdf gives the image's bytes as one object between ID and EI, and that is the
                // operand looked for here.
                for (QPDFObjectHandle operand : operands_)
                    if (operand.isInlineImage()) {
                        QPDFObjectHandle stream = inline_image_stream(operand.getInlineImageValue());
                        if (!image_budget(stream.getDict(), false))
                            return !error_;
                        emit_area_object(ObjectKind::Image, PaintKind::Image, unit_square());
                        note_spots_of(stream.getDict());
                        if (!art_.objects.empty() && !image_filter_unsupported(stream.getDict()))
                            attach_image(stream, art_.objects.back());
                        return true;
                    }
                return false;
            }
            if (op == "d1" && glyph_first)
                return uncoloured_glyph();
            // Known operators that change nothing in the artwork are accepted here, so they don't
            // count as skipped. A d1 that isn't a glyph's first operator is one of them.
            if (op == "MP" || op == "DP" || op == "d0" || op == "d1" || op == "BX" || op == "EX" || op == "ri" ||
                false)
                return true;
            return false;
        case 3:
            if (op == "scn") return set_components(false);
            if (op == "SCN") return set_components(true);
            if (op == "BMC") return marked_content_begin(false);
            if (op == "BDC") return marked_content_begin(true);
            if (op == "EMC") {
                // An EMC without a BMC or BDC of its own in this form fails, so a form can't close
                // a section the page opened and make hidden content show.
                if (marked_.size() <= frames_.back().marked_floor)
                    return false;
                marked_.pop_back();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

    // Stands first because members are built in the order they are declared, and the constructor
    // may give it to fonts_.
    PosixFileSource posix_files_;
    QPDF& pdf_;
    const PageSetup& setup_;
    const ImportLimits& limits_;
    ImportedArtwork& art_;
    Clock::time_point deadline_;
    std::optional<Error> error_;
    InterpretNotes notes_;
    FontSet fonts_;
    Affine text_matrix_{1, 0, 0, 1, 0, 0};
    Affine line_matrix_{1, 0, 0, 1, 0, 0};

    std::vector<QPDFObjectHandle> operands_;
    // Beside each operand: its value when the plain-content reader gave a number
    // (the operand itself is then an empty handle).
    std::vector<std::optional<double>> operand_values_;
    std::vector<QPDFObjectHandle> inline_dict_; // the keys and values between BI and ID
    GraphicsState gs_;
    std::vector<GraphicsState> stack_;
    std::vector<Frame> frames_;
    std::vector<MarkedContent> marked_;
    // The forms being run at the moment, from the outermost to the innermost. run_form() uses it
    // to find a drawing that contains itself.
    std::set<QPDFObjGen> active_forms_;
    std::map<QPDFObjGen, std::string> form_data_;

    ObjectPaths paths_;
    PathFlags closed_;
    Point current_, subpath_start_;
    bool has_current_ = false;
    std::size_t path_points_ = 0;
    PendingClip pending_clip_ = PendingClip::None;
    ContentPosition path_start_;
    std::size_t segments_ahead_ = 0; // known segments of the subpath the next move starts
    std::array<std::shared_ptr<const ArtworkColour>, 8> recent_colours_;
    std::shared_ptr<const StrokeDash> recent_dash_;
    std::size_t next_recent_colour_ = 0;
    // A colour once resolved: resolving again gives the same, and its spot names are noted already.
    struct RecentPaint {
        ColourSpacePtr space;
        std::vector<double> components;
        Paint paint;
    };
    // Entries not yet filled have no space, so they match no colour.
    std::array<RecentPaint, 8> recent_paints_;
    // Decoded image objects by object and stencil colour (see attach_image).
    std::map<std::tuple<int, int, std::uint8_t, std::uint8_t, std::uint8_t>, std::shared_ptr<const RgbaRaster>>
        decoded_images_;
    // Counts up without end; its remainder by 8 picks the entry to replace.
    std::size_t next_recent_paint_ = 0;

    std::uint32_t stream_index_ = 0;
    std::uint32_t operator_index_ = 0;
    ContentPosition form_position_;
    std::optional<std::uint32_t> group_;
    std::uint32_t next_group_ = 0;
    std::shared_ptr<const ArtworkGroup> transparency_group_; // the innermost being painted
    std::shared_ptr<const ArtworkCompositing> last_compositing_; // shared by the objects painted alike
    // Soft masks made from their group, by the ExtGState's mask and the matrix it was set under.
    std::map<std::pair<QPDFObjGen, Affine>, std::shared_ptr<const ArtworkSoftMask>> soft_masks_;
    // Masks inside the groups of masks, as cairo writes a gradient mask, go this deep.
    static constexpr int kMostSoftMaskDepth = 4;
    int soft_mask_depth_ = 0;
    std::size_t operator_count_ = 0;
    std::size_t total_stream_bytes_ = 0;
    double image_bytes_ = 0;
    bool in_text_ = false;
    bool text_counted_ = false;
    std::vector<ScenePath> text_clip_; // glyphs of clipping text modes since BT
    // Filled while an object's pattern or mesh is read and emptied by finish_object(). Anything
    // put in has to be followed by the object it is for.
    std::vector<ClipPath> object_clips_; // clips of the next object alone, after those in force
    std::size_t pattern_depth_ = 0;      // tiling patterns inside tiling patterns
    std::map<std::tuple<int, int, std::vector<double>, const void*>, std::shared_ptr<const ArtworkPattern>>
        tiling_patterns_;
    bool glyph_start_ = false;      // the next operator is a Type 3 glyph's first
    bool uncoloured_glyph_ = false; // inside a Type 3 glyph that began with d1
};

} // namespace

Result<InterpretNotes> interpret_page(QPDF& pdf, const PageSetup& setup, const ImportLimits& limits,
                                      ImportedArtwork& artwork)
{
    // The objects' many short paths are cut from a few large runs.
    BlockPoolScope pooled;
    // Made after the pool scope and so destroyed before it: the paths the interpreter still holds
    // are released while the scope is in force.
    Interpreter interpreter(pdf, setup, limits, artwork);
    return interpreter.run();
}

} // namespace tracer::import
