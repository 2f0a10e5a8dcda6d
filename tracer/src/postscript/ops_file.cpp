// Files, filters, the read operators and the image operators. A file reads the
// program text from wherever the reader stands, a string, or what a procedure
// gives, through its filters; once something reads a filtered file its bytes are
// decoded whole and read from there.
#include "tracer/postscript/data_block.h"
#include "image.h"
#include "operators.h"
#include "tracer/postscript/scanner.h"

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
    int early = 1;
    integer("EarlyChange", early);
    p.early_change = early != 0;
    return p;
}

// Reads a CCITTFaxDecode parameter dictionary; entries of the wrong type keep their defaults.
PsFaxParameters fax_parameters_from(PsInterpreter& ps, Handle dictionary)
{
    PsFaxParameters p;
    const PsDictionary& d = ps.arena.dictionary(dictionary);
    auto entry = [&](std::string_view key, PsKind kind) -> const PsValue* {
        const auto id = ps.arena.find_name(key);
        const auto it = id ? d.find(*id) : d.end();
        return it != d.end() && it->second.kind == kind ? &it->second : nullptr;
    };
    auto integer = [&](std::string_view key, int& into) {
        if (const PsValue* v = entry(key, PsKind::integer); v && v->integer >= -1'000'000'000 && v->integer <= 1'000'000'000)
            into = static_cast<int>(v->integer);
    };
    auto boolean = [&](std::string_view key, bool& into) {
        if (const PsValue* v = entry(key, PsKind::boolean))
            into = v->boolean;
    };
    integer("K", p.k);
    integer("Columns", p.columns);
    integer("Rows", p.rows);
    integer("DamagedRowsBeforeError", p.damaged_rows_before_error);
    boolean("EncodedByteAlign", p.encoded_byte_align);
    boolean("EndOfLine", p.end_of_line);
    boolean("EndOfBlock", p.end_of_block);
    boolean("BlackIs1", p.black_is_1);
    return p;
}

// The file a new filter reads: a copy of a file source that still reads the
// program text, or a new file over a string, a procedure or what is left of a
// file already read.
Result<PsFile> filter_source(PsInterpreter& ps, const PsValue& source)
{
    PsFile made;
    if (source.kind == PsKind::string) {
        made.raw = ps.arena.string(source.handle);
    } else if (source.is_procedure()) {
        made.procedure = source;
    } else if (source.kind != PsKind::file) {
        return fail("filters read only files, strings and procedures");
    } else if (PsFile& from = ps.arena.file(source.handle); from.data) {
        made.raw = from.data->substr(std::min(from.read_at, from.data->size()));
        from.read_at = from.data->size();
    } else {
        made = from;
        made.source = source.handle;
    }
    if (made.raw)
        ps.arena.note_bytes(made.raw->size());
    return made;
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
        made.end_string = ps.arena.string(end.handle);
        made.end_count = count;
        if (source.kind != PsKind::file || ps.arena.file(source.handle).reads_program()) {
            PsFile bounds = made;
            made = PS_TRY(filter_source(ps, source));
            made.end_string = bounds.end_string;
            made.end_count = bounds.end_count;
        } else {
            // Over a file that is read already, or decodes, or is bounded itself: the
            // bound takes its bytes from what that file gives and leaves it the rest.
            PS_TRY(load_file(ps, source.handle));
            PsFile& from = ps.arena.file(source.handle);
            const std::string_view left = std::string_view(*from.data).substr(std::min(from.read_at, from.data->size()));
            // Data that ends before the bound ends the new file too.
            BlockEnd end{left.size(), left.size()};
            if (!made.end_string->empty()) {
                if (auto found = find_block_end(left, 0, made))
                    end = *found;
            } else if (count > 0) {
                end.data_end = end.after = std::min(left.size(), static_cast<std::size_t>(count));
            }
            made.raw = std::string(left.substr(0, end.data_end));
            ps.arena.note_bytes(made.raw->size());
            made.end_string.reset();
            from.read_at += end.after;
        }
    } else if (name == "ReusableStreamDecode") {
        // Reads all its source now and keeps it, so that resetfile can go back to its start.
        if (!ps.operands.empty() && ps.operands.back().kind == PsKind::dictionary)
            (void)PS_TRY(ps.pop_operand());
        const PsValue source = PS_TRY(ps.pop_operand());
        const Handle from = ps.arena.new_file(PS_TRY(filter_source(ps, source)));
        PS_TRY(load_file(ps, from));
        const PsFile& read = ps.arena.file(from);
        made.data = read.data->substr(std::min(read.read_at, read.data->size()));
        made.jpeg = read.jpeg;
        made.reusable = true;
        ps.arena.note_bytes(made.data->size());
    } else {
        std::optional<Handle> parameters;
        if (!ps.operands.empty() && ps.operands.back().kind == PsKind::dictionary)
            parameters = PS_TRY(ps.pop_operand()).handle;
        const PsValue source = PS_TRY(ps.pop_operand());
        made = PS_TRY(filter_source(ps, source));
        made.predictors.resize(made.filters.size());
        made.filters.push_back(name);
        // Only Flate's, LZW's and CCITTFax's parameters change what the data means.
        PsPredictor predictor;
        if (parameters && (name == "FlateDecode" || name == "LZWDecode"))
            predictor = predictor_from(ps, *parameters);
        else if (parameters && name == "CCITTFaxDecode")
            predictor.fax = fax_parameters_from(ps, *parameters);
        made.predictors.push_back(predictor);
    }
    ps.push(PsValue::make_file(ps.arena.new_file(std::move(made))));
    return O::ok();
}

