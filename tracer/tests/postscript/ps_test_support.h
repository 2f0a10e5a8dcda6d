// Runs a small program and shows the operand stack as text, so cases read as
// "program -> stack" tables.
#pragma once

#include "tracer/postscript/interpreter.h"

#include <charconv>
#include <memory>
#include <string>
#include <string_view>

namespace ps_test {

using namespace tracer::postscript;

// Picks the text by the value's kind. Arrays call back into this function for their elements;
// procedures get braces and plain arrays brackets. Dictionaries show just their entry count, so
// cases that care about entries must read them out with operators.
inline std::string show(const PsInterpreter& ps, const PsValue& v, int depth = 0)
{
    switch (v.kind) {
    case PsKind::integer: return std::to_string(v.integer);
    case PsKind::real: {
        char buf[64];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.real);
        (void)ec;
        std::string s(buf, p);
        // The shortest form of a whole real has no point: 5.0 comes out as "5" and gets ".0", so
        // it can't pass for the integer 5. Exponents (1e-07), inf and nan already hold one of
        // these letters and stay as they are.
        if (s.find_first_of(".eni") == std::string::npos)
            s += ".0";
        return s;
    }
    case PsKind::boolean: return v.boolean ? "true" : "false";
    case PsKind::null: return "null";
    case PsKind::mark: return "mark";
    case PsKind::name: return (v.executable ? "" : "/") + std::string(ps.arena.name_text(v.handle));
    case PsKind::string: return "(" + std::string(ps.arena.string(v.handle)) + ")";
    case PsKind::array: {
        // Four levels print and a fifth becomes "[...]", which also ends the recursion for an
        // array that contains itself.
        if (depth > 3)
            return "[...]";
        std::string s = v.executable ? "{" : "[";
        const auto& elements = ps.arena.array(v.handle);
        for (std::size_t i = 0; i < elements.size(); ++i)
            s += (i ? " " : "") + show(ps, elements[i], depth + 1);
        return s + (v.executable ? "}" : "]");
    }
    case PsKind::dictionary: return "<<" + std::to_string(ps.arena.dictionary(v.handle).size()) + ">>";
    case PsKind::operator_: return "--" + std::string(operator_table()[v.handle].name) + "--";
    case PsKind::font: return "font";
    case PsKind::save: return "save";
    case PsKind::pattern: return "pattern";
    case PsKind::file: return "file";
    }
    return "?";
}

inline std::string stack_text(const PsInterpreter& ps)
{
    std::string s;
    for (std::size_t i = 0; i < ps.operands.size(); ++i)
        s += (i ? " " : "") + show(ps, ps.operands[i]);
    return s;
}

// Both objects live on the heap, so moving a Run keeps their addresses. The interpreter is
// declared after its text and is therefore destroyed first.
struct Run {
    std::unique_ptr<std::string> program;
    std::unique_ptr<PsInterpreter> ps;
    std::string error; // empty when the run succeeded
    [[nodiscard]] std::string stack() const { return stack_text(*ps); }
};

inline Run run(std::string_view text, PsRunLimits limits = {})
{
    Run r;
    r.program = std::make_unique<std::string>(text);
    r.ps = std::make_unique<PsInterpreter>(*r.program, limits);
    // A failed run keeps its interpreter, so the operands left at the error can still be shown.
    if (auto result = r.ps->run(); !result)
        r.error = result.error().message;
    return r;
}

// One row of a case table: the program, the stack it leaves and the error it ends with.
struct Case {
    const char* program;
    const char* stack;
    const char* error = "";
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.program; }

} // namespace ps_test
