// Control and type operators: conditionals, loops, guarded execution, iteration
// over collections, and the type and executable-flag operators.
#include "operators.h"

#include "utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;
using Kind = OperatorOutcome::Kind;

// After one run of a loop body: whether to go on, and what the loop returns if not.
enum class Next { go_on, finish };

// Decides what a loop does with the outcome of one body run, shared by `repeat`, `for`, `loop` and
// `forall`. On a plain continue, result is left unset and the loop goes on. An exit becomes ok, so
// it ends only the innermost loop, while a stop, an error or a finished page is handed on
// unchanged to whoever ran the loop.
Next after_run(const O& outcome, O& result)
{
    if (outcome.is_continue())
        return Next::go_on;
    result = outcome.kind == Kind::exit ? O::ok() : outcome;
    return Next::finish;
}

O op_exec(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    return ps.execute_value(v);
}

O op_if(PsInterpreter& ps)
{
    const PsValue proc = PS_TRY(ps.pop_procedure());
    const bool condition = PS_TRY(ps.pop_boolean());
    return condition ? ps.run_procedure(proc) : O::ok();
}

// The operands come off in reverse of how they were written: for `bool {a} {b} ifelse` the top one
// is {b}, the procedure for false. Both procedures are popped before the condition, though only
// one of them runs.
O op_ifelse(PsInterpreter& ps)
{
    const PsValue otherwise = PS_TRY(ps.pop_procedure());
    const PsValue then = PS_TRY(ps.pop_procedure());
    const bool condition = PS_TRY(ps.pop_boolean());
    return ps.run_procedure(condition ? then : otherwise);
}

// A count of zero or less runs the body no times and returns ok.
O op_repeat(PsInterpreter& ps)
{
    const PsValue proc = PS_TRY(ps.pop_procedure());
    const std::int64_t n = PS_TRY(ps.pop_integer());
    // Bounded like `loop`: a body without names is seen by no other limit.
    for (std::int64_t i = 0; i < n; ++i) {
        // Tested before the body, so exactly kMaxLoopRuns runs are allowed and the error comes
        // only when one more is due.
        if (i == kMaxLoopRuns)
            return O::error("loop too long");
        PS_RUN(ps.loop_tick());
        O result;
        if (after_run(ps.run_procedure(proc), result) == Next::finish)
            return result;
    }
    return O::ok();
}

// The loop variable is a local here and the body gets only a pushed copy, so popping or changing
// that copy does not alter the iteration. The limit is inclusive and tested before each run: `1 1
// 3` pushes 1, 2 and 3, and `3 1 1` pushes nothing.
O op_for(PsInterpreter& ps)
{
    const PsValue proc = PS_TRY(ps.pop_procedure());
    const double limit = PS_TRY(ps.pop_number());
    const double increment = PS_TRY(ps.pop_number());
    const PsValue initial = PS_TRY(ps.pop_operand());
    if (!initial.is_number())
        return O::error("for needs numbers");
    // With a zero increment neither half of the loop condition could hold, so the body would
    // silently never run; it is reported instead.
    if (increment == 0.0)
        return O::error("for with zero increment");
    // Integers are pushed only if the start is an integer and the increment has no fraction, even
    // when the increment is written as a real: `1 2.0 5` gives 1, 3, 5 as integers. `0 0.5 1`
    // gives the reals 0, 0.5 and 1.
    const bool integer_mode = initial.kind == PsKind::integer && increment - std::trunc(increment) == 0.0;
    double control = initial.as_double();
    std::int64_t runs = 0;
    while ((increment > 0 && control <= limit) || (increment < 0 && control >= limit)) {
        ps.push(integer_mode ? PsValue::make_integer(saturating_integer(control)) : PsValue::make_real(control));
        PS_RUN(ps.loop_tick());
        O result;
        if (after_run(ps.run_procedure(proc), result) == Next::finish)
            return result;
        if (++runs == kMaxLoopRuns + 1)
            return O::error("loop too long");
        control += increment;
    }
    return O::ok();
}

// Has no end condition of its own: it returns only when after_run says finish, when loop_tick
// fails, or at the run limit.
O op_loop(PsInterpreter& ps)
{
    const PsValue proc = PS_TRY(ps.pop_procedure());
    for (std::int64_t runs = 0;; ++runs) {
        if (runs == kMaxLoopRuns)
            return O::error("loop too long");
        PS_RUN(ps.loop_tick());
        O result;
        if (after_run(ps.run_procedure(proc), result) == Next::finish)
            return result;
    }
}

// `exit` and `stop` do no unwinding themselves. Their outcome travels up through the callers until
// after_run turns an exit into ok or op_stopped turns a stop into a pushed true.
O op_exit(PsInterpreter&) { return O::exit(); }
O op_stop(PsInterpreter&) { return O::stop(); }

// Runs an object and reports with a boolean whether it was cut short: false after a normal end,
// true after a stop or a catchable error. An exit or a finished page is not caught and passes
// through with no boolean pushed, so a `stopped` inside a loop body does not hide an exit from
// that loop.
O op_stopped(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    // Measured after the object itself is popped, so it counts only what lay beneath it.
    const std::size_t depth = ps.operands.size();
    O outcome = ps.execute_value(v);
    switch (outcome.kind) {
    case Kind::continue_:
        ps.push(PsValue::make_boolean(false));
        return O::ok();
    case Kind::error:
        // The run's limits end the run: a program must not be able to catch them
        // in a loop and go on past them.
        if (outcome.limit)
            return outcome;
        [[fallthrough]];
    case Kind::stop:
        // Drops what the interrupted object left behind: with 3 values beneath and 2 more pushed
        // before the stop, the stack is cut back to 3 and then gets true. If the object consumed
        // values from below, the stack is shorter than depth and must not be resized, since that
        // would fill it with default values.
        if (ps.operands.size() > depth)
            ps.operands.resize(depth);
        ps.push(PsValue::make_boolean(true));
        return O::ok();
    case Kind::exit:
    case Kind::page_done:
        return outcome;
    }
    return outcome;
}

