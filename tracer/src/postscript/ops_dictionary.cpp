// Dictionary, array and string operators: making collections, the dictionary
// stack, definitions and lookups, and moving values between arrays and the stack.
#include "operators.h"

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

constexpr std::int64_t kMaxCollection = 1'000'000;

// Takes the value off the stack before converting it, so a bad key is gone when the error is
// reported; op serves only the message.
Result<NameId> pop_key(PsInterpreter& ps, std::string_view op)
{
    const PsValue v = TRY(ps.pop_operand());
    if (auto key = ps.dictionary_key(v))
        return *key;
    return fail("bad key for " + std::string(op));
}

// The size must be an integer but its value is ignored, negative or not, because the dictionary
// starts empty and grows.
O op_dict(PsInterpreter& ps)
{
    (void)PS_TRY(ps.pop_integer());
    ps.push(PsValue::make_dictionary(ps.arena.new_dictionary()));
    return O::ok();
}

O op_begin(PsInterpreter& ps)
{
    const Handle d = PS_TRY(ps.pop_dictionary());
    ps.dictionary_stack.push_back(d);
    return O::ok();
}

O op_end(PsInterpreter& ps)
{
    // The two bottom dictionaries stay for the whole run. With three on the stack one is popped;
    // with two, end does nothing and still succeeds.
    if (ps.dictionary_stack.size() > 2)
        ps.dictionary_stack.pop_back();
    return O::ok();
}

O op_def(PsInterpreter& ps)
{
    // Most definitions are of a name: taken from the stack as it stands.
    if (const std::size_t n = ps.operands.size(); n >= 2 && ps.operands[n - 2].kind == PsKind::name) [[likely]] {
        // Value and key are copied out before the resize, which drops both slots at once.
        const PsValue value = ps.operands[n - 1];
        const NameId key = ps.operands[n - 2].handle;
        ps.operands.resize(n - 2);
        ps.arena.dict_set(ps.current_dictionary(), key, value);
        return O::ok();
    }
    // Reached when the key is not a name, such as a string or an integer, or when there are fewer
    // than two operands.
    const PsValue value = PS_TRY(ps.pop_operand());
    const NameId key = PS_TRY(pop_key(ps, "def"));
    ps.arena.dict_set(ps.current_dictionary(), key, value);
    return O::ok();
}

O op_store(PsInterpreter& ps)
{
    const PsValue value = PS_TRY(ps.pop_operand());
    const NameId key = PS_TRY(pop_key(ps, "store"));
    // Goes from the top of the stack down, so the innermost dictionary that has the key is changed
    // and outer ones keep their value.
    for (auto it = ps.dictionary_stack.rbegin(); it != ps.dictionary_stack.rend(); ++it) {
        if (ps.arena.dictionary(*it).contains(key)) {
            ps.arena.dict_set(*it, key, value);
            return O::ok();
        }
    }
    // No dictionary on the stack has the key, so store acts as def does.
    ps.arena.dict_set(ps.current_dictionary(), key, value);
    return O::ok();
}

O op_load(PsInterpreter& ps)
{
    const NameId key = PS_TRY(pop_key(ps, "load"));
    const auto found = ps.lookup_name(key);
    if (!found)
        return O::error(unknown_name_message(ps.key_text(key)));
    ps.push(*found);
    return O::ok();
}

O op_where(PsInterpreter& ps)
{
    const NameId key = PS_TRY(pop_key(ps, "where"));
    for (auto it = ps.dictionary_stack.rbegin(); it != ps.dictionary_stack.rend(); ++it) {
        if (ps.arena.dictionary(*it).contains(key)) {
            // Success leaves two values, the dictionary under true; failure leaves false alone. A
            // program has to test the boolean before it takes the dictionary.
            ps.push(PsValue::make_dictionary(*it));
            ps.push(PsValue::make_boolean(true));
            return O::ok();
        }
    }
    ps.push(PsValue::make_boolean(false));
    return O::ok();
}

O op_known(PsInterpreter& ps)
{
    // No dictionary can hold an array, a dictionary or another composite value as
    // a key, so asking for one answers false: readers look such values up in
    // tables of names to tell them apart.
    if (!ps.operands.empty()) {
        const PsKind kind = ps.operands.back().kind;
        if (kind == PsKind::array || kind == PsKind::dictionary || kind == PsKind::font ||
            kind == PsKind::file || kind == PsKind::operator_) {
            ps.operands.pop_back();
            // The operand under the key must still be a dictionary: a composite key does not
            // excuse a wrong one.
            PS_TRY(ps.pop_dictionary());
            ps.push(PsValue::make_boolean(false));
            return O::ok();
        }
    }
    const NameId key = PS_TRY(pop_key(ps, "known"));
    const Handle d = PS_TRY(ps.pop_dictionary());
    ps.push(PsValue::make_boolean(ps.arena.dictionary(d).contains(key)));
    return O::ok();
}

O op_undef(PsInterpreter& ps)
{
    const NameId key = PS_TRY(pop_key(ps, "undef"));
    const Handle d = PS_TRY(ps.pop_dictionary());
    ps.arena.dict_erase(d, key);
    return O::ok();
}

O op_currentdict(PsInterpreter& ps)
{
    ps.push(PsValue::make_dictionary(ps.current_dictionary()));
    return O::ok();
}

O op_userdict(PsInterpreter& ps)
{
    ps.push(PsValue::make_dictionary(ps.userdict()));
    return O::ok();
}

