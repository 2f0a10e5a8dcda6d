/*
 * Runs PostScript: text is scanned into objects, data goes on the operand stack, and executable
 * names are looked up and run until the text ends or an outcome other than continue comes back.
 * run sets the deadline and passes the program to run_scanned, which hands names to run_name;
 * procedures, strings and files met on the way run through their own methods, so nesting in
 * PostScript becomes recursion here. These paths share the stacks, the arena, the step counter and
 * name_depth, which bounds that recursion. Exceeded limits come back as outcomes and unwind the
 * same way errors do. The remaining methods serve operator routines with typed pops, comparison,
 * copying, keys, fonts and saved graphics states.
 */
#include "tracer/postscript/interpreter.h"
#include "tracer/watchdog.h"

#include "tracer/postscript/data_block.h"
#include "tracer/postscript/procset.h"
#include "utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tracer::postscript {

namespace {

// Estimates what one saved graphics state costs against the memory budget. Clips count as pointers
// only, because the entries behind them are shared between states. The result must depend on the
// contents alone, since saving adds it and restoring subtracts it again.
std::size_t graphics_state_bytes(const PsGraphicsState& g)
{
    return sizeof(PsGraphicsState) + g.path.size() * sizeof(PsPathElement) +
           g.dash.size() * sizeof(double) +
           (g.clips.size() + g.saved_clips.size()) * sizeof(std::shared_ptr<const PsClipEntry>);
}

// Error texts of this thread, by slot. Errors are raised one at a time and each
// is handled before the run goes on, so a few slots are plenty.
constexpr std::uint32_t kOutcomeTextSlots = 16;
struct OutcomeTexts {
    std::array<std::string, kOutcomeTextSlots> texts;
    // Counts up without being reset. Wrapping at 2^32 does no harm, because 16 divides that number
    // and the slots go on in order.
    std::uint32_t next = 0;
};
// One set for each thread, so interpreters on different threads cannot overwrite each other's
// messages.
thread_local OutcomeTexts outcome_texts;

} // namespace

// Stores the text and returns its slot, so an outcome carries a small number and no string. Slots
// are reused in turn: with next at 16 the slot is 0 again, so a message must be read before
// sixteen newer ones are kept on the same thread.
std::uint32_t OperatorOutcome::keep_text(std::string text)
{
    OutcomeTexts& kept = outcome_texts;
    const std::uint32_t slot = kept.next++ % kOutcomeTextSlots;
    kept.texts[slot] = std::move(text);
    return slot;
}

// Must be called on the thread that raised the error, as the texts belong to that thread. The
// reference is to the kept text itself, so a caller that moves from it leaves nothing dependable
// for a second reading.
std::string& OperatorOutcome::message() const
{
    thread_local std::string none;
    if (kind != Kind::error) {
        // Cleared on each call, as an earlier caller may have written through the reference.
        none.clear();
        return none;
    }
    return outcome_texts.texts[text_slot % kOutcomeTextSlots];
}

std::string unknown_name_message(std::string_view name)
{
    // A name counts as text when it has no control bytes and sanitize_utf8 leaves it unchanged. So
    // foo is quoted in the message, while a name holding the byte 0x01 gets the binary data
    // message, which keeps raw bytes out of error texts.
    const bool text = std::ranges::none_of(name, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    }) && sanitize_utf8(name) == name;
    if (text)
        return "unsupported PostScript '" + std::string(name) + "'";
    return "binary data where PostScript commands were expected (data that nothing read, or a file damaged in "
           "transfer)";
}

