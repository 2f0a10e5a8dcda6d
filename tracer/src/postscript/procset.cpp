#include "tracer/postscript/procset.h"

#include <vector>

namespace tracer::postscript {

PsProcSet detect_proc_set(std::string_view program, const EpsHeader& header)
{
    if (header.creator.starts_with("Kestraline"))
        return PsProcSet::none; // our own files use no procedure names
    const EpsSetNames names = find_set_names(program);
    if (names.agm_core)
        return PsProcSet::agm;
    // Illustrator 5 announces its set as a resource, under a name with a letter
    // after "Illustrator" (Adobe_IllustratorA_AI5).
    const auto announces_set = [&] {
        constexpr std::string_view kBegin = "%%Begin";
        for (std::size_t pos = 0; (pos = program.find(kBegin, pos)) != std::string_view::npos; ++pos) {
            const std::string_view rest = program.substr(pos);
            if (rest.starts_with("%%BeginProcSet") || rest.starts_with("%%BeginResource: procset"))
                return true;
        }
        return false;
    };
    if ((header.creator.find("Adobe Illustrator") != std::string::npos && announces_set()) || names.illustrator ||
        names.illustrator_a)
        return PsProcSet::illustrator;
    if (header.creator.starts_with("CorelDRAW"))
        return PsProcSet::coreldraw;
    return PsProcSet::none;
}

namespace {

struct Line {
    std::string_view text;    // without the line end
    std::string_view with_end;
};

std::vector<Line> split_lines(std::string_view s)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t end = s.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = s.size();
        std::size_t next = end;
        if (next < s.size() && s[next] == '\r')
            ++next;
        if (next < s.size() && s[next] == '\n' && (next == end || s[end] == '\r'))
            ++next;
        lines.push_back({s.substr(at, end - at), s.substr(at, next - at)});
        at = next;
    }
    return lines;
}

bool is_font_resource(std::string_view line)
{
    return line.starts_with("%%BeginFont") || line.starts_with("%%BeginResource: font") ||
           line.starts_with("%%BeginResource:font");
}

} // namespace

namespace {

PreparedProgram strip_sections(std::string_view program, int depth);

// How deep placed files inside placed files are looked into; deeper ones pass whole.
constexpr int kMostPlacedDepth = 16;

} // namespace

PreparedProgram strip_prolog_sections(std::string_view program) { return strip_sections(program, 0); }

namespace {

PreparedProgram strip_sections(std::string_view program, int depth)
{
    PreparedProgram out;
    out.text.reserve(program.size());
    const auto lines = split_lines(program);
    enum class Skip { none, prolog, procset, resource, setup, page_setup } skip = Skip::none;
    bool in_font = false; // a font resource inside a skipped setup section: kept
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        // Data sections pass untouched: their bytes may look like comments.
        if (line.starts_with("%%BeginData") || line.starts_with("%%BeginBinary")) {
            const bool keep = skip == Skip::none || in_font;
            const std::string_view end = line.starts_with("%%BeginData") ? "%%EndData" : "%%EndBinary";
            for (; i < lines.size(); ++i) {
                if (keep)
                    out.text += lines[i].with_end;
                if (lines[i].text.starts_with(end))
                    break;
            }
            continue;
        }
        // A file placed in the page brings its own prolog and trailer, which its
        // page needs: it passes whole, unless it too was written with a procedure
        // set, whose sections are then left out as the outer file's are.
        if (skip == Skip::none && line.starts_with("%%BeginDocument")) {
            out.text += lines[i].with_end;
            std::size_t end = i + 1;
            for (int open = 1; end < lines.size(); ++end) {
                if (lines[end].text.starts_with("%%BeginDocument"))
                    ++open;
                else if (lines[end].text.starts_with("%%EndDocument") && --open == 0)
                    break;
            }
            const auto offset = [&](const char* at) { return static_cast<std::size_t>(at - program.data()); };
            const std::size_t from = offset(lines[i].with_end.data() + lines[i].with_end.size());
            const std::size_t to = end < lines.size() ? offset(lines[end].text.data()) : program.size();
            const std::string_view placed = program.substr(from, to - from);
            if (depth < kMostPlacedDepth && detect_proc_set(placed, read_eps_header(placed)) != PsProcSet::none) {
                PreparedProgram inner = strip_sections(placed, depth + 1);
                out.text += inner.text;
                out.skipped_sections += inner.skipped_sections;
            } else {
                out.text += placed;
            }
            if (end < lines.size())
                out.text += lines[end].with_end;
            i = end;
            continue;
        }
        switch (skip) {
        case Skip::none:
            if (line.starts_with("%%Trailer"))
                return out; // the page is complete; the trailer only tidies the prolog's state
            if (line.starts_with("%%BeginProlog")) {
                skip = Skip::prolog;
            } else if (line.starts_with("%%BeginProcSet")) {
                skip = Skip::procset;
            } else if (line.starts_with("%%BeginResource: procset") || line.starts_with("%%BeginResource:procset")) {
                skip = Skip::resource;
            } else if (line.starts_with("%%BeginSetup")) {
                skip = Skip::setup;
            } else if (line.starts_with("%%BeginPageSetup")) {
                // Like the document setup, a page's setup calls into the prolog left out.
                skip = Skip::page_setup;
            } else {
                out.text += lines[i].with_end;
                continue;
            }
            ++out.skipped_sections;
            continue;
        case Skip::prolog:
            if (line.starts_with("%%EndProlog"))
                skip = Skip::none;
            continue;
        case Skip::procset:
            if (line.starts_with("%%EndProcSet"))
                skip = Skip::none;
            continue;
        case Skip::resource:
            if (line.starts_with("%%EndResource"))
                skip = Skip::none;
            continue;
        case Skip::setup:
        case Skip::page_setup:
            if (in_font) {
                out.text += lines[i].with_end;
                if (line.starts_with("%%EndFont") || line.starts_with("%%EndResource"))
                    in_font = false;
            } else if (is_font_resource(line)) {
                in_font = true;
                out.text += lines[i].with_end;
            } else if (line.starts_with(skip == Skip::setup ? "%%EndSetup" : "%%EndPageSetup")) {
                skip = Skip::none;
            }
            continue;
        }
    }
    return out;
}

} // namespace

} // namespace tracer::postscript