O skip_file(PsInterpreter& ps, const char* message)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::file)
        return O::error(message);
    PsFile& file = ps.arena.file(v.handle);
    if (file.data) {
        file.read_at = file.data->size();
        return O::ok();
    }
    // The bare program text has nothing to skip, and a block already read is behind us.
    if (file.reads_program() || file.closed)
        return O::ok();
    if (file.raw || file.procedure) {
        PS_TRY(load_file(ps, v.handle));
        ps.arena.file(v.handle).read_at = ps.arena.file(v.handle).data->size();
        return O::ok();
    }
    PS_TRY(read_raw_block(ps, PsFile(file)));
    close_file_chain(ps, v.handle);
    return O::ok();
}

// resetfile: a reusable file reads from its start again; other files have no
// buffer of their own to throw away.
O op_resetfile(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::file)
        return O::error("resetfile needs a file");
    if (PsFile& file = ps.arena.file(v.handle); file.reusable)
        file.read_at = 0;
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

// What a file has left to read. The program text is read from the reading
// position; right after a token the one white-space character that ended it is
// not data.
Result<std::string_view> file_bytes(PsInterpreter& ps, Handle h)
{
    if (ps.arena.file(h).reads_program()) {
        const std::string_view text = ps.program;
        std::size_t at = std::min(ps.position, text.size());
        if (at == ps.token_end && at < text.size() && is_ps_whitespace(static_cast<unsigned char>(text[at]))) {
            at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
            ps.position = at;
        }
        return text.substr(at);
    }
    TRY(load_file(ps, h));
    const PsFile& file = ps.arena.file(h);
    return std::string_view(*file.data).substr(std::min(file.read_at, file.data->size()));
}

void use_bytes(PsInterpreter& ps, Handle h, std::size_t n)
{
    if (ps.arena.file(h).reads_program())
        ps.position += n;
    else
        ps.arena.file(h).read_at += n;
}

Result<Handle> pop_file(PsInterpreter& ps, const char* message)
{
    const PsValue v = TRY(ps.pop_operand());
    if (v.kind != PsKind::file)
        return fail(message);
    return v.handle;
}