O op_systemdict(PsInterpreter& ps)
{
    ps.push(PsValue::make_dictionary(ps.systemdict()));
    return O::ok();
}

O op_countdictstack(PsInterpreter& ps)
{
    ps.push(PsValue::make_integer(static_cast<std::int64_t>(ps.dictionary_stack.size())));
    return O::ok();
}

O op_length(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    std::size_t n = 0;
    switch (v.kind) {
    case PsKind::string: n = ps.arena.string(v.handle).size(); break;
    case PsKind::array: n = ps.arena.array(v.handle).size(); break;
    case PsKind::dictionary: n = ps.arena.dictionary(v.handle).size(); break;
    // A font counts the entries of its dictionary, as if the dictionary itself had been given.
    case PsKind::font: n = ps.arena.dictionary(ps.arena.font(v.handle).dictionary).size(); break;
    // For a name the length is that of its text: /abc gives 3.
    case PsKind::name: n = ps.arena.name_text(v.handle).size(); break;
    default: return O::error("length of a non-collection");
    }
    ps.push(PsValue::make_integer(static_cast<std::int64_t>(n)));
    return O::ok();
}

// maxlength: dictionaries grow as entries are added, so there is always room for
// one more than they hold (prologs size copies of fonts by it).
O op_maxlength(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::dictionary && v.kind != PsKind::font)
        return O::error("maxlength needs a dictionary, found " + std::string(type_name(v.kind)));
    const Handle d = v.kind == PsKind::font ? ps.arena.font(v.handle).dictionary : v.handle;
    ps.push(PsValue::make_integer(static_cast<std::int64_t>(ps.arena.dictionary(d).size()) + 1));
    return O::ok();
}

O op_array(PsInterpreter& ps)
{
    const std::int64_t n = PS_TRY(ps.pop_integer());
    // Tested before the cast, since a negative count would become a huge unsigned size. Zero is
    // allowed and makes an empty array.
    if (n < 0 || n > kMaxCollection)
        return O::error("array too large");
    ps.push(PsValue::make_array(ps.arena.new_array(std::vector<PsValue>(static_cast<std::size_t>(n))), false));
    return O::ok();
}

O op_string(PsInterpreter& ps)
{
    const std::int64_t n = PS_TRY(ps.pop_integer());
    if (n < 0 || n > kMaxCollection)
        return O::error("string too large");
    // The new string holds n zero bytes, so its length is n from the start.
    ps.push(ps.new_string_value(std::string(static_cast<std::size_t>(n), '\0')));
    return O::ok();
}

O op_aload(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::array)
        return O::error("aload needs an array");
    const auto& elements = ps.arena.array(v.handle);
    // Elements go on in order, the last nearest the top, and the array follows: [1 2 3] aload
    // leaves 1 2 3 [1 2 3].
    ps.operands.insert(ps.operands.end(), elements.begin(), elements.end());
    ps.push(v);
    return O::ok();
}

O op_astore(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::array)
        return O::error("astore needs an array");
    auto& elements = ps.arena.array(v.handle);
    const std::size_t n = elements.size();
    // Counted after the array itself was popped, so n values are needed below it. The check also
    // keeps the iterator arithmetic below within the stack.
    if (ps.operands.size() < n)
        return O::error("stack underflow");
    // The deepest of the n values becomes element 0: 7 8 9 with a three-element array stores 7, 8,
    // 9. The array is changed in place, so other holders of its handle see the new elements.
    std::copy(ps.operands.end() - static_cast<std::ptrdiff_t>(n), ps.operands.end(), elements.begin());
    ps.operands.resize(ps.operands.size() - n);
    ps.push(v);
    return O::ok();
}

O op_packedarray(PsInterpreter& ps)
{
    const std::int64_t n = PS_TRY(ps.pop_integer());
    if (n < 0 || n > kMaxCollection)
        return O::error("packedarray size out of range");
    if (ps.operands.size() < static_cast<std::size_t>(n))
        return O::error("stack underflow");
    // Copies the top n values in stack order, deepest first, before the resize drops them. Unlike
    // astore this fills a new array.
    std::vector<PsValue> elements(ps.operands.end() - static_cast<std::ptrdiff_t>(n), ps.operands.end());
    ps.operands.resize(ps.operands.size() - static_cast<std::size_t>(n));
    ps.push(PsValue::make_array(ps.arena.new_array(std::move(elements)), false));
    return O::ok();
}

O op_clonedict(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    const PsValue copy = PS_TRY(ps.deep_copy_value(v));
    ps.push(copy);
    return O::ok();
}

} // namespace

// Appends to the table without clearing it, so other operator groups can share it. globaldict is
// bound to the function of userdict, so both names push the same dictionary.
void add_dictionary_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"dict", op_dict}, {"begin", op_begin}, {"end", op_end}, {"def", op_def}, {"store", op_store},
        {"load", op_load}, {"where", op_where}, {"known", op_known}, {"undef", op_undef},
        {"currentdict", op_currentdict}, {"userdict", op_userdict}, {"globaldict", op_userdict},
        {"systemdict", op_systemdict}, {"countdictstack", op_countdictstack}, {"length", op_length}, {"maxlength", op_maxlength},
        {"array", op_array}, {"string", op_string}, {"aload", op_aload}, {"astore", op_astore},
        {"clonedict", op_clonedict}, {"packedarray", op_packedarray},
    });
}

} // namespace tracer::postscript
