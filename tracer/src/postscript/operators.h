// The groups of the operator table, one per source file; operator_table() joins them.
#pragma once

#include "tracer/postscript/interpreter.h"

#include <vector>

namespace tracer::postscript {

void add_stack_operators(std::vector<PsOperator>& table);
void add_control_operators(std::vector<PsOperator>& table);
void add_dictionary_operators(std::vector<PsOperator>& table);
void add_misc_operators(std::vector<PsOperator>& table);
void add_core_operators(std::vector<PsOperator>& table);
void add_graphics_operators(std::vector<PsOperator>& table);
void add_path_operators(std::vector<PsOperator>& table);
void add_colour_operators(std::vector<PsOperator>& table);
void add_file_operators(std::vector<PsOperator>& table);
void add_font_operators(std::vector<PsOperator>& table);
void add_device_operators(std::vector<PsOperator>& table);
void add_string_operators(std::vector<PsOperator>& table);
void add_procset_operators(std::vector<PsOperator>& table);
// Operators added after the groups above were settled; see operator_table().
void add_colour_readback_operators(std::vector<PsOperator>& table);
void add_rounded_path_operators(std::vector<PsOperator>& table);
void add_line_readback_operators(std::vector<PsOperator>& table);
void add_path_walk_operators(std::vector<PsOperator>& table);
void add_spaced_text_operators(std::vector<PsOperator>& table);

// Shared by `pop` and the setting operators whose effect is not modelled.
OperatorOutcome op_pop(PsInterpreter& ps);

// The encoding array that StandardEncoding gives, made once per run and shared
// by the dictionaries of the fonts findfont makes.
Handle text_encoding_array(PsInterpreter& ps);

} // namespace tracer::postscript