// forall: the collection's elements are copied before the first run, so a body
// that changes the collection does not change what is visited.
O op_forall(PsInterpreter& ps)
{
    const PsValue proc = PS_TRY(ps.pop_procedure());
    const PsValue collection = PS_TRY(ps.pop_operand());
    // Shared loop for all collection kinds: push_item puts one element on the stack, as one value
    // or as a key and value pair, and then the body runs as in the other loops.
    auto each = [&](auto&& items, auto&& push_item) -> O {
        for (const auto& item : items) {
            push_item(item);
            PS_RUN(ps.loop_tick());
            O result;
            if (after_run(ps.run_procedure(proc), result) == Next::finish)
                return result;
        }
        return O::ok();
    };
    switch (collection.kind) {
    case PsKind::string: {
        const std::string bytes = ps.arena.string(collection.handle);
        // The cast through unsigned char keeps bytes above 127 positive where char is signed: byte
        // 0xE9 is pushed as 233, not -23.
        return each(bytes, [&](char c) {
            ps.push(PsValue::make_integer(static_cast<unsigned char>(c)));
        });
    }
    case PsKind::array: {
        const std::vector<PsValue> elements = ps.arena.array(collection.handle);
        return each(elements, [&](const PsValue& e) { ps.push(e); });
    }
    case PsKind::dictionary:
    case PsKind::font: {
        // A font is visited through the dictionary it holds.
        const Handle dict = collection.kind == PsKind::font ? ps.arena.font(collection.handle).dictionary
                                                            : collection.handle;
        std::vector<std::pair<NameId, PsValue>> entries(ps.arena.dictionary(dict).begin(),
                                                        ps.arena.dictionary(dict).end());
        // Sorted by the names' text, so the order of visits depends on spelling and not on name
        // ids or the container's layout.
        std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
            return ps.arena.name_text(a.first) < ps.arena.name_text(b.first);
        });
        return each(entries, [&](const std::pair<NameId, PsValue>& e) {
            // Integer keys are stored as names whose text starts with kIntegerKeyMark. They are
            // turned back into integers here, provided the digits run to the end of the text; any
            // other key is pushed as a literal name.
            std::int64_t number = 0;
            const std::string_view text = ps.arena.name_text(e.first);
            if (text.starts_with(kIntegerKeyMark) &&
                std::from_chars(text.data() + kIntegerKeyMark.size(), text.data() + text.size(), number).ptr ==
                    text.data() + text.size())
                ps.push(PsValue::make_integer(number));
            else
                ps.push(PsValue::make_name(e.first, false));
            // The value goes on last, so the body finds it on top with its key just below.
            ps.push(e.second);
        });
    }
    default:
        return O::error("forall needs a collection");
    }
}

// Leaves the operand stack as it is, so `{...} bind` or `readonly` yields the same object it was
// given. No access restriction is recorded.
O op_nothing(PsInterpreter&) { return O::ok(); }

O op_type(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    ps.push(ps.new_name_value(type_name(v.kind), true));
    return O::ok();
}

// The flag counts only for names, arrays, strings and files. An operator is executable whatever
// its flag says, and any other kind gives false.
O op_xcheck(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    const bool exec = ((v.kind == PsKind::name || v.kind == PsKind::array || v.kind == PsKind::string ||
                        v.kind == PsKind::file) &&
                       v.executable) ||
                      v.kind == PsKind::operator_;
    ps.push(PsValue::make_boolean(exec));
    return O::ok();
}

// Changes the flag on the popped value and not on the stored contents, so after `dup cvx` the
// lower copy keeps its old flag. Kinds outside the four tested are pushed back unchanged, without
// an error.
O set_flag(PsInterpreter& ps, bool executable)
{
    PsValue v = PS_TRY(ps.pop_operand());
    // A string made executable is scanned and run when executed: prologs run
    // `version cvx exec` and build code as text.
    if (v.kind == PsKind::name || v.kind == PsKind::array || v.kind == PsKind::string || v.kind == PsKind::file)
        v.executable = executable;
    ps.push(v);
    return O::ok();
}

O op_cvx(PsInterpreter& ps) { return set_flag(ps, true); }
O op_cvlit(PsInterpreter& ps) { return set_flag(ps, false); }

O op_cvn(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind == PsKind::name) {
        ps.push(v);
    } else if (v.kind == PsKind::string) {
        // A string may hold arbitrary bytes, so its contents go through sanitize_utf8 before they
        // become a name's text.
        const std::string text = sanitize_utf8(ps.arena.string(v.handle));
        ps.push(ps.new_name_value(text, false));
    } else {
        return O::error("cvn needs a string");
    }
    return O::ok();
}

} // namespace

void add_control_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"exec", op_exec}, {"if", op_if}, {"ifelse", op_ifelse}, {"repeat", op_repeat}, {"for", op_for},
        {"loop", op_loop}, {"exit", op_exit}, {"stop", op_stop}, {"stopped", op_stopped},
        {"forall", op_forall}, {"bind", op_nothing}, {"readonly", op_nothing},
        {"executeonly", op_nothing}, {"noaccess", op_nothing}, {"type", op_type}, {"xcheck", op_xcheck},
        {"cvx", op_cvx}, {"cvlit", op_cvlit}, {"cvn", op_cvn},
    });
}

} // namespace tracer::postscript