PsInterpreter::PsInterpreter(std::string_view program_text, PsRunLimits limits)
    : program(program_text),
      limits_(limits),
      scanner_(arena, [this](NameId id) -> Result<PsValue> {
          if (auto found = lookup_name(id))
              return *found;
          return fail(unknown_name_message(arena.name_text(id)));
      })
{
    // The first dictionary has to be on the stack before systemdict() is handed to the arena. The
    // second lies above it and is therefore searched first, so definitions made there hide entries
    // below.
    dictionary_stack.push_back(arena.new_dictionary());
    arena.set_system_dictionary(systemdict());
    dictionary_stack.push_back(arena.new_dictionary());
    const auto table = operator_table();
    // An operator value's handle is its index in this table, and the dispatchers call
    // operators_[handle].routine with it. The position of an entry therefore matters as much as
    // its name.
    operators_ = table.data();
    // The procedure-set routines after the core entries are defined only when a set is installed.
    for (std::size_t i = 0; i < core_operator_count(); ++i)
        arena.dict_set(systemdict(), arena.intern(table[i].name),
                       PsValue::make_operator(static_cast<Handle>(i)));
    // Gives code that runs before run() a deadline too; run() starts the clock afresh.
    deadline_ = std::chrono::steady_clock::now() + limits_.time_limit;
    // Page content is usually a few times the program's size; growing to it step by
    // step would copy it over and over.
    page_content.reserve(std::min(program.size() * 2, kMaxPageBytes / 8));
}

Result<void> PsInterpreter::run()
{
    deadline_ = std::chrono::steady_clock::now() + limits_.time_limit;
    // A single step may take long (an operator on a large path), so the time limit
    // is not left to a count of steps: the watchdog raises a flag every step reads.
    std::atomic<bool> out_of_time{false};
    // Declared after the flag it raises, so it is destroyed before the flag goes away.
    const Watchdog watchdog(out_of_time, deadline_);
    // Clears the member pointer on every way out of run(). Being declared last it is destroyed
    // first, so out_of_time_ never points at a dead flag.
    struct Watched {
        const std::atomic<bool>*& flag;
        ~Watched() { flag = nullptr; }
    } watched{out_of_time_};
    out_of_time_ = &out_of_time;
    bool scan_failed = false;
    // Passing the member position itself marks this text as the program, and passing scan_failed
    // marks the top level. run_scanned tells both cases apart by these arguments.
    OperatorOutcome outcome = run_scanned(program, position, &scan_failed);
    if (scan_failed)
        return fail(std::move(outcome.message()));
    switch (outcome.kind) {
    case OperatorOutcome::Kind::continue_: return {};
    case OperatorOutcome::Kind::error: return fail(explained(std::move(outcome)));
    // An exit or stop that gets this far has unwound through all running code without being
    // caught, so it ends the run as a failure. The end of a page, by contrast, is a success.
    case OperatorOutcome::Kind::exit:
    case OperatorOutcome::Kind::stop: return fail(std::string(kStoppedUnexpectedly));
    case OperatorOutcome::Kind::page_done: page_ended = true; return {};
    }
    return {};
}

// When a program prints something and fails soon after, the printed words are likely its own
// explanation, so they replace the error text. Limit failures keep their own message, as do errors
// more than kPrintBurstSteps steps after the last print.
std::string PsInterpreter::explained(OperatorOutcome failure) const
{
    if (failure.limit || printed.empty() || steps - printed_at > kPrintBurstSteps)
        return std::move(failure.message());
    std::string words;
    // Folds each run of whitespace into one space and drops it at the start, so a message spread
    // over several lines becomes one line.
    for (const char c : printed) {
        const bool space = is_ps_whitespace(static_cast<unsigned char>(c));
        if (space && (words.empty() || words.back() == ' '))
            continue;
        words.push_back(space ? ' ' : c);
    }
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    if (words.empty())
        return std::move(failure.message());
    // The cut counts bytes and may split a multi-byte character, so sanitizing has to come after
    // it.
    if (words.size() > 200)
        words = words.substr(0, 200) + "...";
    return std::string(kStoppedWithMessage) + sanitize_utf8(words);
}

// Tests cancelling first, then steps and time. Relaxed loads are enough, as the flags only say
// that the run must end and guard no other data.
OperatorOutcome PsInterpreter::check_limits_now()
{
    if (limits_.cancel && limits_.cancel->load(std::memory_order_relaxed))
        return OperatorOutcome::limit_error(std::string(kCancelled));
    // The clock is read as well as the flag, since out_of_time_ is null outside run().
    if (steps > limits_.max_steps || (out_of_time_ && out_of_time_->load(std::memory_order_relaxed)) ||
        std::chrono::steady_clock::now() > deadline_)
        return OperatorOutcome::limit_error(std::string(kTooLong));
    return OperatorOutcome::ok();
}

