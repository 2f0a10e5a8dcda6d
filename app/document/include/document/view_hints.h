// The texts that the view refresh writes beside the output scene: the cut-line
// hint of the three cut modes and the notes after it, the note on an imported
// file's own bleed, the bleed note, and the cut editor's texts. Pure functions of
// what the refresh found, so every sentence can be checked on its own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kl {

// A text and whether it asks for the user's attention.
struct HintText {
    std::string text;
    bool warning = false;
    friend bool operator==(const HintText&, const HintText&) = default;
};

// The note on a file whose artwork already runs `own_mm` past the cut line.
std::string pdf_bleed_note(double own_mm, bool adds_bleed, double bleed_mm, bool page_enlarged,
                           const std::string& action);

// "1 cut line" or "{n} cut lines".
std::string cut_line_count_text(std::uint64_t n);

// "{:+.1}" with the sign always shown.
std::string signed_mm_text(double mm);

// The hint when the file's own cut lines are used as drawn.
struct OwnLinesFacts {
    std::vector<std::pair<std::string, std::uint64_t>> standard_counts; // spot name, paths; first-seen order
    std::vector<std::string> other_names;
    bool dashed_cut_lines = false;
    double bleed_mm = 0;
};
std::string own_lines_hint(const OwnLinesFacts& facts);

// The summary when a new cut line is made.
struct CutSummaryFacts {
    std::uint64_t outer_count = 0; // before hand edits; holes not counted
    std::uint64_t hole_count = 0;
    double offset_mm = 0;
    double join_mm = 0;
    bool holes_on = false;
    bool silhouette = false;       // the outer silhouette gave a result
    bool silhouette_empty = false; // ... with no outer line
    bool single_shape_page = false;
    bool page_edge = false;        // the cut outline is the page edge
    bool vector_artwork = false;
    std::string spot;
    bool page_enlarged = false;
    double page_width_mm = 0;
    double page_height_mm = 0;
    std::vector<std::string> offset_messages;
    std::vector<std::string> other_names;
};
HintText cut_summary_hint(const CutSummaryFacts& facts);

// The notes appended after the hint of any mode.
struct HintNoteFacts {
    bool new_cut = false;
    std::uint8_t file_ink_state = 2;
    bool background_kept = false;
    bool cut_page_edge = false;
    bool has_clip = false;
    bool ink_covers_everything = false; // an effective ink over the whole artwork
    bool print_page_edge = false;
    bool single_shape_page = false;
    bool file_has_white = false;
    bool file_has_gloss = false;
    bool ink_white = false;
    bool ink_gloss = false;
};
HintText hint_notes(const HintNoteFacts& facts);

// The bleed note from the edge statistics of a bleed build; a warning when part
// of the edge gets no bleed.
struct BleedEdgeLengths {
    double total = 0;
    double continues = 0;
    double blank = 0;
    double unsupported = 0;
    double shortened = 0;
};
HintText bleed_note(double bleed_mm, const BleedEdgeLengths& lengths);

enum class StraightenStage : std::uint8_t { idle, first_point, section_chosen };

std::string cut_editor_hint(StraightenStage stage);
std::string cut_edits_text(std::uint64_t deleted, std::uint64_t straightened);


} // namespace kl
