/*
 * Turns facts worked out during a refresh into the sentences shown beside the cut, bleed and ink
 * settings. The functions keep no state and read no window or document, so the same facts give the
 * same text. Where a hint can be a warning it comes back as text plus a flag, and the caller joins
 * the pieces: the notes of hint_notes start with a space because they are appended to the cut
 * summary or the own-lines hint.
 */
#include "document/view_hints.h"

#include "document/texts.h"

#include <cmath>

namespace kl {
namespace {

std::string one(double v) { return fixed_text(v, 1); }

// The separator depends on whether any text is there yet, not on the position, so empty leading
// parts leave no stray separator: "", "a", "b" with ", " gives "a, b".
std::string joined(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

} // namespace

std::string pdf_bleed_note(double own, bool adds_bleed, double bleed, bool page_enlarged, const std::string& action)
{
    std::string note = "This file has its own bleed: its artwork runs " + one(own) + " mm past the cut line and prints as designed.";
    if (!adds_bleed)
        return note + " Kestraline adds no bleed of its own.";
    // Half of the last printed decimal is the limit: with 2.0 mm of its own and 3.0 mm added the
    // note says 1.0 mm more, while a difference of 0.04 would read as 0.0 and counts as not
    // showing.
    const double diff = bleed - own;
    if (diff >= 0.05)
        note += " Kestraline's " + one(bleed) + " mm bleed goes under it and shows only past " + one(own) + " mm: "
                + one(diff) + " mm more in the edge colour" + (page_enlarged ? ", and the page is enlarged for it" : "")
                + ".";
    else
        note += " Kestraline's " + one(bleed) + " mm bleed goes under it and doesn't show, because the file's own bleed is wider.";
    return note + " " + action + " to print the file's own bleed only.";
}

std::string cut_line_count_text(std::uint64_t n)
{
    return n == 1 ? std::string("1 cut line") : std::to_string(n) + " cut lines";
}

// The sign is read from the rounded text, so zero also gets a plus: 1.5 gives "+1.5" and 0 gives
// "+0.0".
std::string signed_mm_text(double mm)
{
    const std::string digits = one(mm);
    return digits.starts_with('-') ? digits : "+" + digits;
}

std::string own_lines_hint(const OwnLinesFacts& facts)
{
    // The total adds up paths over the spot names: 2 of CutContour and 1 of PerfCutContour read as
    // "3 cut lines as drawn (2 CutContour, 1 PerfCutContour)".
    std::uint64_t total = 0;
    std::vector<std::string> list;
    for (const auto& [name, paths] : facts.standard_counts) {
        total += paths;
        list.push_back(std::to_string(paths) + " " + name);
    }
    std::string hint = "Using the file's own " + cut_line_count_text(total) + " as drawn (" + joined(list, ", ")
                       + "). Untick Use the file's own cut lines to make a new one.";
    if (facts.dashed_cut_lines)
        hint += " A dashed cut line is written solid in Cut Only files.";
    if (!facts.other_names.empty())
        hint += " The file's " + joined(facts.other_names, ", ") + " lines stay as drawn and are not cut.";
    if (facts.bleed_mm >= 0.05)
        hint += " No bleed is added to the file's own cut lines.";
    return hint;
}

HintText cut_summary_hint(const CutSummaryFacts& f)
{
    HintText out;
    const std::string count = cut_line_count_text(f.outer_count);
    std::string offset;
    // The tolerance absorbs floating-point residue, so a setting brought back to zero isn't shown
    // as +0.0 mm outside. An offset of -0.5 reads "0.5 mm inside", the word replacing the sign.
    if (std::abs(f.offset_mm) < 1e-9)
        offset = "on the artwork edge";
    else if (f.offset_mm > 0)
        offset = signed_mm_text(f.offset_mm) + " mm outside";
    else
        offset = one(std::abs(f.offset_mm)) + " mm inside";
    const std::string holes =
        f.holes_on && f.hole_count > 0 ? ", " + std::to_string(f.hole_count) + " hole(s)" : std::string();
    bool plain_summary = false;
    // This case comes before the page edge one: a single shape filling the page also cuts along
    // the page edge, but there that is the wanted result and gets no warning.
    if (f.single_shape_page) {
        out.text = "The artwork is one shape that fills the page, so the cut line follows it"
                   + std::string(f.page_edge ? " (the page edge)" : "") + ": " + count + " " + offset + " (" + f.spot
                   + ").";
    } else if (f.page_edge) {
        out.text = f.vector_artwork
                       ? "No separate background shape was found, so the cut line is the page edge. Click the background shape with Remove background on to mark it."
                       : "Nothing is removed, so the cut line is the canvas rectangle. Turn on Remove background to cut around the artwork.";
        out.warning = true;
    } else if (f.silhouette && f.silhouette_empty) {
        out.text = "Outer silhouette: no cut line could be made from this artwork. Use Individual shapes or check the background.";
        out.warning = true;
    } else if (f.silhouette) {
        out.text = "Outer silhouette, join " + one(f.join_mm) + " mm: " + count + " " + offset + " (" + f.spot + ")"
                   + holes
                   + (f.outer_count >= 2 ? " (groups further apart than the join distance stay separate)" : "") + ".";
        plain_summary = true;
    } else {
        out.text = count + " " + offset + " (" + f.spot + ")" + holes + ".";
        plain_summary = true;
    }
    // Only the silhouette and plain branches set plain_summary. The page-edge and empty-silhouette
    // texts tell the user what to change, and a page size after them would distract.
    if (plain_summary && f.page_enlarged)
        out.text += " Page enlarged to " + one(f.page_width_mm) + " × " + one(f.page_height_mm) + " mm to fit the cut.";
    if (!f.offset_messages.empty()) {
        out.text += " " + joined(f.offset_messages, " ");
        out.warning = true;
    }
    if (!f.other_names.empty())
        out.text += " The file's " + joined(f.other_names, ", ")
                    + " lines are left out: the new CutContour will be used for cutting, and "
                    + (f.other_names.size() == 1 ? "the " + f.other_names.front() + " isn't printed"
                                                 : std::string("they aren't printed"))
                    + ".";
    return out;
}

HintText hint_notes(const HintNoteFacts& f)
{
    HintText out;
    if (f.new_cut) {
        // States other than 0 and 1 add no sentence about the file's ink plate.
        if (f.file_ink_state == 0)
            out.text += " The file's white or gloss plate prints past the cut line, which follows the printed artwork. The plate prints exactly as in the file; click it in the preview to cut around it instead.";
        else if (f.file_ink_state == 1)
            out.text += " Only white or gloss ink prints here, so the cut line follows that plate.";
        if (f.background_kept && !f.cut_page_edge)
            out.text += f.has_clip ? " Background kept inside each sticker (artwork trimmed to the cut lines)."
                                   : " Background kept: the whole page prints; cut lines follow the objects.";
    }
    if (f.ink_covers_everything && f.print_page_edge && !f.has_clip && !f.single_shape_page) {
        out.text += " Special inks cover the whole canvas because nothing is removed.";
        out.warning = true;
    }
    if (f.file_has_white && f.ink_white)
        out.text += " This file already has white ink (RUR_White): it prints as it is and White underprint adds none. Remove the file's white shapes to replace it.";
    if (f.file_has_gloss && f.ink_gloss)
        out.text += " This file already has gloss (RUR_Gloss): it prints as it is and Gloss adds none. Remove the file's gloss shapes to replace it.";
    return out;
}

HintText bleed_note(double bleed_mm, const BleedEdgeLengths& l)
{
    // Turns a length into a percentage of the whole cut edge: 150 of 200 gives 75. With no edge at
    // all it gives 0 instead of dividing by zero.
    const auto share = [&](double length) { return l.total > 0 ? length * 100 / l.total : 0.0; };
    HintText out;
    out.text = "Bleed " + one(bleed_mm) + " mm: " + fixed_text(share(l.continues), 0)
               + "% of the cut edge continues the artwork's own colours";
    // Less than half a percent would print as 0%, so it is left out. The unsupported share below
    // has no such limit: any length there gets no bleed, so it is named to one decimal and raises
    // the warning.
    if (l.blank > 0 && share(l.blank) >= 0.5)
        out.text += "; " + fixed_text(share(l.blank), 0) + "% runs through blank space (nothing to extend)";
    if (l.unsupported > 0) {
        out.text += "; " + one(share(l.unsupported))
                    + "% has a gradient, pattern, image or transparency at the edge and gets NO bleed (not supported yet)";
        out.warning = true;
    }
    // Two neighbouring cuts each want the full bleed, so they need twice its width between them:
    // at 3 mm, cuts closer than 6.0 mm share the gap.
    if (share(l.shortened) >= 0.5)
        out.text += "; shortened along " + fixed_text(share(l.shortened), 0) + "% where cuts are closer than "
                    + one(2 * bleed_mm) + " mm, so neighbours meet half-way";
    out.text += ".";
    return out;
}

std::string cut_editor_hint(StraightenStage stage)
{
    switch (stage) {
    case StraightenStage::first_point:
        return "Click the second point on the same cut line. Shift or H/V lock keeps the line horizontal/vertical. Esc cancels.";
    case StraightenStage::section_chosen:
        return "Yellow is the section to replace. Enter or Apply straightens it; Tab or Other side uses the other way round; Esc cancels.";
    case StraightenStage::idle:
        break;
    }
    return "Click the first point on a cut line (zoom in for precision).";
}

std::string cut_edits_text(std::uint64_t d, std::uint64_t s)
{
    // An empty text clears the label once no edits are left.
    if (d + s == 0)
        return {};
    return "Hand edits: " + std::to_string(d) + " cut line(s) deleted, " + std::to_string(s)
           + " straightened (artwork, mask and inks unchanged). Switching Standard/Perforated keeps them; changing offset, corners, holes, cut line smoothing, cut line mode, join distance or the outline regenerates the cut lines and resets these edits.";
}

} // namespace kl