// Has its own counter, so time and memory are still tested when a loop does not advance steps. The
// costly tests come on every 1024th tick, or at once when flagged() is true; the operand limit is
// tested on each call.
OperatorOutcome PsInterpreter::loop_tick()
{
    if ((++loop_ticks_ & 0x3FF) == 0 || flagged()) {
        PS_RUN(check_limits_now());
        if (arena.bytes_used() > limits_.memory_budget)
            return OperatorOutcome::limit_error(std::string(kOverBudget));
    }
    return check_operand_limit();
}

// Finds out which limit run_name's combined test ran into. Nesting is not tested here but is what
// remains when the others hold, so a limit added to that test needs its own branch here, or it
// would be reported as nesting.
OperatorOutcome PsInterpreter::size_limit_failure() const
{
    if (operands.size() > kMaxOperands || dictionary_stack.size() > kMaxDictionaries ||
        graphics_stack.size() > kMaxGraphicsStates)
        return OperatorOutcome::limit_error(std::string(kTooMuchMemory));
    if (graphics.path.size() > kMaxPathElements || page_content.size() > kMaxPageBytes)
        return OperatorOutcome::limit_error(std::string(kTooLarge));
    if (arena.bytes_used() + graphics_bytes_ > limits_.memory_budget)
        return OperatorOutcome::limit_error(std::string(kOverBudget));
    return OperatorOutcome::limit_error(std::string(kNestsTooDeeply));
}

OperatorOutcome PsInterpreter::unknown_name(NameId name) const
{
    return OperatorOutcome::error(unknown_name_message(arena.name_text(name)));
}

// Runs one executable name: counts the step, tests the limits, finds the value and runs or pushes
// it.
[[gnu::always_inline]] inline OperatorOutcome PsInterpreter::run_name(PsValue name)
{
    ++steps;
    // The mask lets the clock be read once in 1024 steps, at 1024, 2048 and so on, unless
    // something is flagged.
    if ((steps & 0x3FF) == 0 || flagged()) [[unlikely]]
        PS_RUN(check_limits_now());
    // One test on the common road; the failure names the first limit passed.
    if (operands.size() > kMaxOperands || dictionary_stack.size() > kMaxDictionaries ||
        graphics_stack.size() > kMaxGraphicsStates || graphics.path.size() > kMaxPathElements ||
        page_content.size() > kMaxPageBytes || arena.bytes_used() + graphics_bytes_ > limits_.memory_budget ||
        name_depth >= kMaxNameNesting) [[unlikely]]
        return size_limit_failure();
    // A copy, because the routine may redefine this very name while it runs.
    PsValue found;
    // A name defined in no dictionary but the system one needs no walk down the stack. If it has
    // no system binding either, lookup_name still gets its turn, as it creates some dictionaries
    // on demand.
    if (const PsValue* bound = arena.held_outside_system(name.handle) ? nullptr : arena.system_binding(name.handle))
        [[likely]] found = *bound;
    else if (const auto looked_up = lookup_name(name.handle))
        found = *looked_up;
    else
        return unknown_name(name.handle);
    // Held in a local outcome and not returned early, so the depth is lowered again after errors
    // too. A name that leads back to itself raises it on each round and ends as a nesting error
    // before the C++ stack runs out.
    ++name_depth;
    // Most names are operators: called here, without the general dispatch.
    const OperatorOutcome outcome =
        found.kind == PsKind::operator_ ? operators_[found.handle].routine(*this) : run_value_found(found);
    --name_depth;
    return outcome;
}

// The way into run_name for the general dispatchers. Despite its name it runs the name as well as
// testing the limits.
OperatorOutcome PsInterpreter::check_eps_limits(PsValue name) { return run_name(name); }

