/*
 * Reads PDF function objects into a tree of constant nodes and evaluates them as plain vectors of
 * doubles. Parsing goes by FunctionType: stitching functions and arrays hold further functions,
 * and calculator text is compiled into nested instruction blocks. Everything that evaluation
 * indexes by is checked while parsing, so evaluation has no error path and puts zeros where a
 * calculation fails. It clips the inputs to Domain, runs the kind of node it finds, then clips the
 * outputs to Range. Breakpoints come from the same tree: the joins of stitched pieces and the
 * inner grid points of sampled functions, taken back to the outer input.
 */
#include "pdf_function.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <variant>

#include "stream_data.h"
#include "tracer/import/pdf_values.h"

namespace tracer::import {

// ---------------------------------------------------------------- calculator

namespace {

// Push is the default and has no name in the table below: the parser makes it for numbers, true
// and false. If and IfElse are missing there too, because the parser must hand them their blocks.
enum class Op : std::uint8_t {
    Push, If, IfElse,
    Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round,
    Sin, Sqrt, Sub, Truncate, And, Or, Not, Xor, Bitshift, Eq, Ne, Gt, Ge, Lt, Le,
    Copy, Dup, Exch, Index, Pop, Roll,
};

struct OpName {
    std::string_view name;
    Op op;
};

// Searched from the front for each word that is not a block keyword or a boolean. A new operator
// needs a value in Op, a row here and a case in CalcMachine::step; without the case it ends in the
// error at the end of step.
constexpr OpName kOps[] = {
    {"abs", Op::Abs}, {"add", Op::Add}, {"atan", Op::Atan}, {"ceiling", Op::Ceiling}, {"cos", Op::Cos},
    {"cvi", Op::Cvi}, {"cvr", Op::Cvr}, {"div", Op::Div}, {"exp", Op::Exp}, {"floor", Op::Floor},
    {"idiv", Op::Idiv}, {"ln", Op::Ln}, {"log", Op::Log}, {"mod", Op::Mod}, {"mul", Op::Mul},
    {"neg", Op::Neg}, {"round", Op::Round}, {"sin", Op::Sin}, {"sqrt", Op::Sqrt}, {"sub", Op::Sub},
    {"truncate", Op::Truncate}, {"and", Op::And}, {"or", Op::Or}, {"not", Op::Not}, {"xor", Op::Xor},
    {"bitshift", Op::Bitshift}, {"eq", Op::Eq}, {"ne", Op::Ne}, {"gt", Op::Gt}, {"ge", Op::Ge},
    {"lt", Op::Lt}, {"le", Op::Le}, {"copy", Op::Copy}, {"dup", Op::Dup}, {"exch", Op::Exch},
    {"index", Op::Index}, {"pop", Op::Pop}, {"roll", Op::Roll},
};

// A boolean keeps 1 or 0 in `number`, so conditions and comparisons can read that field without
// asking for the type. The flags matter to operators such as not and and, which are logical on
// booleans and bitwise on numbers.
struct CalcValue {
    double number = 0;
    bool is_bool = false;
    bool is_int = false;
};

} // namespace

// A block is a program of its own, shared by pointer, so the instructions form a tree that mirrors
// the braces of the text. Numbers and operators are copied in and nothing points back into the
// source text.
struct CalculatorProgram {
    struct Instruction {
        Op op = Op::Push;
        CalcValue value;                                  // Push
        std::shared_ptr<const CalculatorProgram> then_block; // If, IfElse
        std::shared_ptr<const CalculatorProgram> else_block; // IfElse
    };
    std::vector<Instruction> code;
};

namespace {

// Limits the recursion of CalcParser::block, and with it that of CalcMachine::run, which goes one
// level down for each nested block it enters.
constexpr int kMaxBlockDepth = 64;
constexpr std::size_t kMaxStack = 100;
// Counted over the whole evaluation, nested blocks included, because one machine runs them all.
// The if or ifelse that enters a block counts as a step too.
constexpr std::size_t kMaxSteps = 100000;

struct CalcParser {
    // Tokens are views into this text, so it must outlive the parser. The finished program doesn't
    // need it.
    std::string_view text;
    std::size_t pos = 0;

    // A comment runs from % to the end of its line; the line break itself is taken as space by the
    // next pass. A zero byte counts as space as well.
    void skip_space()
    {
        while (pos < text.size()) {
            char c = text[pos];
            if (c == '%') {
                while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r')
                    ++pos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') {
                ++pos;
            } else {
                break;
            }
        }
    }

    // An empty result means the end of the text, since any other token has at least one character.
    // Braces are tokens without space around them: "{dup mul}" gives "{", "dup", "mul" and "}".
    std::string_view token()
    {
        skip_space();
        if (pos >= text.size())
            return {};
        if (text[pos] == '{' || text[pos] == '}')
            return text.substr(pos++, 1);
        std::size_t start = pos;
        while (pos < text.size()) {
            char c = text[pos];
            if (c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' ||
                c == '%' || c == '\0')
                break;
            ++pos;
        }
        return text.substr(start, pos - start);
    }

