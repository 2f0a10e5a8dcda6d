/*
 * Finds out what an EPS file says about itself before any of it runs: where the PostScript program
 * lies, which boxes it states, who made it and which procedure set it carries. unwrap_dos_eps
 * comes first, because the other functions scan plain program text; the view it returns points
 * into the caller's bytes. read_eps_header then walks the "%%" comments once, passes their values
 * to small parsers that give nothing on malformed text, and picks the procedure set with a second
 * scan by find_set_names. Only a damaged preview header is an error.
 */
#include "tracer/postscript/eps_header.h"

#include "tracer/postscript/scanner.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tracer::postscript {

namespace {

// The caller makes sure that at + 4 bytes exist. Bytes are taken from the last to the first, so 1E
// 00 00 00 gives 30.
std::uint32_t read_le32(std::string_view s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
    return v;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "llx lly urx ury" as four numbers; anything else gives nothing.
std::optional<EpsBoundingBox> parse_box(std::string_view s)
{
    double v[4];
    std::size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        auto number = parse_ps_number(s.substr(start, i - start));
        if (!number)
            return std::nullopt;
        v[k] = number->as_double();
    }
    // A fifth word rejects the whole box, while trailing blanks do not. The order of the corners
    // is left for interpret_eps to check.
    if (!trim(s.substr(i)).empty())
        return std::nullopt;
    return EpsBoundingBox{v[0], v[1], v[2], v[3]};
}

// "name width height ..." of the first medium a document names: the page from
// its origin. A medium without a positive size gives nothing.
std::optional<EpsBoundingBox> parse_medium(std::string_view s)
{
    s = trim(s);
    const std::size_t name_end = s.find_first_of(" \t");
    if (name_end == std::string_view::npos)
        return std::nullopt;
    s = trim(s.substr(name_end));
    double size[2];
    for (double& v : size) {
        // Without the min, a last word with no blank after it would leave npos here, and
        // substr(end) below would throw.
        const std::size_t end = std::min(s.find_first_of(" \t"), s.size());
        auto number = parse_ps_number(s.substr(0, end));
        if (!number || !(number->as_double() > 0))
            return std::nullopt;
        v = number->as_double();
        s = trim(s.substr(end));
    }
    return EpsBoundingBox{0, 0, size[0], size[1]};
}

// Slot and flag work together across calls: "(atend)" in the header sets the flag, "0 0 100 50" in
// the trailer then fills the slot and clears it, and later boxes are ignored. A malformed box
// changes neither, so a later one can still count.
void take_box(std::optional<EpsBoundingBox>& slot, bool& deferred, std::string_view rest)
{
    rest = trim(rest);
    if (rest == "(atend)") {
        deferred = true;
        return;
    }
    // The header's box holds unless it was deferred to the trailer.
    if (slot && !deferred)
        return;
    if (auto box = parse_box(rest)) {
        slot = box;
        deferred = false;
    }
}

} // namespace

Result<std::string_view> unwrap_dos_eps(std::string_view file)
{
    if (file.size() < 4 || static_cast<unsigned char>(file[0]) != 0xC5 ||
        static_cast<unsigned char>(file[1]) != 0xD0 || static_cast<unsigned char>(file[2]) != 0xD3 ||
        static_cast<unsigned char>(file[3]) != 0xC6)
        return file;
    if (file.size() < 12)
        return fail("the EPS file's preview header is damaged");
    // Widened to 64 bits so that the sum below cannot wrap: 0xFFFFFFFF + 2 would be 1 in 32 bits
    // and pass the size test.
    const std::uint64_t offset = read_le32(file, 4);
    const std::uint64_t length = read_le32(file, 8);
    if (offset < 12 || offset + length > file.size() || length == 0)
        return fail("the EPS file's preview header is damaged");
    return file.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

EpsSetNames find_set_names(std::string_view program)
{
    constexpr std::string_view kPrefix = "Adobe_";
    EpsSetNames names;
    for (std::size_t pos = 0; (pos = program.find(kPrefix, pos)) != std::string_view::npos; pos += kPrefix.size()) {
        const std::string_view rest = program.substr(pos);
        // This name settles the choice in read_eps_header whatever else is found, so the search
        // ends here and the other flags tell only of names before it.
        if (rest.starts_with("Adobe_AGM_Core")) {
            names.agm_core = true;
            break;
        }
        names.illustrator = names.illustrator || rest.starts_with("Adobe_Illustrator_");
        names.illustrator_a = names.illustrator_a || rest.starts_with("Adobe_IllustratorA_");
    }
    return names;
}

EpsHeader read_eps_header(std::string_view program)
{
    EpsHeader header;
    bool box_deferred = false, hires_deferred = false, creator_seen = false, begin_proc_set = false;
    // Comment lines open with "%%": jump from one to the next instead of walking
    // every line, as most of a large file is drawing.
    std::size_t pos = 0;
    while ((pos = program.find("%%", pos)) != std::string_view::npos) {
        // A "%%" counts only at the start of a line, so one inside a string or after other text is
        // stepped over.
        if (pos > 0 && program[pos - 1] != '\n' && program[pos - 1] != '\r') {
            pos += 2;
            continue;
        }
        std::size_t end = pos;
        while (end < program.size() && program[end] != '\n' && program[end] != '\r')
            ++end;
        const std::string_view line = program.substr(pos, end - pos);
        pos = end;
        // Each substr count is the length of its keyword, 14 for "%%BoundingBox:". A page box or
        // medium that does not parse leaves its field empty, so the next comment of that kind gets
        // its turn.
        if (line.starts_with("%%BoundingBox:"))
            take_box(header.bounding_box, box_deferred, line.substr(14));
        else if (line.starts_with("%%HiResBoundingBox:"))
            take_box(header.hires_bounding_box, hires_deferred, line.substr(19));
        else if (!header.first_page_box && line.starts_with("%%PageBoundingBox:"))
            header.first_page_box = parse_box(trim(line.substr(18)));
        else if (!header.media_box && line.starts_with("%%DocumentMedia:"))
            header.media_box = parse_medium(line.substr(16));
        else if (!creator_seen && line.starts_with("%%Creator:")) {
            // The first creator line counts even when its text is empty, which is why a flag is
            // kept instead of testing the string.
            header.creator = std::string(trim(line.substr(10)));
            creator_seen = true;
        } else if (line.starts_with("%%BeginProcSet"))
            begin_proc_set = true;
    }
    const std::string_view creator = header.creator;
    const EpsSetNames names = find_set_names(program);
    if (names.agm_core)
        header.proc_set = EpsProcSet::agm;
    else if ((creator.find("Adobe Illustrator") != std::string_view::npos && begin_proc_set) || names.illustrator)
        header.proc_set = EpsProcSet::illustrator;
    else if (creator.starts_with("CorelDRAW"))
        header.proc_set = EpsProcSet::coreldraw;
    return header;
}

} // namespace tracer::postscript