// Handles a value found under a name. An executable array runs here, though the same array met
// directly in text is pushed: after /p {1 2} def, the name p runs the body.
OperatorOutcome PsInterpreter::run_value_found(PsValue found)
{
    switch (found.kind) {
    case PsKind::name:
        if (found.executable)
            return check_eps_limits(found);
        break;
    case PsKind::array:
        if (found.executable)
            return run_procedure(found);
        break;
    case PsKind::operator_:
        return operators_[found.handle].routine(*this);
    case PsKind::string:
        if (found.executable)
            return run_string(found);
        break;
    case PsKind::file:
        if (found.executable)
            return run_file(found);
        break;
    default:
        break;
    }
    // No operand test here; the next name or scanned object makes it.
    push(found);
    return OperatorOutcome::ok();
}

// Runs one object at once. Unlike an object standing in text or in a body, a procedure is run and
// not pushed. Literal values just go on the operand stack.
OperatorOutcome PsInterpreter::execute_value(PsValue value)
{
    if (value.kind == PsKind::name && value.executable)
        return check_eps_limits(value);
    if (value.is_procedure())
        return run_procedure(value);
    if (value.kind == PsKind::operator_)
        return operators_[value.handle].routine(*this);
    if (value.kind == PsKind::string && value.executable)
        return run_string(value);
    if (value.kind == PsKind::file && value.executable)
        return run_file(value);
    push(value);
    return check_operand_limit();
}

OperatorOutcome PsInterpreter::run_file(PsValue file)
{
    if (arena.file(file.handle).reads_program())
        return OperatorOutcome::ok(); // the program text already runs
    if (auto loaded = load_file(*this, file.handle); !loaded)
        return OperatorOutcome::error(std::move(loaded).error().message);
    if (name_depth >= kMaxNameNesting)
        return OperatorOutcome::limit_error(std::string(kNestsTooDeeply));
    PsFile& f = arena.file(file.handle);
    // The file's own copy: readers may take a new filter over it while it runs.
    const std::string text = f.data->substr(std::min(f.read_at, f.data->size()));
    // Marked as read before the text runs, so code in it that reads the same file finds the end
    // and not its own source.
    f.read_at = f.data->size();
    // Puts the surrounding text and its position back on every return. It is declared after the
    // copied text, so program points at the outer text again before that copy is destroyed.
    struct Frame {
        PsInterpreter& ps;
        std::string_view program;
        std::size_t position, token_end;
        ~Frame()
        {
            ps.program = program;
            ps.position = position;
            ps.token_end = token_end;
            --ps.name_depth;
        }
    } frame{*this, program, position, token_end};
    // Raised only once the frame exists, since the frame's destructor lowers it.
    ++name_depth;
    program = text;
    position = 0;
    token_end = std::string_view::npos;
    // Using the member position makes this text the current program for as long as it runs:
    // token_end follows it, and a routine that moves position moves the scan.
    return run_scanned(program, position);
}

// Scans with a local position, so program and position still refer to the surrounding text. Code
// in the string that reads on from the program therefore gets what follows there.
OperatorOutcome PsInterpreter::run_string(PsValue text)
{
    // A copy: the body may change the string or grow the arena under it.
    const std::string source = arena.string(text.handle);
    if (name_depth >= kMaxNameNesting)
        return OperatorOutcome::limit_error(std::string(kNestsTooDeeply));
    const NestingLevel level{name_depth};
    std::size_t at = 0;
    return run_scanned(source, at);
}

