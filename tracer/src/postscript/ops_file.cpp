// Files, filters and the image operators. A file value stands for the program's
// own text from wherever the reader stands when its data is consumed.
#include "tracer/postscript/data_block.h"
#include "image.h"
#include "operators.h"

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

O op_currentfile(PsInterpreter& ps)
{
    ps.push(PsValue::make_file(ps.arena.new_file({})));
    return O::ok();
}

// Reads the predictor entries of a FlateDecode parameter dictionary.
PsPredictor predictor_from(PsInterpreter& ps, Handle dictionary)
{
    PsPredictor p;
    const PsDictionary& d = ps.arena.dictionary(dictionary);
    auto integer = [&](std::string_view key, int& into) {
        const auto id = ps.arena.find_name(key);
        if (!id)
            return;
        const auto it = d.find(*id);
        if (it != d.end() && it->second.kind == PsKind::integer && it->second.integer >= -1'000'000'000 &&
            it->second.integer <= 1'000'000'000)
            into = static_cast<int>(it->second.integer);
    };
    integer("Predictor", p.predictor);
    integer("Colors", p.colors);
    integer("BitsPerComponent", p.bits_per_component);
    integer("Columns", p.columns);
    return p;
}

O op_filter(PsInterpreter& ps)
{
    const PsValue name_value = PS_TRY(ps.pop_operand());
    std::string name;
    if (name_value.kind == PsKind::name || name_value.kind == PsKind::string ||
        name_value.kind == PsKind::integer)
        name = *ps.dictionary_key_text(name_value);
    else
        return O::error("bad filter name");

    PsFile made;
    if (name == "SubFileDecode") {
        const PsValue end = PS_TRY(ps.pop_operand());
        if (end.kind != PsKind::string)
            return O::error("SubFileDecode needs an end string");
        const std::int64_t count = PS_TRY(ps.pop_integer());
        if (count < 0)
            return O::error("SubFileDecode needs a count of 0 or more");
        const PsValue source = PS_TRY(ps.pop_operand());
        if (source.kind != PsKind::file)
            return O::error("filters only on the program's own data");
        made = ps.arena.file(source.handle);
        made.source = source.handle;
        made.end_string = ps.arena.string(end.handle);
        made.end_count = count;
    } else {
        std::optional<Handle> parameters;
        if (!ps.operands.empty() && ps.operands.back().kind == PsKind::dictionary)
            parameters = PS_TRY(ps.pop_operand()).handle;
        const PsValue source = PS_TRY(ps.pop_operand());
        if (source.kind != PsKind::file)
            return O::error("filters only on the program's own data");
        made = ps.arena.file(source.handle);
        made.source = source.handle;
        made.predictors.resize(made.filters.size());
        made.filters.push_back(name);
        // Only Flate's predictor changes what the data means; other parameters are not honoured.
        made.predictors.push_back(parameters && name == "FlateDecode" ? predictor_from(ps, *parameters)
                                                                      : PsPredictor{});
    }
    ps.push(PsValue::make_file(ps.arena.new_file(std::move(made))));
    return O::ok();
}

O skip_file(PsInterpreter& ps, const char* message)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::file)
        return O::error(message);
    const PsFile file = ps.arena.file(v.handle);
    // The bare program text has nothing to skip, and a block already read is behind us.
    if ((file.filters.empty() && !file.end_string) || file.closed)
        return O::ok();
    PS_TRY(read_raw_block(ps, file));
    close_file_chain(ps, v.handle);
    return O::ok();
}

// status: whether a file's data is still ahead; a file name is never found.
O op_status(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind == PsKind::file) {
        ps.push(PsValue::make_boolean(!ps.arena.file(v.handle).closed));
        return O::ok();
    }
    if (v.kind == PsKind::string) {
        ps.push(PsValue::make_boolean(false));
        return O::ok();
    }
    return O::error("status needs a file");
}

O op_flushfile(PsInterpreter& ps) { return skip_file(ps, "flushfile needs a file"); }
O op_closefile(PsInterpreter& ps) { return skip_file(ps, "closefile needs a file"); }
O op_image(PsInterpreter& ps) { return draw_image(ps, ImageMode::image); }
O op_colorimage(PsInterpreter& ps) { return draw_image(ps, ImageMode::colorimage); }
O op_imagemask(PsInterpreter& ps) { return draw_image(ps, ImageMode::imagemask); }

} // namespace

void add_file_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"currentfile", op_currentfile}, {"filter", op_filter}, {"flushfile", op_flushfile},
        {"closefile", op_closefile}, {"image", op_image}, {"colorimage", op_colorimage},
        {"imagemask", op_imagemask}, {"status", op_status},
    });
}

} // namespace tracer::postscript
