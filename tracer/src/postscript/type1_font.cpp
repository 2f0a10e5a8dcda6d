/*
 * Turns the encrypted part of a Type 1 font into outlines in three stages, each fed by the one
 * before. decrypt_eexec opens the section, read_type1_glyphs scans the plain text for subroutines
 * and glyph programs without executing any PostScript, and draw_type1_glyph runs one program on a
 * Machine that writes to the sink. The programs are kept in Type1Glyphs as the font stores them;
 * Machine::run decrypts each one as it is entered, unless len_iv is negative.
 */
#include "type1_font.h"

#include "tracer/postscript/data_block.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace tracer::postscript {

namespace {

// The key for a byte depends on the cipher bytes before it, so decoding has to start at the first
// byte and the lead bytes are cut off afterwards. With r = 55665 the first byte is XORed with
// 55665 >> 8 = 217. Input no longer than `skip` gives an empty string.
std::string decrypt(std::string_view in, std::uint16_t r, std::size_t skip)
{
    std::string out;
    out.reserve(in.size());
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(static_cast<char>(c ^ (r >> 8)));
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    }
    return out.size() > skip ? out.substr(skip) : std::string();
}

// The decrypted section's own words, read without running it.
struct Reader {
    std::string_view text;
    std::size_t at = 0;

    void skip_space()
    {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    }
    // A word ends at white space or before a slash or bracket, so `/A/B` reads as `/A` and then
    // `/B`. At the end of the text the result is empty.
    std::string_view word()
    {
        skip_space();
        const std::size_t from = at;
        if (at < text.size() && text[at] == '/')
            ++at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != '/' &&
               text[at] != '[' && text[at] != ']' && text[at] != '{' && text[at] != '}')
            ++at;
        // A bracket on its own becomes a one-character word. Without this step the position would
        // stand still and a loop over words would not end.
        if (at == from && at < text.size())
            ++at;
        return text.substr(from, at - from);
    }
    std::optional<long> integer()
    {
        const std::string_view w = word();
        long v = 0;
        const auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || p != w.data() + w.size())
            return std::nullopt;
        return v;
    }
    // After `len RD`: one space, then the bytes.
    std::optional<std::string> binary(long length)
    {
        const std::string_view marker = word();
        if (marker.empty() || length < 0 || at + 1 + static_cast<std::size_t>(length) > text.size())
            return std::nullopt;
        // Exactly one byte is passed over: skip_space would also eat leading data bytes that
        // happen to equal white space.
        ++at;
        std::string bytes(text.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
        return bytes;
    }
};

// The glyph names of StandardEncoding that accented characters are built from.
std::string_view standard_name(int code)
{
    static const std::array<std::string_view, 15> kAccents = {
        "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent", "dieresis",
        "",      "ring",  "cedilla",    "",      "hungarumlaut", "ogonek", "caron"};
    static const std::array<std::string_view, 10> kDigits = {"zero", "one", "two",   "three", "four",
                                                             "five", "six", "seven", "eight", "nine"};
    static std::array<char, 2> letter{};
    if (code >= 193 && code <= 207)
        return kAccents[static_cast<std::size_t>(code - 193)];
    if (code >= '0' && code <= '9')
        return kDigits[static_cast<std::size_t>(code - '0')];
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) {
        letter[0] = static_cast<char>(code);
        return std::string_view(letter.data(), 1);
    }
    if (code == 245)
        return "dotlessi";
    return {};
}

// The state of one glyph program while it runs. Subroutines and the base of a composite run on the
// same Machine and share its stack, point and budget; the accent gets a Machine of its own with
// shifted offsets.
struct Machine {
    Machine(const Type1Glyphs& g, GlyphOutlineSink& s) : glyphs(g), sink(s) {}

    const Type1Glyphs& glyphs;
    GlyphOutlineSink& sink;
    std::vector<double> stack;
    std::vector<double> results; // what other-subroutines give back to `pop`
    double x = 0, y = 0;         // current point
    double offset_x = 0, offset_y = 0;
    double width = 0;
    bool open = false; // a subpath is open
    bool flex = false;
    std::vector<std::pair<double, double>> flex_points;
    bool accent = false; // drawing the accent of a composite: its width is not the glyph's
    int depth = 0;
    // Subroutines that call each other many times over would run without end: one
    // glyph gets this many bytes of program, however they are reached.
    std::size_t steps = 0;
    static constexpr std::size_t kMaxSteps = 200'000;

