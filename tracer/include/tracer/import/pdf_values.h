// Small readers around the PDF object model: error texts, numbers in arrays,
// attributes a page inherits from the page tree, the optional-content groups
// that are hidden or do not print, and writing content operations back out.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/error.h"

namespace tracer::import {

// An indirect object: its number and generation.
struct ObjectRef {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    friend auto operator<=>(const ObjectRef&, const ObjectRef&) = default;
};

using ObjectRefSet = std::set<ObjectRef>;

// The PDF library's own wording of a failure, unchanged.
std::string pdf_error_text(const std::exception& error);
// The text of a failure to write a document out as bytes.
std::string io_error_text(const std::exception& error);

// The element as a number (integer or real, through single precision), or the
// library's type error naming "Integer or Real". `index` must be in range.
Result<double> pdf_array_number(QPDFObjectHandle array, int index);
// An object read as a number or an array without resolving references.
Result<double> pdf_number(QPDFObjectHandle object);
Result<QPDFObjectHandle> pdf_array(QPDFObjectHandle object);

// The key's value from the dictionary or its nearest ancestor (references
// followed), climbing at most 31 Parent links.
std::optional<QPDFObjectHandle> find_inherited_page_attribute(QPDF& pdf, QPDFObjectHandle page,
                                                              const std::string& key);

// The size of the page's user-space unit in points: its UserUnit (large-format
// pages are drawn in units of several points each), 1 when it has none or an
// unusable one.
double page_user_unit(QPDFObjectHandle page);

// Inserts every group not listed in `on` into `hidden`; an empty `on` hides all.
void hide_groups_not_on(std::vector<ObjectRef> groups, const std::vector<ObjectRef>& on,
                        ObjectRefSet& hidden);

// The groups that are off in the default configuration.
ObjectRefSet hidden_optional_content_groups(QPDF& pdf);
// The groups whose Usage/Print/PrintState is OFF.
ObjectRefSet non_printing_optional_content_groups(QPDF& pdf);

// Whether optional content reached through `reference` (when it was reached
// through one) as `object` is hidden by the set, membership dictionaries
// judged by their policy.
bool is_optional_content_hidden(const ObjectRefSet& set, std::optional<ObjectRef> reference,
                                QPDFObjectHandle object);

struct ContentOperation {
    std::string op;
    std::vector<QPDFObjectHandle> operands;
};

// Operands in PDF syntax each followed by one space, then the operator; one
// line feed between operations, none after the last.
Result<std::string> encode_content_operations(const std::vector<ContentOperation>& operations);

} // namespace tracer::import