// Scans and runs objects one by one, moving at forward in place, until the text ends or an outcome
// is not continue. A scan error returns an error outcome and sets scan_failed if given, so run()
// can pass on its message unchanged.
OperatorOutcome PsInterpreter::run_scanned(std::string_view text, std::size_t& at, bool* scan_failed)
{
    const bool reads_program = &at == &position;
    // The top level holds to the memory budget whatever the object did; a nested
    // text stops at the first object that does not continue.
    const bool top_level = scan_failed != nullptr;
    for (;;) {
        PsValue v;
        bool immediate = false;
        // next_plain handles the common objects cheaply; what it reports as other goes through the
        // full scanner, which may also find the end of the text.
        switch (scanner_.next_plain(text, at, v)) {
        case PsPlain::number:
            // Most objects are numbers: pushed here, with the checks every object gets.
            if (reads_program)
                token_end = at;
            push(v);
            if (operands.size() > kMaxOperands || arena.bytes_used() > limits_.memory_budget) [[unlikely]] {
                OperatorOutcome outcome = check_operand_limit();
                // At the top level running out of memory takes precedence over a full operand
                // stack; in nested text the operand error is returned first.
                if (top_level && arena.bytes_used() > limits_.memory_budget)
                    outcome = OperatorOutcome::limit_error(std::string(kOverBudget));
                if (!outcome.is_continue())
                    return outcome;
                if (arena.bytes_used() > limits_.memory_budget)
                    return OperatorOutcome::limit_error(std::string(kOverBudget));
            }
            continue;
        case PsPlain::name: break;
        case PsPlain::end: return OperatorOutcome::ok();
        case PsPlain::other: {
            PsScanned object;
            auto scanned = scanner_.next(text, at, object);
            if (!scanned) {
                if (scan_failed)
                    *scan_failed = true;
                return OperatorOutcome::error(std::move(scanned).error().message);
            }
            if (!*scanned)
                return OperatorOutcome::ok();
            v = object.value;
            immediate = object.immediate;
            break;
        }
        }
        // Set before the object runs, so its routine can tell where its own token ended.
        if (reads_program)
            token_end = at;
        // Only executable names and operators from immediate names run here. The rest is pushed,
        // procedures included: {add} waits on the stack, while //add adds at once.
        OperatorOutcome outcome = v.kind == PsKind::name && v.executable ? run_name(v)
                                  : immediate && v.kind == PsKind::operator_ ? execute_value(v)
                                                                             : push_checked(v);
        if (top_level) {
            if (arena.bytes_used() > limits_.memory_budget)
                outcome = OperatorOutcome::limit_error(std::string(kOverBudget));
            if (!outcome.is_continue())
                return outcome;
        } else {
            if (!outcome.is_continue())
                return outcome;
            if (arena.bytes_used() > limits_.memory_budget)
                return OperatorOutcome::limit_error(std::string(kOverBudget));
        }
    }
}

OperatorOutcome PsInterpreter::run_procedure(PsValue procedure)
{
    // The arena never moves or resizes an array, so the body stays where it is
    // while it runs; each element is read when its turn comes, as the body may
    // change its own elements.
    const std::vector<PsValue>& body = arena.array(procedure.handle);
    // Read once, as arrays do not change length.
    const std::size_t size = body.size();
    for (std::size_t i = 0; i < size; ++i) {
        const PsValue element = body[i];
        if (element.kind == PsKind::name && element.executable) {
            PS_RUN(run_name(element));
        } else if (element.kind == PsKind::string && element.executable) {
            PS_RUN(run_string(element));
        } else if (element.kind == PsKind::operator_) {
            // An operator object in a body (from `//name` or built with `load`) runs
            // where it stands, as its name would.
            ++steps;
            // Operator objects bypass run_name, so the step count and the regular limit test are
            // repeated here.
            if ((steps & 0x3FF) == 0 || flagged())
                PS_RUN(check_limits_now());
            PS_RUN(operators_[element.handle].routine(*this));
        } else {
            // Inner procedures land here too. In {1 {2} if} the inner body is pushed, and the
            // operator after it decides whether it runs.
            push(element);
            PS_RUN(check_operand_limit());
        }
    }
    return OperatorOutcome::ok();
}

std::optional<PsValue> PsInterpreter::lookup_name(NameId key)
{
    // Names held only by the system dictionary are answered directly; the others are searched from
    // the top of the stack down, so the newest dictionary wins.
    if (!arena.held_outside_system(key)) {
        if (const PsValue* found = arena.system_binding(key))
            return *found;
    } else
        for (auto it = dictionary_stack.rbegin(); it != dictionary_stack.rend(); ++it) {
        if (const PsValue* found = arena.dictionary(*it).get(key))
            return *found;
    }
    const std::string_view text = arena.name_text(key);
    if (text.starts_with("Adobe_") || text.starts_with("wCorel")) {
        // Prologs probe for their own dictionaries; an empty one lets them go on.
        const PsValue dict = PsValue::make_dictionary(arena.new_dictionary());
        // Stored under the name, so later lookups return this same dictionary and keep what was
        // put in it. A lookup can thus grow the arena and change the system dictionary.
        arena.dict_set(systemdict(), key, dict);
        return dict;
    }
    return std::nullopt;
}