    // A new subpath closes the one still open. Within a flex the moves serve to mark points, so
    // nothing reaches the sink and the subpath stays open.
    void move(double nx, double ny)
    {
        x = nx, y = ny;
        if (flex)
            return;
        if (open)
            sink.close();
        sink.move_to(static_cast<float>(x + offset_x), static_cast<float>(y + offset_y));
        open = true;
    }
    void line(double nx, double ny)
    {
        x = nx, y = ny;
        sink.line_to(static_cast<float>(x + offset_x), static_cast<float>(y + offset_y));
    }
    void curve(double x1, double y1, double x2, double y2, double x3, double y3)
    {
        sink.cubic_to(static_cast<float>(x1 + offset_x), static_cast<float>(y1 + offset_y),
                      static_cast<float>(x2 + offset_x), static_cast<float>(y2 + offset_y),
                      static_cast<float>(x3 + offset_x), static_cast<float>(y3 + offset_y));
        x = x3, y = y3;
    }
    // Operands count from the bottom of the stack, and a missing one reads as 0 instead of failing
    // the glyph.
    double at(std::size_t i) const { return i < stack.size() ? stack[i] : 0.0; }

    // False for a malformed program; `done` is set by endchar.
    bool run(std::string_view encrypted, bool& done);
};

bool Machine::run(std::string_view encrypted, bool& done)
{
    // Depth goes up here and the caller takes it down after a successful return. A failure leaves
    // it raised, which has no effect as the whole glyph is given up.
    if (++depth > 20)
        return false;
    const std::string code = glyphs.len_iv < 0 ? std::string(encrypted)
                                               : decrypt(encrypted, 4330, static_cast<std::size_t>(glyphs.len_iv));
    // `done` is shared with the callers, so an endchar inside a subroutine stops the loops above
    // it as well.
    for (std::size_t i = 0; i < code.size() && !done;) {
        if (++steps > kMaxSteps)
            return false;
        const int v = static_cast<unsigned char>(code[i++]);
        if (v >= 32) {
            if (v <= 246) {
                stack.push_back(v - 139);
            } else if (v <= 254) {
                if (i >= code.size())
                    return false;
                const int w = static_cast<unsigned char>(code[i++]);
                // Two bytes cover 108 to 1131 and their negatives: 248, 10 gives 1 * 256 + 10 +
                // 108 = 374, and 251, 0 gives -108.
                stack.push_back(v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108);
            } else {
                if (i + 4 > code.size())
                    return false;
                std::uint32_t n = 0;
                for (int k = 0; k < 4; ++k)
                    n = n << 8 | static_cast<unsigned char>(code[i++]);
                stack.push_back(static_cast<std::int32_t>(n));
            }
            if (stack.size() > 64)
                return false;
            continue;
        }
        switch (v) {
        case 1:  // hstem
        case 3:  // vstem
            break;
        case 4: move(x, y + at(0)); break;
        case 5: line(x + at(0), y + at(1)); break;
        case 6: line(x + at(0), y); break;
        case 7: line(x, y + at(0)); break;
        // Each point is relative to the one before: operands 10 0 10 10 0 10 from (0, 0) give (10,
        // 0), (20, 10) and (20, 20).
        case 8: curve(x + at(0), y + at(1), x + at(0) + at(2), y + at(1) + at(3), x + at(0) + at(2) + at(4),
                      y + at(1) + at(3) + at(5));
            break;
        case 9:
            if (open)
                sink.close();
            open = false;
            break;
        case 10: { // callsubr
            if (stack.empty())
                return false;
            // The index alone is taken off; what lies beneath it is left as arguments for the
            // subroutine.
            const auto n = static_cast<long>(stack.back());
            stack.pop_back();
            if (n < 0 || static_cast<std::size_t>(n) >= glyphs.subrs.size())
                return false;
            if (!run(glyphs.subrs[static_cast<std::size_t>(n)], done))
                return false;
            --depth;
            continue; // the subroutine's results stay on the stack
        }
        case 11: return true; // return
        case 13:                // hsbw: side bearing x, width
            x = at(0), y = 0;
            if (!accent)
                width = at(1);
            break;
        case 14: // endchar
            if (open)
                sink.close();
            open = false;
            done = true;
            break;
        case 21: move(x + at(0), y + at(1)); break;
        case 22: move(x + at(0), y); break;
        case 30: curve(x, y + at(0), x + at(1), y + at(0) + at(2), x + at(1) + at(3), y + at(0) + at(2)); break;
        case 31: curve(x + at(0), y, x + at(0) + at(1), y + at(2), x + at(0) + at(1), y + at(2) + at(3)); break;
        case 12: {
            if (i >= code.size())
                return false;
            const int e = static_cast<unsigned char>(code[i++]);
            switch (e) {
            case 6: { // seac: asb adx ady bchar achar
                const double asb = at(0), adx = at(1), ady = at(2);
                const std::string_view base = standard_name(static_cast<int>(at(3)));
                const std::string_view mark = standard_name(static_cast<int>(at(4)));
                stack.clear();
                const auto b = glyphs.charstrings.find(base);
                const auto a = glyphs.charstrings.find(mark);
                if (b == glyphs.charstrings.end() || a == glyphs.charstrings.end())
                    return false;
                // Base and accent each get a flag of their own: one already set by an endchar
                // would stop the next run before its first byte.
                bool base_done = false;
                if (!run(b->second, base_done))
                    return false;
                --depth;
                Machine accent_part{glyphs, sink};
                accent_part.accent = true;
                // The accent's program starts at its own side bearing. When that equals asb,
                // taking asb out lands the point at adx: asb 50 and adx 180 shift by 130, and 50 +
                // 130 = 180.
                accent_part.offset_x = offset_x + adx - asb;
                accent_part.offset_y = offset_y + ady;
                // The accent counts against this glyph's nesting and budget: an accent
                // built from itself ends.
                accent_part.depth = depth;
                accent_part.steps = steps;
                bool accent_done = false;
                if (!accent_part.run(a->second, accent_done))
                    return false;
                steps = accent_part.steps;
                done = true;
                continue;
            }
            case 7: // sbw
                x = at(0), y = at(1);
                if (!accent)
                    width = at(2);
                break;
            case 12: { // div
                if (stack.size() < 2 || stack.back() == 0)
                    return false;
                const double d = stack.back();
                stack.pop_back();
                // The quotient stays on the stack as an operand: 1000 4 div leaves 250.
                stack.back() /= d;
                continue;
            }
            case 16: { // callothersubr: args n othersubr
                if (stack.size() < 2)
                    return false;
                const auto other = static_cast<long>(stack.back());
                stack.pop_back();
                const auto n = static_cast<long>(stack.back());
                stack.pop_back();
                if (n < 0 || static_cast<std::size_t>(n) > stack.size())
                    return false;
                std::vector<double> args(stack.end() - n, stack.end());
                stack.resize(stack.size() - static_cast<std::size_t>(n));
                results.clear();
                if (other == 1) {
                    flex = true;
                    flex_points.clear();
                } else if (other == 2) {
                    flex_points.emplace_back(x, y);
                } else if (other == 0 && flex) {
                    flex = false;
                    // Seven moves make a flex. The first marks a reference point that neither
                    // curve uses, so the curves take points 1 to 6.
                    if (flex_points.size() >= 7) {
                        const auto& p = flex_points;
                        curve(p[1].first, p[1].second, p[2].first, p[2].second, p[3].first, p[3].second);
                        curve(p[4].first, p[4].second, p[5].first, p[5].second, p[6].first, p[6].second);
                    }
                    // Stored backwards, as pop takes from the end: arguments 50 120 40 give pops
                    // of 120 and then 40, the order setcurrentpoint reads.
                    if (args.size() >= 3)
                        results = {args[2], args[1]};
                } else if (other == 3) {
                    // The next pop gives 3 whatever was passed, so a callsubr after it runs
                    // subroutine 3.
                    results = {3};
                } else {
                    // Reversed, so that successive pops put the arguments back in their old order:
                    // 10 20 comes back as 10 20. A 0 outside a flex ends up here too.
                    results.assign(args.rbegin(), args.rend());
                }
                continue;
            }
            case 17: // pop
                if (!results.empty()) {
                    stack.push_back(results.back());
                    results.pop_back();
                }
                continue;
            case 33: // setcurrentpoint
                x = at(0), y = at(1);
                break;
            default: // dotsection, vstem3, hstem3
                break;
            }
            break;
        }
        default: return false;
        }
        // Reached through `break`: operands are read from the bottom, so leftovers would be taken
        // for the next operator's. Operators that leave values for later use `continue` to keep
        // the stack.
        stack.clear();
    }
    return true;
}

} // namespace