    // Reads instructions up to the closing brace of the current block.
    Result<std::shared_ptr<const CalculatorProgram>> block(int depth)
    {
        // The outermost block has depth 0. The test comes before anything is read, so a long run
        // of opening braces ends in an error instead of exhausting the call stack.
        if (depth > kMaxBlockDepth)
            return fail("calculator blocks nested too deeply");
        auto program = std::make_shared<CalculatorProgram>();
        // Blocks that are read but not yet claimed. They come before their keyword, so "{neg} if"
        // puts one block here and the word "if" takes it. Any other word, or the closing brace,
        // while a block still waits is an error.
        std::vector<std::shared_ptr<const CalculatorProgram>> pending;
        for (;;) {
            std::string_view t = token();
            if (t.empty())
                return fail("calculator function ends without its closing brace");
            if (t == "}") {
                if (!pending.empty())
                    return fail("calculator block without if or ifelse");
                return program;
            }
            if (t == "{") {
                pending.push_back(TRY(block(depth + 1)));
                continue;
            }
            CalculatorProgram::Instruction ins;
            if (t == "if") {
                // The count must match exactly: "{a} {b} if" is refused rather than run with one
                // block dropped.
                if (pending.size() != 1)
                    return fail("calculator if without one block");
                ins.op = Op::If;
                ins.then_block = pending[0];
                pending.clear();
            } else if (t == "ifelse") {
                if (pending.size() != 2)
                    return fail("calculator ifelse without two blocks");
                // Blocks wait in the order of the text, so the first is taken when the condition
                // is true and the second when it is false.
                ins.op = Op::IfElse;
                ins.then_block = pending[0];
                ins.else_block = pending[1];
                pending.clear();
            } else {
                if (!pending.empty())
                    return fail("calculator block without if or ifelse");
                if (t == "true" || t == "false") {
                    ins.value = {t == "true" ? 1.0 : 0.0, true, false};
                } else if (auto it = std::find_if(std::begin(kOps), std::end(kOps),
                                                  [&](const OpName& o) { return o.name == t; });
                           it != std::end(kOps)) {
                    ins.op = it->op;
                } else {
                    auto number = parse_number(t);
                    if (!number)
                        return fail("calculator function uses the unknown word '" + std::string(t) + "'");
                    ins.value = *number;
                }
            }
            program->code.push_back(std::move(ins));
        }
    }

    // None when the word is not wholly a finite number; the caller then reports it as unknown.
    static std::optional<CalcValue> parse_number(std::string_view t)
    {
        // The spelling decides the type: "3" is an integer, while "3.0" and "3e0" are reals.
        bool integral = t.find_first_of(".eE") == std::string_view::npos;
        double value = 0;
        std::string_view body = t;
        // std::from_chars takes a leading minus but no plus.
        if (!body.empty() && body.front() == '+')
            body.remove_prefix(1);
        if (body.empty())
            return std::nullopt;
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
        // The end must be reached, or "12abc" would pass as 12. std::from_chars also reads "inf"
        // and "nan", which the last test refuses.
        if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value))
            return std::nullopt;
        return CalcValue{value, false, integral};
    }
};

// Holds the state of one evaluation. Nested blocks work on the same stack and step count, so a
// block sees what was pushed before it and leaves its results for what follows.
struct CalcMachine {
    std::vector<CalcValue> stack;
    std::size_t steps = 0;

    Result<CalcValue> pop()
    {
        if (stack.empty())
            return fail("calculator stack underflow");
        CalcValue v = stack.back();
        stack.pop_back();
        return v;
    }
    Result<void> push(CalcValue v)
    {
        if (stack.size() >= kMaxStack)
            return fail("calculator stack overflow");
        // Keeps infinities and NaN off the stack, whichever operator made them: a product that
        // overflows goes on as 0.
        if (!v.is_bool && !std::isfinite(v.number))
            v.number = 0;
        stack.push_back(v);
        return {};
    }
    static CalcValue num(double v) { return {v, false, false}; }
    static CalcValue integer(double v) { return {std::trunc(v), false, true}; }
    static CalcValue boolean(bool b) { return {b ? 1.0 : 0.0, true, false}; }
    // Truncates towards zero. The limits lie just inside the 64-bit range, because converting a
    // double outside it is undefined; such values and NaN, which fails both comparisons, become 0.
    static std::int64_t as_int(double v)
    {
        if (!(v > -9.0e18 && v < 9.0e18))
            return 0;
        return static_cast<std::int64_t>(v);
    }