// --- popping services ---

Result<std::int64_t> PsInterpreter::pop_integer_slowly()
{
    const PsValue v = TRY(pop_operand());
    if (v.kind == PsKind::integer)
        return v.integer;
    // A real without a fraction passes as an integer: 3.0 gives 3 and 3.5 fails. Infinity and NaN
    // fail as well, because the difference is then NaN. Values too large for the integer type are
    // clamped. On failure the operand is already gone.
    if (v.kind == PsKind::real && v.real - std::trunc(v.real) == 0.0)
        return saturating_integer(v.real);
    return fail("expected an integer, found " + std::string(type_name(v.kind)));
}

Result<double> PsInterpreter::pop_number_slowly()
{
    const PsValue v = TRY(pop_operand());
    if (v.is_number())
        return v.as_double();
    return fail("expected a number, found " + std::string(type_name(v.kind)));
}

Result<bool> PsInterpreter::pop_boolean()
{
    const PsValue v = TRY(pop_operand());
    if (v.kind == PsKind::boolean)
        return v.boolean;
    return fail("expected a boolean, found " + std::string(type_name(v.kind)));
}

Result<Handle> PsInterpreter::pop_dictionary()
{
    const PsValue v = TRY(pop_operand());
    if (v.kind == PsKind::dictionary)
        return v.handle;
    // A font stands for its dictionary, so operators on dictionaries accept it as well.
    if (v.kind == PsKind::font)
        return arena.font(v.handle).dictionary;
    return fail("expected a dictionary, found " + std::string(type_name(v.kind)));
}

Result<PsValue> PsInterpreter::pop_procedure()
{
    const PsValue v = TRY(pop_operand());
    if (v.is_procedure())
        return v;
    return fail("expected a procedure, found " + std::string(type_name(v.kind)));
}

Result<std::vector<double>> PsInterpreter::pop_numbers(std::size_t n)
{
    std::vector<double> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(TRY(pop_number()));
    // The top of the stack comes off first, so for 1 2 3 the pops give 3, 2, 1 and the reversal
    // restores the written order. If one pop fails, those before it stay removed.
    std::reverse(out.begin(), out.end());
    return out;
}

Result<std::array<double, 6>> PsInterpreter::matrix_from_array(std::span<const PsValue> values)
{
    std::array<double, 6> m{};
    if (values.size() != 6)
        return fail("a matrix needs 6 numbers");
    for (std::size_t i = 0; i < 6; ++i) {
        if (!values[i].is_number())
            return fail("a matrix needs 6 numbers");
        m[i] = values[i].as_double();
    }
    return m;
}

Result<std::array<double, 6>> PsInterpreter::pop_matrix()
{
    const PsValue v = TRY(pop_operand());
    // Only the kind is tested, so {1 0 0 1 0 0} is accepted as well as the bracketed form.
    if (v.kind != PsKind::array)
        return fail("expected a matrix, found " + std::string(type_name(v.kind)));
    const std::vector<PsValue> elements = arena.array(v.handle);
    return matrix_from_array(elements);
}

Result<std::vector<double>> PsInterpreter::pop_number_array()
{
    const PsValue v = TRY(pop_operand());
    if (v.kind != PsKind::array)
        return fail("expected an array of numbers");
    std::vector<double> out;
    // Elements that are not numbers are skipped without an error, so [1 (a) 2] gives two numbers
    // and the result can be shorter than the array.
    for (const PsValue& e : arena.array(v.handle))
        if (e.is_number())
            out.push_back(e.as_double());
    return out;
}

Result<Handle> PsInterpreter::pop_font()
{
    const PsValue v = TRY(pop_operand());
    if (v.kind == PsKind::font)
        return v.handle;
    // Makes a new font on each call; Courier is the name used when the dictionary has no usable
    // FontName.
    if (v.kind == PsKind::dictionary)
        return font_from_dictionary(v.handle, "Courier");
    return fail("expected a font, found " + std::string(type_name(v.kind)));
}