std::string decrypt_eexec(std::string_view section)
{
    std::size_t from = 0;
    while (from < section.size() && std::isspace(static_cast<unsigned char>(section[from])))
        ++from;
    section.remove_prefix(from);
    // The hex form starts with four hex digits; what follows the section decodes
    // into bytes after its end, which nothing reads.
    bool hex = section.size() >= 4;
    // All four have to be hex digits, because a binary section may begin with one or two by
    // chance. Fewer than four bytes count as binary.
    for (std::size_t i = 0; i < 4 && hex; ++i)
        hex = std::isxdigit(static_cast<unsigned char>(section[i])) != 0;
    return decrypt(hex ? decode_ascii_hex(section) : std::string(section), 55665, 4);
}

Type1Glyphs read_type1_glyphs(std::string_view decrypted)
{
    Type1Glyphs glyphs;
    if (const std::size_t iv = decrypted.find("/lenIV"); iv != std::string_view::npos) {
        Reader r{decrypted, iv + 6};
        if (const auto v = r.integer())
            glyphs.len_iv = static_cast<int>(*v);
    }
    if (const std::size_t subrs = decrypted.find("/Subrs"); subrs != std::string_view::npos) {
        Reader r{decrypted, subrs + 6};
        const auto count = r.integer();
        // Bounds the allocation before it is made. Numbers the font leaves out stay empty and run
        // as subroutines that do nothing.
        if (count && *count > 0 && *count < 65536) {
            glyphs.subrs.resize(static_cast<std::size_t>(*count));
            (void)r.word(); // array
            for (;;) {
                const std::size_t mark = r.at;
                if (r.word() != "dup") {
                    r.at = mark;
                    break;
                }
                const auto index = r.integer();
                const auto length = r.integer();
                if (!index || !length)
                    break;
                auto bytes = r.binary(*length);
                if (!bytes)
                    break;
                if (*index >= 0 && static_cast<std::size_t>(*index) < glyphs.subrs.size())
                    glyphs.subrs[static_cast<std::size_t>(*index)] = std::move(*bytes);
                (void)r.word(); // NP, or "noaccess put"
                // The ending may be one word or two: a second word that is not `put` belongs to
                // the next entry and is read again.
                const std::size_t after = r.at;
                if (r.word() != "put")
                    r.at = after;
            }
        }
    }
    if (const std::size_t cs = decrypted.find("/CharStrings"); cs != std::string_view::npos) {
        Reader r{decrypted, cs + 12};
        while (r.at < decrypted.size() && r.word() != "begin") {
        }
        for (;;) {
            const std::string_view name = r.word();
            if (name.size() < 2 || name[0] != '/')
                break;
            const auto length = r.integer();
            if (!length)
                break;
            auto bytes = r.binary(*length);
            if (!bytes)
                break;
            // A name met twice keeps its last program. A damaged entry ends the loop, and the
            // glyphs read before it are kept.
            glyphs.charstrings.insert_or_assign(std::string(name.substr(1)), std::move(*bytes));
            (void)r.word(); // ND, or "noaccess def"
            const std::size_t after = r.at;
            if (r.word() != "def")
                r.at = after;
        }
    }
    return glyphs;
}

std::optional<double> draw_type1_glyph(const Type1Glyphs& glyphs, std::string_view charstring,
                                       GlyphOutlineSink& sink)
{
    // The sink may already hold other outlines; a failed glyph is cut back to this length so that
    // no half-drawn path is left behind.
    const std::size_t kept = sink.path.size();
    Machine machine{glyphs, sink};
    bool done = false;
    if (!machine.run(charstring, done)) {
        sink.path.resize(kept);
        return std::nullopt;
    }
    // endchar closes its subpath and clears `open`, so this acts when the program ran out without
    // one.
    if (machine.open)
        sink.close();
    return machine.width;
}

} // namespace tracer::postscript
