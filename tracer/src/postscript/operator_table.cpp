#include "operators.h"

namespace tracer::postscript {

std::span<const PsOperator> operator_table()
{
    static const std::vector<PsOperator> table = [] {
        std::vector<PsOperator> t;
        add_stack_operators(t);
        add_control_operators(t);
        add_dictionary_operators(t);
        add_misc_operators(t);
        add_core_operators(t);
        add_graphics_operators(t);
        add_path_operators(t);
        add_colour_operators(t);
        add_file_operators(t);
        add_font_operators(t);
        return t;
    }();
    return table;
}

} // namespace tracer::postscript
