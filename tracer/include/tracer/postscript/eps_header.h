// What an EPS file says about itself before it runs: the PostScript section of a
// DOS-EPS wrapper, and the comments that give the bounding box, the creator and the
// procedure set the program was written with.
#pragma once

#include "tracer/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace tracer::postscript {

struct EpsBoundingBox {
    double llx = 0, lly = 0, urx = 0, ury = 0;
    friend bool operator==(const EpsBoundingBox&, const EpsBoundingBox&) = default;
};

// The prolog family whose procedure names the interpreter must provide.
enum class EpsProcSet { none, agm, illustrator, coreldraw };

struct EpsHeader {
    std::optional<EpsBoundingBox> bounding_box;
    std::optional<EpsBoundingBox> hires_bounding_box;
    // The first medium of %%DocumentMedia: the page of a PostScript document that
    // gives no bounding box.
    std::optional<EpsBoundingBox> media_box;
    // The first page's %%PageBoundingBox: what a document that names neither a
    // box nor a medium gives for its marks (page-by-page writers put only this).
    std::optional<EpsBoundingBox> first_page_box;
    std::string creator;
    EpsProcSet proc_set = EpsProcSet::none;
};

// The PostScript section of a DOS-EPS file (magic C5 D0 D3 C6), or the whole input
// when it has no such wrapper. A wrapper whose section lies outside the file fails.
Result<std::string_view> unwrap_dos_eps(std::string_view file);

// Which procedure-set names occur anywhere in a program. Each starts with
// "Adobe_", so one pass over that prefix finds them all; a large drawing is read
// once, not once per name.
struct EpsSetNames {
    bool agm_core = false;      // "Adobe_AGM_Core"; the search stops at the first
    bool illustrator = false;   // "Adobe_Illustrator_"
    bool illustrator_a = false; // "Adobe_IllustratorA_"
};
EpsSetNames find_set_names(std::string_view program);

// Reads the comments of a PostScript program. A box given as "(atend)" is taken
// from the later comment that repeats it; a malformed box counts as absent.
EpsHeader read_eps_header(std::string_view program);

} // namespace tracer::postscript