Result<Handle> pop_string(PsInterpreter& ps, const char* message)
{
    const PsValue v = TRY(ps.pop_operand());
    if (v.kind != PsKind::string)
        return fail(message);
    return v.handle;
}

O op_read(PsInterpreter& ps)
{
    const Handle file = PS_TRY(pop_file(ps, "read needs a file"));
    const std::string_view bytes = PS_TRY(file_bytes(ps, file));
    if (bytes.empty()) {
        ps.push(PsValue::make_boolean(false));
        return O::ok();
    }
    ps.push(PsValue::make_integer(static_cast<unsigned char>(bytes[0])));
    use_bytes(ps, file, 1);
    ps.push(PsValue::make_boolean(true));
    return O::ok();
}

// Fills the string from the start with `got` and pushes the filled part and whether all of it was.
O push_read(PsInterpreter& ps, Handle into, std::string got, bool full)
{
    ps.arena.string(into).replace(0, got.size(), got);
    ps.push(PsValue::make_string(ps.arena.new_substring(into, 0, got.size())));
    ps.push(PsValue::make_boolean(full));
    return O::ok();
}

O op_readstring(PsInterpreter& ps)
{
    const Handle into = PS_TRY(pop_string(ps, "readstring needs a string"));
    const Handle file = PS_TRY(pop_file(ps, "readstring needs a file"));
    const std::size_t want = ps.arena.string(into).size();
    const std::string_view bytes = PS_TRY(file_bytes(ps, file));
    const std::size_t n = std::min(want, bytes.size());
    std::string got(bytes.substr(0, n));
    use_bytes(ps, file, n);
    return push_read(ps, into, std::move(got), n == want);
}

O op_readhexstring(PsInterpreter& ps)
{
    const Handle into = PS_TRY(pop_string(ps, "readhexstring needs a string"));
    const Handle file = PS_TRY(pop_file(ps, "readhexstring needs a file"));
    const std::size_t want = ps.arena.string(into).size();
    const std::string_view bytes = PS_TRY(file_bytes(ps, file));
    std::string got;
    std::size_t used = 0;
    int high = -1;
    for (; used < bytes.size() && got.size() < want; ++used) {
        const char c = bytes[used];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue; // anything but a hex digit is passed over
        if (high < 0) {
            high = v;
        } else {
            got.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    use_bytes(ps, file, used);
    const bool full = got.size() == want;
    return push_read(ps, into, std::move(got), full);
}

O op_readline(PsInterpreter& ps)
{
    const Handle into = PS_TRY(pop_string(ps, "readline needs a string"));
    const Handle file = PS_TRY(pop_file(ps, "readline needs a file"));
    const std::size_t room = ps.arena.string(into).size();
    const std::string_view bytes = PS_TRY(file_bytes(ps, file));
    const std::size_t eol = bytes.find_first_of("\r\n");
    const std::size_t length = eol == std::string_view::npos ? bytes.size() : eol;
    if (length > room)
        return O::error("readline found a line longer than its string");
    std::size_t used = length;
    if (eol != std::string_view::npos)
        used += (bytes[eol] == '\r' && eol + 1 < bytes.size() && bytes[eol + 1] == '\n') ? 2 : 1;
    std::string got(bytes.substr(0, length));
    use_bytes(ps, file, used);
    return push_read(ps, into, std::move(got), eol != std::string_view::npos);
}

O op_bytesavailable(PsInterpreter& ps)
{
    const Handle file = PS_TRY(pop_file(ps, "bytesavailable needs a file"));
    const std::string_view bytes = PS_TRY(file_bytes(ps, file));
    ps.push(PsValue::make_integer(static_cast<std::int64_t>(bytes.size())));
    return O::ok();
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
        {"imagemask", op_imagemask}, {"status", op_status}, {"read", op_read}, {"readstring", op_readstring},
        {"readhexstring", op_readhexstring}, {"readline", op_readline}, {"bytesavailable", op_bytesavailable},
        {"resetfile", op_resetfile},
    });
}

} // namespace tracer::postscript