Result<std::vector<PsValue>> PsInterpreter::collect_to_mark()
{
    // Searches from the top, so the innermost mark ends the list. With 1 mark 2 3 it returns 2 and
    // 3 in that order and leaves 1, the mark being removed too. Without a mark the stack is left
    // as it was.
    for (std::size_t i = operands.size(); i-- > 0;) {
        if (operands[i].kind == PsKind::mark) {
            std::vector<PsValue> values(operands.begin() + static_cast<std::ptrdiff_t>(i) + 1, operands.end());
            operands.resize(i);
            return values;
        }
    }
    return fail("no mark");
}

// --- values ---

std::optional<NameId> PsInterpreter::dictionary_key(const PsValue& value)
{
    switch (value.kind) {
    case PsKind::name: return value.handle;
    case PsKind::string: {
        // Strings and names share keys, so (abc) and /abc reach the same entry.
        const std::string text = sanitize_utf8(arena.string(value.handle));
        return arena.intern(text);
    }
    case PsKind::integer: {
        char buf[24];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value.integer);
        (void)ec;
        // Kept apart from the name of the same digits: /1 and 1 are two keys.
        return arena.intern(std::string(kIntegerKeyMark) + std::string(buf, p));
    }
    // Reals, booleans and the other kinds give no key, which callers have to handle.
    default: return std::nullopt;
    }
}

std::optional<std::string> PsInterpreter::dictionary_key_text(const PsValue& value)
{
    // Taken before dictionary_key, whose interned text carries the integer mark; here 1 gives
    // plain "1".
    if (value.kind == PsKind::integer)
        return std::to_string(value.integer);
    if (auto key = dictionary_key(value))
        return std::string(arena.name_text(*key));
    return std::nullopt;
}

bool PsInterpreter::values_equal(const PsValue& a, const PsValue& b) const
{
    // Numbers compare as doubles, so 1 equals 1.0.
    if (a.is_number() && b.is_number())
        return a.as_double() == b.as_double();
    auto bytes = [this](const PsValue& v) -> std::optional<std::string_view> {
        if (v.kind == PsKind::name)
            return arena.name_text(v.handle);
        if (v.kind == PsKind::string)
            return std::string_view(arena.string(v.handle));
        return std::nullopt;
    };
    // Names and strings compare by their bytes, also with each other: /abc equals (abc). Against
    // any other kind the result is false.
    if (auto ta = bytes(a)) {
        auto tb = bytes(b);
        return tb && *ta == *tb;
    }
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case PsKind::boolean: return a.boolean == b.boolean;
    case PsKind::null:
    case PsKind::mark: return true;
    // Arrays and dictionaries are equal only when they are the same object; two arrays with equal
    // elements are not.
    case PsKind::array:
    case PsKind::dictionary:
    // The same operator, font or file is equal to itself: readers test `/exec load eq`.
    case PsKind::operator_:
    case PsKind::font:
    case PsKind::file: return a.handle == b.handle;
    default: return false;
    }
}

