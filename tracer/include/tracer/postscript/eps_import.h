// Runs an EPS file with the built-in interpreter and gives the one-page PDF that
// it paints. Failures are short phrases ("nothing was drawn", "unsupported
// PostScript 'image'"); the importer wraps them in its sentence.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/content_tape.h"
#include "tracer/postscript/eps_header.h"
#include "tracer/postscript/interpreter.h"
#include "tracer/postscript/pdf_document.h"
#include "tracer/postscript/procset.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tracer::postscript {

struct EpsPage {
    PdfDocument document;                 // one page, MediaBox from the bounding box
    EpsHeader header;
    std::vector<std::string> spot_colours; // colorant names in order of first use
    std::set<std::string> embedded_fonts;
    std::map<std::string, std::string> font_replacements; // font name -> installed font used
    std::uint64_t missing_glyphs = 0;                      // characters left out of text
    PsProcSet proc_set = PsProcSet::none;                  // the prolog stand-in that was installed
    std::vector<std::string> notes;                        // sentences on what was not kept as it was
    std::vector<std::string> losses;                       // those of them on what is missing from the page
    // With EpsContent::operations, the page's content when it could stay as
    // operations: the document's content stream is then empty until
    // write_content_text puts the tape's text in it.
    std::shared_ptr<const ContentTape> content;
};

// How the page's content comes back: as text in the document, or, where only
// paths were painted, as operations a reader runs without reading text.
enum class EpsContent : std::uint8_t { text, operations };

// The note of a file that ends before its end comments: it opens with what it drew.
inline constexpr std::string_view kEndsEarly = "The file ends early; what was read is shown.";

Result<EpsPage> interpret_eps(std::string_view file, PsRunLimits limits = {}, EpsContent content = EpsContent::text);

// Puts the tape's text into the document's (one) page as its content stream.
Result<void> write_content_text(PdfDocument& document, const ContentTape& content);

} // namespace tracer::postscript