    // Calls step for each instruction, and step calls back here for the chosen block of an if or
    // ifelse. The first error ends all levels at once.
    Result<void> run(const CalculatorProgram& program)
    {
        for (const auto& ins : program.code) {
            if (++steps > kMaxSteps)
                return fail("calculator function runs too long");
            TRY(step(ins));
        }
        return {};
    }

    // Sorts operators by how many operands they pop: first those that handle the stack themselves,
    // then those with one operand, then those with two. An operator must be dealt with in its
    // group, as whatever falls through loses two more values before the error.
    Result<void> step(const CalculatorProgram::Instruction& ins)
    {
        switch (ins.op) {
        case Op::Push: return push(ins.value);
        case Op::If: {
            CalcValue c = TRY(pop());
            if (c.number != 0)
                TRY(run(*ins.then_block));
            return {};
        }
        case Op::IfElse: {
            CalcValue c = TRY(pop());
            return run(c.number != 0 ? *ins.then_block : *ins.else_block);
        }
        case Op::Dup: {
            CalcValue a = TRY(pop());
            TRY(push(a));
            return push(a);
        }
        case Op::Pop: TRY(pop()); return {};
        case Op::Exch: {
            CalcValue b = TRY(pop());
            CalcValue a = TRY(pop());
            TRY(push(b));
            return push(a);
        }
        case Op::Copy: {
            std::int64_t n = as_int(TRY(pop()).number);
            if (n < 0 || static_cast<std::size_t>(n) > stack.size())
                return fail("calculator copy out of range");
            // Fixed before the loop, because each push makes the stack longer. With 1 2 3 on the
            // stack and n = 2, `from` is 1 and the result is 1 2 3 2 3.
            std::size_t from = stack.size() - static_cast<std::size_t>(n);
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
                TRY(push(stack[from + i]));
            return {};
        }
        case Op::Index: {
            std::int64_t n = as_int(TRY(pop()).number);
            if (n < 0 || static_cast<std::size_t>(n) >= stack.size())
                return fail("calculator index out of range");
            // The count itself is already popped, so 0 means the value now on top. That is why n
            // equal to the stack size is out of range here, though copy allows it.
            return push(stack[stack.size() - 1 - static_cast<std::size_t>(n)]);
        }
        case Op::Roll: {
            std::int64_t j = as_int(TRY(pop()).number);
            std::int64_t n = as_int(TRY(pop()).number);
            if (n < 0 || static_cast<std::size_t>(n) > stack.size())
                return fail("calculator roll out of range");
            if (n > 0) {
                // Brings j into 0..n-1, as std::rotate needs a middle inside the range. For a b c
                // with n = 3, j = 1 gives c a b; j = -1 becomes 2 and gives b c a.
                j %= n;
                if (j < 0)
                    j += n;
                auto first = stack.end() - n;
                std::rotate(first, stack.end() - j, stack.end());
            }
            return {};
        }
        default: break;
        }
        // One-operand operators.
        switch (ins.op) {
        // Lists the operators of the inner switch, so that their one operand is popped in one
        // place. The two lists must agree.
        case Op::Abs: case Op::Ceiling: case Op::Cos: case Op::Cvi: case Op::Cvr:
        case Op::Floor: case Op::Ln: case Op::Log: case Op::Neg: case Op::Round: case Op::Sin:
        case Op::Sqrt: case Op::Truncate: case Op::Not: {
            CalcValue a = TRY(pop());
            double x = a.number;
            switch (ins.op) {
            case Op::Abs: return push({std::fabs(x), false, a.is_int});
            case Op::Neg: return push({-x, false, a.is_int});
            case Op::Ceiling: return push({std::ceil(x), false, a.is_int});
            case Op::Floor: return push({std::floor(x), false, a.is_int});
            // Halves go up, not away from zero: 6.5 gives 7 and -6.5 gives -6. std::round would
            // give -7 for the second.
            case Op::Round: return push({std::floor(x + 0.5), false, a.is_int});
            case Op::Truncate: return push({std::trunc(x), false, a.is_int});
            case Op::Cos: return push(num(std::cos(x * std::numbers::pi / 180.0)));
            case Op::Sin: return push(num(std::sin(x * std::numbers::pi / 180.0)));
            case Op::Cvi: return push(integer(x));
            case Op::Cvr: return push(num(x));
            case Op::Sqrt:
                if (x < 0)
                    return fail("calculator sqrt of a negative number");
                return push(num(std::sqrt(x)));
            case Op::Ln: case Op::Log:
                if (x <= 0)
                    return fail("calculator logarithm of a number not above zero");
                return push(num(ins.op == Op::Ln ? std::log(x) : std::log10(x)));
            case Op::Not:
                if (a.is_bool)
                    return push(boolean(x == 0));
                // Flips all bits of the truncated number, so 52 becomes -53.
                return push(integer(static_cast<double>(~as_int(x))));
            default: break;
            }
            break;
        }
        default: break;
        }
        // Two-operand operators.
        CalcValue b = TRY(pop());
        // Operands come off in reverse: for "7 2 sub", b is 2 and a is 7, and the result is x - y
        // = 5.
        CalcValue a = TRY(pop());
        double x = a.number, y = b.number;
        bool ints = a.is_int && b.is_int;
        switch (ins.op) {
        case Op::Add: return push({x + y, false, ints});
        case Op::Sub: return push({x - y, false, ints});
        case Op::Mul: return push({x * y, false, ints});
        case Op::Div:
            if (y == 0)
                return fail("calculator division by zero");
            return push(num(x / y));
        case Op::Idiv: case Op::Mod: {
            // Both operands are truncated first, so a divisor of 0.5 counts as zero and fails.
            // Quotients go towards zero and remainders take the sign of the dividend: -5 and 2
            // give -2 and -1.
            std::int64_t p = as_int(x), q = as_int(y);
            if (q == 0)
                return fail("calculator division by zero");
            if (p == std::numeric_limits<std::int64_t>::min() && q == -1)
                return push(integer(0));
            return push(integer(static_cast<double>(ins.op == Op::Idiv ? p / q : p % q)));
        }
        // A result that is not finite, such as 0 to the power -1, is turned into 0 by push and
        // doesn't stop the program.
        case Op::Exp: return push(num(std::pow(x, y)));
        case Op::Atan: {
            if (x == 0 && y == 0)
                return fail("calculator atan of zero by zero");
            // The first operand is the numerator, and the angle is in degrees from 0 to 360: -1
            // and 0 give -90, which becomes 270.
            double d = std::atan2(x, y) * 180.0 / std::numbers::pi;
            if (d < 0)
                d += 360.0;
            return push(num(d));
        }
        case Op::And: case Op::Or: case Op::Xor: {
            // Logical when both are booleans; any other pair is combined bit by bit as integers.
            if (a.is_bool && b.is_bool) {
                bool p = x != 0, q = y != 0;
                return push(boolean(ins.op == Op::And ? (p && q) : ins.op == Op::Or ? (p || q) : (p != q)));
            }
            std::int64_t p = as_int(x), q = as_int(y);
            std::int64_t r = ins.op == Op::And ? (p & q) : ins.op == Op::Or ? (p | q) : (p ^ q);
            return push(integer(static_cast<double>(r)));
        }
        case Op::Bitshift: {
            std::int64_t p = as_int(x), s = as_int(y);
            auto u = static_cast<std::uint64_t>(p);
            // Shifting a 64-bit value by 64 or more is undefined in C++, so such shifts give 0
            // directly.
            if (s >= 64 || s <= -64)
                return push(integer(0));
            // A positive count shifts left, a negative one right: 7 by 3 gives 56 and 142 by -3
            // gives 17. The shift is done unsigned, and the low 32 bits are then read as a signed
            // number, so 1 by 31 gives -2147483648.
            std::uint64_t r = s >= 0 ? (u << s) : (u >> -s);
            return push(integer(static_cast<double>(static_cast<std::int32_t>(r))));
        }
        case Op::Eq: return push(boolean(x == y));
        case Op::Ne: return push(boolean(x != y));
        case Op::Gt: return push(boolean(x > y));
        case Op::Ge: return push(boolean(x >= y));
        case Op::Lt: return push(boolean(x < y));
        case Op::Le: return push(boolean(x <= y));
        default: break;
        }
        return fail("calculator operator out of place");
    }
};

} // namespace

