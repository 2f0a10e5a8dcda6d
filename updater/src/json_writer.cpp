/*
 * Writes a JSON value as indented text by visiting the type it holds and recursing through arrays
 * and objects. Everything is appended to one string owned by the caller, and the nesting level
 * travels down as an argument, so items are indented one step deeper than the brackets around
 * them.
 */
#include "json_text.h"
#include "update/json.h"

#include <cmath>

namespace update {

namespace {

void newline(std::string& out, int level)
{
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_value(std::string& out, const JsonValue& v, int level);

struct Writer {
    std::string& out;
    int level;

    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::uint64_t u) const { out += decimal(u); }
    void operator()(std::int64_t i) const { out += decimal(i); }
    // JSON has no form for infinity or NaN, and shortest_double needs a finite value.
    void operator()(double d) const { out += std::isfinite(d) ? shortest_double(d) : "null"; }
    void operator()(const std::string& s) const { append_json_string(out, s); }
    void operator()(const JsonArray& a) const
    {
        // An empty array stays on one line; without this it would get a line break between its
        // brackets.
        if (a.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : a) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(out, level + 1);
            write_value(out, item, level + 1);
        }
        // The closing bracket returns to the array's own level: [1] at level 1 puts the 1 after
        // four spaces and the bracket after two.
        newline(out, level);
        out.push_back(']');
    }
    void operator()(const JsonObject& o) const
    {
        if (o.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [name, item] : o) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(out, level + 1);
            append_json_string(out, name);
            out += ": ";
            write_value(out, item, level + 1);
        }
        newline(out, level);
        out.push_back('}');
    }
};

void write_value(std::string& out, const JsonValue& v, int level) { std::visit(Writer{out, level}, v.value); }

} // namespace

// The first line gets no indent, since the caller has already written what precedes it; `level`
// only affects the lines after it.
void append_json(std::string& out, const JsonValue& value, int level) { write_value(out, value, level); }

std::string render_json(const JsonValue& value)
{
    std::string out;
    // The text ends at the last bracket or scalar, with no newline after it.
    write_value(out, value, 0);
    return out;
}

} // namespace update
