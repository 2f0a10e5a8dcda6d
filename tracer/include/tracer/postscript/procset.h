// The procedure sets that stand in for the prologs of Illustrator and CorelDRAW
// EPS files: which one a file gets, and installing its names into systemdict.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/eps_header.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tracer::postscript {

class PsInterpreter;

enum class PsProcSet : std::uint8_t { none, agm, illustrator, coreldraw };

// AGM when "Adobe_AGM_Core" occurs anywhere; else Illustrator when the creator
// names Adobe Illustrator and a procedure set is begun (as a procedure set or as a
// resource), or "Adobe_Illustrator_" or "Adobe_IllustratorA_" occurs; else CorelDRAW when the creator begins so; else none, and none for
// files that Kestraline wrote.
PsProcSet detect_proc_set(std::string_view program, const EpsHeader& header);

// Defines the set's aliases and routines in systemdict.
void install_proc_set(PsInterpreter& ps, PsProcSet set);

// The program that runs when a set is installed: its prolog, procedure-set and
// setup sections are left out (embedded fonts in the setup stay), and it ends at
// the trailer. Returns the kept text and the names of the sections left out.
struct PreparedProgram {
    std::string text;
    std::size_t skipped_sections = 0;
};
PreparedProgram strip_prolog_sections(std::string_view program);

// The painting of the procedure-set names: close, fill and stroke flags, the
// pending clip and compound paths.
Result<void> paint_path(PsInterpreter& ps, bool close, bool fill, bool stroke);

// Entries of operator_table() before this index are the core operators defined in
// systemdict at the start; the procedure-set routines follow them.
std::size_t core_operator_count();

} // namespace tracer::postscript