// The text must open with a brace, which is consumed here because block expects to start just
// after it. Reading stops at the matching brace; text behind it is not looked at.
Result<std::shared_ptr<const CalculatorProgram>> parse_calculator(std::string_view text)
{
    CalcParser parser{text};
    if (parser.token() != "{")
        return fail("calculator function does not start with a brace");
    auto program = TRY(parser.block(0));
    return program;
}

// The inputs are pushed in order, so the last one is on top when the program starts. The whole
// stack is returned from bottom to top; choosing the outputs is left to the caller.
Result<std::vector<double>> run_calculator(const CalculatorProgram& program, std::span<const double> inputs)
{
    CalcMachine machine;
    for (double in : inputs)
        TRY(machine.push(CalcMachine::num(in)));
    TRY(machine.run(program));
    std::vector<double> out;
    for (const CalcValue& v : machine.stack)
        out.push_back(v.number);
    return out;
}

// ---------------------------------------------------------------- functions

struct PdfFunction::Node {
    // The grid is stored with the first input varying fastest and the outputs of a point side by
    // side. Encode takes an input to grid coordinates, and Decode takes a normalised sample to an
    // output value.
    struct Sampled {
        std::vector<int> size;
        std::vector<double> encode, decode;
        std::vector<double> samples; // normalised 0..1, n per grid point
        int outputs = 0;
    };
    struct Exponential {
        std::vector<double> c0, c1;
        double n = 1;
    };
    // For k functions there are k - 1 bounds and k pairs in `encode`; parsing checks this, so
    // evaluation indexes both freely.
    struct Stitching {
        std::vector<PdfFunction> functions;
        std::vector<double> bounds, encode;
    };
    struct Calculator {
        std::shared_ptr<const CalculatorProgram> program;
    };
    // An array of functions, where each one gives a single output. Its node keeps an empty domain
    // and range, since each function has its own.
    struct Several {
        std::vector<PdfFunction> functions;
    };

