// The prepared PDF of a design made safe for nesting: its optional content
// (PDF layers) flattened, so that nothing hidden in the default view can
// reappear when the page is placed on a production sheet. A file without
// optional content passes through byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "tracer/error.h"

namespace tracer {

Result<std::string> read_source_page_for_nest(std::string_view pdf);

} // namespace tracer
