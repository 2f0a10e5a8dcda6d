// One PostScript value. Composite values (strings, arrays, dictionaries, fonts,
// files) are handles into the run's arena (arena.h), so a value is a small plain
// record that copies cheaply and shares content the way the language expects.
#pragma once

#include <cstdint>
#include <string_view>

namespace tracer::postscript {

enum class PsKind : std::uint8_t {
    integer,
    real,
    boolean,
    null,
    mark,
    name,
    string,
    array,
    dictionary,
    operator_,
    font,
    save,
    pattern,
    file,
};

// An interned name: the same text always gives the same id within one run.
using NameId = std::uint32_t;
// An index into one of the arena's stores, chosen by the value's kind.
using Handle = std::uint32_t;

struct PsValue {
    PsKind kind = PsKind::null;
    bool executable = false; // names, arrays, strings and files only
    union {
        std::int64_t integer;
        double real;
        bool boolean;
        Handle handle; // name id, string, array, dictionary, font, file, pattern, operator
        std::int64_t depth; // save: the graphics-state depth it recorded
    };

    PsValue() : integer(0) {}

    static PsValue make_integer(std::int64_t v) { PsValue r; r.kind = PsKind::integer; r.integer = v; return r; }
    static PsValue make_real(double v) { PsValue r; r.kind = PsKind::real; r.real = v; return r; }
    static PsValue make_boolean(bool v) { PsValue r; r.kind = PsKind::boolean; r.boolean = v; return r; }
    static PsValue make_null() { return PsValue(); }
    static PsValue make_mark() { PsValue r; r.kind = PsKind::mark; return r; }
    static PsValue make_name(NameId id, bool exec) { return with_handle(PsKind::name, id, exec); }
    static PsValue make_string(Handle h) { return with_handle(PsKind::string, h, false); }
    static PsValue make_array(Handle h, bool exec) { return with_handle(PsKind::array, h, exec); }
    static PsValue make_dictionary(Handle h) { return with_handle(PsKind::dictionary, h, false); }
    static PsValue make_operator(Handle index) { return with_handle(PsKind::operator_, index, false); }
    static PsValue make_font(Handle h) { return with_handle(PsKind::font, h, false); }
    static PsValue make_file(Handle h) { return with_handle(PsKind::file, h, false); }
    static PsValue make_pattern(Handle h) { return with_handle(PsKind::pattern, h, false); }
    static PsValue make_save(std::int64_t depth)
    {
        PsValue r;
        r.kind = PsKind::save;
        r.depth = depth;
        return r;
    }

    [[nodiscard]] bool is_number() const { return kind == PsKind::integer || kind == PsKind::real; }
    [[nodiscard]] double as_double() const
    {
        return kind == PsKind::integer ? static_cast<double>(integer) : real;
    }
    [[nodiscard]] bool is_procedure() const { return kind == PsKind::array && executable; }

private:
    static PsValue with_handle(PsKind k, Handle h, bool exec)
    {
        PsValue r;
        r.kind = k;
        r.executable = exec;
        r.handle = h;
        return r;
    }
};

// The text that `type` pushes and that error messages name ("integertype", ...).
std::string_view type_name(PsKind kind);

// Saturating conversion of a double to an integer: NaN gives 0, values beyond the
// 64-bit range give the nearest end of it, anything else is truncated toward zero.
std::int64_t saturating_integer(double value);

} // namespace tracer::postscript