    std::vector<double> domain;
    std::vector<double> range; // may be empty
    std::variant<std::monostate, Sampled, Exponential, Stitching, Calculator, Several> body;
};

namespace {

// Counts levels through arrays and stitching alike, which also stops a function that contains
// itself.
constexpr int kMaxFunctionDepth = 8;

Result<std::vector<double>> numbers_of(QPDFObjectHandle array, const char* what)
{
    if (!array.isArray())
        return fail(std::string("a PDF function's ") + what + " is not an array");
    std::vector<double> out;
    for (int i = 0, n = array.getArrayNItems(); i < n; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (!item.isNumber())
            return fail(std::string("a PDF function's ") + what + " holds something other than numbers");
        double v = item.getNumericValue();
        if (!std::isfinite(v))
            return fail(std::string("a PDF function's ") + what + " holds a number out of range");
        out.push_back(v);
    }
    return out;
}

double interpolate(double x, double x0, double x1, double y0, double y1)
{
    // An empty interval would divide by zero, for example a stitched piece whose two bounds are
    // equal.
    if (x1 == x0)
        return y0;
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

Result<PdfFunction> parse_at(QPDFObjectHandle object, std::size_t max_sample_bytes, int depth);
std::vector<double> evaluate_node(const PdfFunction::Node& node, std::span<const double> raw);

// Works together with parse_at, which wraps the node in a PdfFunction; arrays and stitching
// functions come back through it one level deeper. The first error ends the whole parse, so no
// half-filled node gets out.
Result<std::shared_ptr<const PdfFunction::Node>> parse_node(QPDFObjectHandle object, std::size_t max_sample_bytes,
                                                            int depth)
{
    using Node = PdfFunction::Node;
    if (depth > kMaxFunctionDepth)
        return fail("PDF functions nested too deeply");
    auto node = std::make_shared<Node>();
    if (object.isArray()) {
        Node::Several several;
        for (int i = 0, n = object.getArrayNItems(); i < n; ++i)
            several.functions.push_back(TRY(parse_at(object.getArrayItem(i), max_sample_bytes, depth + 1)));
        if (several.functions.empty())
            return fail("an empty array of PDF functions");
        node->body = std::move(several);
        return node;
    }
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary())
        return fail("a PDF function is not a dictionary or stream");
    QPDFObjectHandle type = dict.getKey("/FunctionType");
    if (!type.isInteger())
        return fail("a PDF function has no FunctionType");
    node->domain = TRY(numbers_of(dict.getKey("/Domain"), "Domain"));
    // Guarantees at least one input, on which evaluation relies when it reads in[0].
    if (node->domain.size() < 2 || node->domain.size() % 2 != 0)
        return fail("a PDF function's Domain has an odd number of values");
    if (dict.hasKey("/Range")) {
        node->range = TRY(numbers_of(dict.getKey("/Range"), "Range"));
        if (node->range.size() % 2 != 0)
            return fail("a PDF function's Range has an odd number of values");
    }
    std::size_t m = node->domain.size() / 2;
    switch (type.getIntValue()) {
    case 0: {
        if (!object.isStream())
            return fail("a sampled PDF function is not a stream");
        if (node->range.empty())
            return fail("a sampled PDF function has no Range");
        Node::Sampled s;
        std::vector<double> size = TRY(numbers_of(dict.getKey("/Size"), "Size"));
        if (size.size() != m || m > 8)
            return fail("a sampled PDF function's Size does not match its Domain");
        std::size_t points = 1;
        // The running product is tested after each factor, so it can't grow far past the limit
        // before it is refused. Since each Size is at least 1, no grid is empty.
        for (double v : size) {
            if (v < 1 || v > 65536)
                return fail("a sampled PDF function has a Size out of range");
            s.size.push_back(static_cast<int>(v));
            points *= static_cast<std::size_t>(v);
            if (points > max_sample_bytes)
                return fail("a sampled PDF function is too large");
        }
        s.outputs = static_cast<int>(node->range.size() / 2);
        QPDFObjectHandle bps_obj = dict.getKey("/BitsPerSample");
        // A missing or non-integer value becomes 0, which the next test refuses.
        int bps = bps_obj.isInteger() ? static_cast<int>(bps_obj.getIntValue()) : 0;
        if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 12 && bps != 16 && bps != 24 && bps != 32)
            return fail("a sampled PDF function has an unsupported BitsPerSample");
        if (dict.hasKey("/Encode"))
            s.encode = TRY(numbers_of(dict.getKey("/Encode"), "Encode"));
        else
            for (int v : s.size) {
                // The default takes the ends of the domain to the first and last grid point: a
                // Size of 5 gives the pair 0 4.
                s.encode.push_back(0);
                s.encode.push_back(v - 1);
            }
        if (s.encode.size() != 2 * m)
            return fail("a sampled PDF function's Encode does not match its Domain");
        // Without Decode the samples span the Range itself.
        s.decode = dict.hasKey("/Decode") ? TRY(numbers_of(dict.getKey("/Decode"), "Decode")) : node->range;
        if (s.decode.size() != node->range.size())
            return fail("a sampled PDF function's Decode does not match its Range");
        std::size_t count = points * static_cast<std::size_t>(s.outputs);
        std::size_t bits = count * static_cast<std::size_t>(bps);
        if (bits / 8 > max_sample_bytes)
            return fail("a sampled PDF function is too large");
        std::string data = TRY(decode_stream(object, max_sample_bytes + 16));
        // Checked before unpacking, so the loop below needs no bounds test of its own. Surplus
        // data is ignored.
        if (data.size() * 8 < bits)
            return fail("a sampled PDF function has fewer samples than its Size asks");
        // The largest sample value, worked out as a double because shifting a 32-bit integer by 32
        // bits is undefined.
        double max_value = std::ldexp(1.0, bps) - 1;
        s.samples.reserve(count);
        std::size_t bit = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t v = 0;
            // Samples follow each other without padding, highest bit first, and may cross bytes.
            // With 4 bits, the byte 0xA5 gives 10 and 5, stored as 10/15 and 5/15.
            for (int b = 0; b < bps; ++b, ++bit) {
                auto byte = static_cast<unsigned char>(data[bit / 8]);
                v = (v << 1) | ((byte >> (7 - bit % 8)) & 1u);
            }
            s.samples.push_back(static_cast<double>(v) / max_value);
        }
        node->body = std::move(s);
        return node;
    }
    case 2: {
        Node::Exponential e;
        e.c0 = dict.hasKey("/C0") ? TRY(numbers_of(dict.getKey("/C0"), "C0")) : std::vector<double>{0.0};
        e.c1 = dict.hasKey("/C1") ? TRY(numbers_of(dict.getKey("/C1"), "C1")) : std::vector<double>{1.0};
        if (e.c0.size() != e.c1.size() || e.c0.empty())
            return fail("an exponential PDF function's C0 and C1 differ in length");
        QPDFObjectHandle n = dict.getKey("/N");
        if (!n.isNumber())
            return fail("an exponential PDF function has no N");
        e.n = n.getNumericValue();
        node->body = std::move(e);
        return node;
    }
    case 3: {
        if (m != 1)
            return fail("a stitching PDF function must take one input");
        Node::Stitching s;
        QPDFObjectHandle functions = dict.getKey("/Functions");
        if (!functions.isArray() || functions.getArrayNItems() == 0)
            return fail("a stitching PDF function has no Functions");
        for (int i = 0, k = functions.getArrayNItems(); i < k; ++i)
            s.functions.push_back(TRY(parse_at(functions.getArrayItem(i), max_sample_bytes, depth + 1)));
        s.bounds = TRY(numbers_of(dict.getKey("/Bounds"), "Bounds"));
        s.encode = TRY(numbers_of(dict.getKey("/Encode"), "Encode"));
        if (s.bounds.size() + 1 != s.functions.size() || s.encode.size() != 2 * s.functions.size())
            return fail("a stitching PDF function's Bounds or Encode do not match its Functions");
        node->body = std::move(s);
        return node;
    }
    case 4: {
        if (!object.isStream())
            return fail("a calculator PDF function is not a stream");
        // Range fixes the number of outputs; the program alone doesn't tell how many of its stack
        // values are results.
        if (node->range.empty())
            return fail("a calculator PDF function has no Range");
        std::string text = TRY(decode_stream(object, 1u << 20));
        node->body = Node::Calculator{TRY(parse_calculator(text))};
        return node;
    }
    default:
        return fail("a PDF function has an unknown FunctionType");
    }
}

