// Read-only checks of a design's prepared PDF: whether it shows visible text
// (then its whole page is reserved), the contents of its forms and tiling
// patterns, and whether an annotation array holds annotations that print.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/error.h"
#include "tracer/import/pdf_values.h"

namespace tracer {

// True when any page, form or tiling pattern shows text in a visible render
// mode, and also when the file or any of its contents cannot be read.
bool has_live_text(std::string_view pdf);

// The decoded contents of every form XObject and tiling pattern, in object order.
std::vector<std::string> collect_form_streams(QPDF& pdf);

// The decoded (or, when that fails, raw) content of a form or tiling pattern.
std::optional<std::string> form_or_pattern_content(QPDFObjectHandle object);

// True when an entry is a non-popup annotation with the Print flag and an appearance.
bool has_printing_annotations(QPDFObjectHandle annots, QPDF& pdf);

// Content bytes parsed into operations; fails on content the parser rejects.
Result<std::vector<import::ContentOperation>> parse_content_operations(QPDF& pdf, const std::string& content);

} // namespace tracer