Result<int> PsInterpreter::compare_values()
{
    // The second operand lies on top. The result is negative when the lower operand is the smaller
    // one.
    const PsValue b = TRY(pop_operand());
    const PsValue a = TRY(pop_operand());
    if (a.kind == PsKind::string && b.kind == PsKind::string) {
        const std::string_view sa = arena.string(a.handle);
        const std::string_view sb = arena.string(b.handle);
        const std::size_t n = std::min(sa.size(), sb.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Compared as unsigned, so byte 0x80 sorts after 0x7f whatever the sign of char.
            const auto ca = static_cast<unsigned char>(sa[i]);
            const auto cb = static_cast<unsigned char>(sb[i]);
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        // When one string begins the other, the shorter sorts first: (ab) comes before (abc).
        return sa.size() == sb.size() ? 0 : (sa.size() < sb.size() ? -1 : 1);
    }
    if (!a.is_number() || !b.is_number())
        return fail("expected a number");
    const double x = a.as_double(), y = b.as_double();
    if (x < y)
        return -1;
    if (x > y)
        return 1;
    return 0; // equal, or a NaN took part
}

Result<PsValue> PsInterpreter::deep_copy_value(const PsValue& value, int level)
{
    // The level bounds recursion on values that contain themselves; anything deeper stays shared
    // with the original. Other kinds, strings included, are returned as they are and so still
    // refer to the same object.
    if (level > 32 || (value.kind != PsKind::array && value.kind != PsKind::dictionary))
        return value;
    // Shared sub-objects are copied once per path, so a value that refers to one
    // object many times can grow without bound: the budget stops it.
    if (arena.bytes_used() + graphics_bytes_ > limits_.memory_budget)
        return fail(std::string(kOverBudget));
    if (value.kind == PsKind::array) {
        // Works on a copy of the elements, so the original keeps its own nested objects.
        std::vector<PsValue> elements = arena.array(value.handle);
        for (PsValue& e : elements)
            e = TRY(deep_copy_value(e, level + 1));
        return PsValue::make_array(arena.new_array(std::move(elements)), value.executable);
    }
    PsDictionary entries = arena.dictionary(value.handle);
    for (auto& entry : entries)
        entry.second = TRY(deep_copy_value(entry.second, level + 1));
    return PsValue::make_dictionary(arena.new_dictionary(std::move(entries)));
}

PsValue PsInterpreter::new_string_value(std::string bytes)
{
    return PsValue::make_string(arena.new_string(std::move(bytes)));
}

PsValue PsInterpreter::new_name_value(std::string_view text, bool executable)
{
    return PsValue::make_name(arena.intern(text), executable);
}

// Builds a font object from the entries it understands. Missing entries, or those of an unexpected
// kind, are passed over and leave the defaults in place.
Handle PsInterpreter::font_from_dictionary(Handle dictionary, std::string_view fallback_name)
{
    PsFont font;
    font.dictionary = dictionary;
    font.name = std::string(fallback_name);
    auto entry = [&](std::string_view key) { return arena.dict_find(dictionary, key); };
    if (const PsValue* name = entry("FontName")) {
        if (name->kind == PsKind::name)
            font.name = std::string(arena.name_text(name->handle));
        else if (name->kind == PsKind::string)
            font.name = arena.string(name->handle);
    }
    if (const PsValue* enc = entry("Encoding"); enc && enc->kind == PsKind::array) {
        // Always 256 glyph names: a shorter array leaves the rest as .notdef, elements past 256
        // are ignored, and one that is not a name leaves its slot as .notdef.
        std::vector<std::string> glyphs(256, ".notdef");
        const auto& elements = arena.array(enc->handle);
        for (std::size_t i = 0; i < std::min<std::size_t>(256, elements.size()); ++i)
            if (elements[i].kind == PsKind::name)
                glyphs[i] = std::string(arena.name_text(elements[i].handle));
        font.encoding = std::move(glyphs);
    }
    // A copy of a stand-in keeps its face whatever it is named now.
    if (const PsValue* cs = entry("CharStrings"); cs && cs->kind == PsKind::dictionary)
        if (const auto it = stand_in_faces.find(cs->handle); it != stand_in_faces.end() && it->second != font.name)
            font.face = it->second;
    if (const PsValue* type = entry("FontType"); type && type->kind == PsKind::integer && type->integer == 42)
        font.em_units = true;
    if (const PsValue* fm = entry("FontMatrix"); fm && fm->kind == PsKind::array) {
        // A matrix that does not hold six numbers is ignored, and the font keeps the one it
        // started with.
        if (auto m = matrix_from_array(arena.array(fm->handle)))
            font.matrix = *m;
    }
    return arena.new_font(std::move(font));
}

void PsInterpreter::save_graphics_state()
{
    // Counted here because saved states live outside the arena, and the budget tests add both
    // figures.
    graphics_bytes_ += graphics_state_bytes(graphics);
    graphics_stack.push_back(graphics);
}

void PsInterpreter::restore_graphics_state()
{
    // Restoring with nothing saved leaves the current state alone.
    if (graphics_stack.empty())
        return;
    graphics = std::move(graphics_stack.back());
    graphics_stack.pop_back();
    // Measured after the move, when graphics holds the saved contents, so the amount matches what
    // saving added. The min keeps the unsigned total from wrapping below zero.
    graphics_bytes_ -= std::min(graphics_bytes_, graphics_state_bytes(graphics));
}

} // namespace tracer::postscript