Result<PdfFunction> parse_at(QPDFObjectHandle object, std::size_t max_sample_bytes, int depth)
{
    return PdfFunction(TRY(parse_node(object, max_sample_bytes, depth)));
}

double clip(double v, double lo, double hi)
{
    // Written as a negation so that NaN gives `lo` too.
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

std::vector<double> evaluate_node(const PdfFunction::Node& node, std::span<const double> raw)
{
    using Node = PdfFunction::Node;
    std::size_t m = node.domain.size() / 2;
    std::vector<double> in(m, 0.0);
    // Missing inputs count as 0 and are then clipped, so 0 may still become the lower end of the
    // domain. Surplus inputs are ignored.
    for (std::size_t i = 0; i < m; ++i)
        in[i] = clip(i < raw.size() ? raw[i] : 0.0, node.domain[2 * i], node.domain[2 * i + 1]);
    std::vector<double> out;
    // Passes on the unclipped inputs, as this node has no domain and each function clips to its
    // own. The first output of each function is used, or 0 if it has none.
    if (const auto* several = std::get_if<Node::Several>(&node.body)) {
        for (const PdfFunction& f : several->functions) {
            std::vector<double> one = f.evaluate(raw);
            out.push_back(one.empty() ? 0.0 : one[0]);
        }
        return out;
    }
    if (const auto* e = std::get_if<Node::Exponential>(&node.body)) {
        double x = in[0];
        double p = std::pow(x, e->n);
        // A zero input with a negative exponent, or a negative input with a fractional one, has no
        // finite power; the result is then C0.
        if (!std::isfinite(p))
            p = 0;
        for (std::size_t j = 0; j < e->c0.size(); ++j)
            out.push_back(e->c0[j] + p * (e->c1[j] - e->c0[j]));
    } else if (const auto* s = std::get_if<Node::Stitching>(&node.body)) {
        double x = in[0];
        std::size_t k = 0;
        // An input equal to a bound belongs to the piece above it. For domain 0 1, bound 0.5 and
        // Encode 0 1 1 0, the input 0.75 falls in the second piece, 0.5 to 1, and reaches its
        // function as 0.5.
        while (k < s->bounds.size() && x >= s->bounds[k])
            ++k;
        double lo = k == 0 ? node.domain[0] : s->bounds[k - 1];
        double hi = k == s->bounds.size() ? node.domain[1] : s->bounds[k];
        double t = interpolate(x, lo, hi, s->encode[2 * k], s->encode[2 * k + 1]);
        out = s->functions[k].evaluate(std::span<const double>(&t, 1));
    } else if (const auto* c = std::get_if<Node::Calculator>(&node.body)) {
        auto result = run_calculator(*c->program, in);
        std::size_t n = node.range.size() / 2;
        out.assign(n, 0.0);
        // After an error in the program the outputs stay 0 and are still clipped to Range below.
        if (result) {
            // The outputs are the top n values of the stack.
            const std::vector<double>& stack = *result;
            // A stack that is too short fills the last outputs: with n = 3 and a stack of 7 8 the
            // result is 0 7 8.
            std::size_t have = std::min(n, stack.size());
            for (std::size_t j = 0; j < have; ++j)
                out[n - have + j] = stack[stack.size() - have + j];
        }
    } else if (const auto* s = std::get_if<Node::Sampled>(&node.body)) {
        // Multilinear interpolation between the grid points around the input.
        std::vector<int> base(m);
        std::vector<double> frac(m);
        for (std::size_t i = 0; i < m; ++i) {
            double e = interpolate(in[i], node.domain[2 * i], node.domain[2 * i + 1], s->encode[2 * i],
                                   s->encode[2 * i + 1]);
            e = clip(e, 0, s->size[i] - 1);
            int b = static_cast<int>(std::floor(e));
            // Keeps an upper neighbour inside the grid at the far edge. With 5 points and e = 4,
            // the base is 3 and the fraction 1, so the last point gets the full weight. With a
            // single point the base is 0.
            if (b >= s->size[i] - 1)
                b = std::max(0, s->size[i] - 2);
            base[i] = b;
            frac[i] = s->size[i] == 1 ? 0.0 : e - b;
        }
        auto n = static_cast<std::size_t>(s->outputs);
        out.assign(n, 0.0);
        // Each bit of `corner` picks the lower or upper neighbour for one input. Parsing allows at
        // most 8 inputs, so there are at most 256 corners.
        for (std::size_t corner = 0; corner < (std::size_t{1} << m); ++corner) {
            double weight = 1;
            std::size_t index = 0, stride = 1;
            for (std::size_t i = 0; i < m; ++i) {
                bool up = (corner >> i) & 1u;
                int coord = base[i] + (up && s->size[i] > 1 ? 1 : 0);
                weight *= up ? frac[i] : 1 - frac[i];
                // With sizes 3 and 2, the point (2, 1) is number 2 + 1 * 3 = 5.
                index += static_cast<std::size_t>(coord) * stride;
                stride *= static_cast<std::size_t>(s->size[i]);
            }
            if (weight == 0)
                continue;
            for (std::size_t j = 0; j < n; ++j)
                out[j] += weight * s->samples[index * n + j];
        }
        // Takes the normalised mean to the output scale: 0.25 with the Decode pair -1 1 gives
        // -0.5.
        for (std::size_t j = 0; j < n; ++j)
            out[j] = s->decode[2 * j] + out[j] * (s->decode[2 * j + 1] - s->decode[2 * j]);
    }
    // Outputs without a pair in Range stay as they are, which covers functions that have no Range.
    for (std::size_t j = 0; j < out.size() && 2 * j + 1 < node.range.size(); ++j)
        out[j] = clip(out[j], node.range[2 * j], node.range[2 * j + 1]);
    for (double& v : out)
        if (!std::isfinite(v))
            v = 0;
    return out;
}

// Adds to `out` the breakpoints of the node between lo and hi (inputs of this
// node); false once more than `limit` are found.
bool add_breakpoints(const PdfFunction::Node& node, double lo, double hi, std::size_t limit, int depth,
                     std::vector<double>& out)
{
    using Node = PdfFunction::Node;
    if (depth > kMaxFunctionDepth || node.domain.size() < 2)
        return true;
    // Outside its domain the function is constant, because inputs are clipped to it, so nothing
    // there can be a breakpoint.
    lo = std::max(lo, node.domain[0]);
    hi = std::min(hi, node.domain[1]);
    if (!(lo < hi))
        return true;
    // The ends themselves are left out. The count includes duplicates, as these are removed after
    // the whole search.
    const auto add = [&](double x) {
        if (x > lo && x < hi)
            out.push_back(x);
        return out.size() <= limit;
    };
    if (const auto* several = std::get_if<Node::Several>(&node.body)) {
        for (const PdfFunction& f : several->functions)
            if (f.node() && !add_breakpoints(*f.node(), lo, hi, limit, depth + 1, out))
                return false;
    } else if (const auto* s = std::get_if<Node::Stitching>(&node.body)) {
        for (std::size_t k = 0; k < s->functions.size(); ++k) {
            const double a = k == 0 ? node.domain[0] : s->bounds[k - 1];
            const double b = k == s->bounds.size() ? node.domain[1] : s->bounds[k];
            if (k > 0 && !add(a))
                return false;
            // Skips pieces that are empty or lie wholly outside the asked interval.
            if (!(a < b) || b <= lo || a >= hi)
                continue;
            // The piece's own breakpoints, taken back through its Encode.
            const double e0 = s->encode[2 * k], e1 = s->encode[2 * k + 1];
            // Such a piece passes one fixed value to its function, so nothing changes inside it,
            // and the way back below would divide by zero.
            if (e0 == e1)
                continue;
            std::vector<double> inner;
            const PdfFunction::Node* piece = s->functions[k].node();
            // Encode may run backwards, while the search wants its lower end first. It covers the
            // whole piece; `add` drops what falls outside lo and hi.
            if (piece && !add_breakpoints(*piece, std::min(e0, e1), std::max(e0, e1), limit, depth + 1, inner))
                return false;
            // The inverse of the interpolation in evaluate_node. For a piece from 0.5 to 1 with
            // Encode 1 0, the inner breakpoint 0.25 lies at 0.5 + (0.25 - 1) * 0.5 / (0 - 1) =
            // 0.875.
            for (double e : inner)
                if (!add(a + (e - e0) * (b - a) / (e1 - e0)))
                    return false;
        }
    } else if (const auto* s = std::get_if<Node::Sampled>(&node.body)) {
        // Grid points are inputs on a line just for functions of one input, and fewer than three
        // points leave none inside. For 5 points over the domain 0 1 with the default Encode, the
        // loop adds 0.25, 0.5 and 0.75.
        if (s->size.size() != 1 || s->size[0] < 3 || s->encode[0] == s->encode[1])
            return true;
        // Grid point g lies at the input where Encode gives g.
        for (int g = 1; g < s->size[0] - 1; ++g)
            if (!add(node.domain[0] + (g - s->encode[0]) * (node.domain[1] - node.domain[0]) / (s->encode[1] - s->encode[0])))
                return false;
    }
    // Exponential and calculator functions get here without adding anything.
    return true;
}

} // namespace

Result<PdfFunction> PdfFunction::parse(QPDFObjectHandle object, std::size_t max_sample_bytes)
{
    // Exceptions thrown while the PDF objects are read become an ordinary error here, so callers
    // have one kind of failure to handle.
    try {
        return parse_at(object, max_sample_bytes, 0);
    } catch (const std::exception& error) {
        return fail(std::string("a PDF function can't be read (") + error.what() + ")");
    }
}

std::vector<double> PdfFunction::evaluate(std::span<const double> inputs) const
{
    if (!node_)
        return {};
    return evaluate_node(*node_, inputs);
}

std::vector<double> PdfFunction::breakpoints(double lo, double hi, std::size_t limit) const
{
    std::vector<double> out;
    // An empty result can mean that there are no breakpoints between lo and hi or that there are
    // more than `limit`; a partial list is not returned.
    if (!node_ || !add_breakpoints(*node_, lo, hi, limit, 0, out))
        return {};
    // Pieces with a reversed Encode add their points in falling order, and a bound may coincide
    // with another point. Sorting first is what lets std::unique find equal values.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace tracer::import
