// Generated PostScript programs that mostly run to their end, so that the
// fuzzer's input reaches the operators' deeper paths instead of ending on an
// error in the first few names. A program is a producer's prologue (the
// procedure dictionary a plotting, graph, typesetting, listing or drawing
// program writes first, in that program's manner) and a body of statements
// built on a model of the operand stack: every operator gets operands of the
// types it takes, procedures are stack-neutral, dictionaries, graphics states
// and saves are closed in order, and paths have a current point where one is
// needed. One program in ten has one statement left wrong on purpose.
//
// Only operators that `available` names are emitted, so the generator follows
// the interpreter's operator table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kl_fuzz::ps {

// The producers whose prologues the generator writes.
enum class Producer : std::uint8_t { plotter, graph, typesetter, listing, tex, drawing, plain };
inline constexpr int kProducers = 7;

inline std::string_view producer_name(Producer p)
{
    static constexpr std::string_view names[] = {"plotter", "graph", "typesetter", "listing",
                                                 "tex",     "drawing", "plain"};
    return names[int(p)];
}

class ProgramGenerator {
public:
    ProgramGenerator(std::mt19937_64& rng, std::set<std::string, std::less<>> available)
        : rng_(rng), available_(std::move(available))
    {
    }

    // A whole program in the manner of `producer`, about `statements` statements long.
    std::string program(Producer producer, int statements)
    {
        reset();
        std::string out = "%!PS-Adobe-3.0\n%%Creator: " + std::string(producer_name(producer)) + "\n%%EndComments\n";
        out += prologue(producer);
        // One program in ten has one statement wrong on purpose: a type or a
        // name it does not have, an operand too few.
        const int wrong_at = chance(10) ? pick(statements) : -1;
        for (int i = 0; i < statements; ++i)
            out += (i == wrong_at ? wrong() : statement(0, producer)) + (chance(6) ? "\n" : " ");
        out += close_all();
        out += epilogue(producer);
        return out;
    }

    // A program of a random producer.
    std::string program()
    {
        const auto producer = Producer(rng_() % kProducers);
        return program(producer, 5 + int(rng_() % 60));
    }

    // The operators that statements named, so far (not counting those in
    // procedures that never ran): a floor for what the programs reached.
    const std::set<std::string, std::less<>>& named() const { return named_; }

private:
    // The operand stack as the statements left it: 'n' number, 'i' small
    // non-negative integer, 'b' boolean, 's' string, 'a' array, 'd' dictionary.
    std::string stack_;
    bool point_ = false;       // a current point
    int dictionaries_ = 0;     // begun and not ended
    int states_ = 0;           // gsave without grestore
    std::vector<std::string> saves_; // names of open saves
    bool font_ = false;        // a font is set
    int depth_ = 0;            // procedures being written
    int state_floor_ = 0;      // graphics states the procedure being written may not close
    int names_ = 0;
    std::vector<std::string> procedures_; // stack-neutral procedures defined by name
    std::vector<std::string> numbers_;    // names defined as numbers

    std::mt19937_64& rng_;
    std::set<std::string, std::less<>> available_;
    std::set<std::string, std::less<>> named_;

    void reset()
    {
        stack_.clear();
        point_ = font_ = false;
        dictionaries_ = states_ = depth_ = names_ = state_floor_ = 0;
        saves_.clear();
        procedures_.clear();
        numbers_.clear();
    }

    // Names defined now are there for the rest of the program: not inside a
    // procedure that may not run, a dictionary that ends or a save undone.
    bool defining_allowed() const { return depth_ == 0 && dictionaries_ == 0 && saves_.empty(); }

    bool chance(int one_in) { return rng_() % std::uint64_t(one_in) == 0; }
    int pick(int n) { return int(rng_() % std::uint64_t(n)); }
    bool has(std::string_view op) const { return available_.count(op) != 0; }
    std::string op(std::string_view name)
    {
        named_.insert(std::string(name));
        return std::string(name);
    }

    std::string integer(int low, int high) { return std::to_string(low + pick(high - low + 1)); }
    std::string number()
    {
        if (!numbers_.empty() && chance(5))
            return numbers_[std::size_t(pick(int(numbers_.size())))];
        if (chance(3))
            return integer(-20, 600);
        return std::to_string(pick(60000) / 100) + "." + std::to_string(pick(100));
    }
    std::string coordinate() { return std::to_string(pick(600)) + (chance(2) ? ".5" : ""); }
    std::string small_step() { return std::to_string(pick(41) - 20); }
    std::string text()
    {
        static const char* const words[] = {"(Label)", "(x = 1.5)", "(a\\(b\\)c)", "(\\101\\102)", "<48656c6c6f>",
                                            "(Total: 42)", "(\\n)", "()", "(Stuck \\\\ on)"};
        return words[pick(int(std::size(words)))];
    }
    std::string fresh_name() { return "kn" + std::to_string(names_++); }

    // --- values of each kind, pushed in the model ---
    std::string push(char kind)
    {
        stack_ += kind;
        switch (kind) {
        case 'n': return number();
        case 'i': return integer(0, 4);
        case 'b': return chance(2) ? "true" : "false";
        case 's': return text();
        case 'a': return "[" + number() + " " + number() + " " + number() + "]";
        default: return "1 dict";
        }
    }

    // The top of the model is `kinds` (numbers accept small integers): either
    // what is there already, or newly pushed values.
    std::string operands(std::string_view kinds)
    {
        const auto fits = [&](char have, char want) { return have == want || (want == 'n' && have == 'i'); };
        bool there = stack_.size() >= kinds.size();
        for (std::size_t k = 0; there && k < kinds.size(); ++k)
            there = fits(stack_[stack_.size() - kinds.size() + k], kinds[k]);
        if (there && chance(2)) {
            stack_.resize(stack_.size() - kinds.size());
            return "";
        }
        std::string out;
        for (char k : kinds) {
            out += push(k) + " ";
            stack_.pop_back();
        }
        return out;
    }

    // Uses `kinds` from the model and leaves `result` there.
    std::string apply(std::string_view kinds, std::string_view name, std::string_view result = "")
    {
        std::string out = operands(kinds) + op(name);
        stack_ += result;
        return out;
    }

    // A procedure that leaves the stack as it found it (with `given` pushed for
    // it first, as for's control value): its statements, then pops of what is left.
    std::string procedure(std::string_view given, Producer producer)
    {
        const std::string outer = stack_;
        const bool outer_point = point_, outer_font = font_;
        const int outer_states = states_, outer_floor = state_floor_;
        stack_ = std::string(given);
        // A body may run many times, or not at all: it makes its own current
        // point, and closes what it opens.
        point_ = false;
        state_floor_ = states_;
        ++depth_;
        std::string body = "{ ";
        for (int i = 0, n = 1 + pick(4); i < n; ++i)
            body += statement(depth_, producer) + " ";
        while (states_ > outer_states) {
            body += op("grestore") + " ";
            --states_;
        }
        body += leave_empty();
        --depth_;
        stack_ = outer;
        // Whether it ran or not, the path is as before only if the body left it alone.
        point_ = outer_point && point_;
        font_ = outer_font;
        state_floor_ = outer_floor;
        return body + "}";
    }

    std::string leave_empty()
    {
        std::string out;
        if (stack_.size() > 2 && has("clear") && depth_ == 0)
            out += op("clear") + " ";
        else
            for (std::size_t k = 0; k < stack_.size(); ++k)
                out += op("pop") + " ";
        stack_.clear();
        return out;
    }

    std::string close_all()
    {
        std::string out = leave_empty();
        for (; states_ > 0; --states_)
            out += op("grestore") + " ";
        for (; dictionaries_ > 0; --dictionaries_)
            out += op("end") + " ";
        while (!saves_.empty()) {
            out += saves_.back() + " " + op("restore") + " ";
            saves_.pop_back();
        }
        return out + "\n";
    }

    // --- statements ---
    using Statement = std::function<std::string()>;

    std::string wrong()
    {
        static const char* const wrong[] = {"(x) 1 add", "undefined_name_q", "pop pop pop pop pop pop pop pop",
                                            "[1 2] 5 get", "0 0 div", "{ } 3 roll", "-1 array", "grestore lineto"};
        return wrong[pick(int(std::size(wrong)))];
    }

    std::string statement(int depth, Producer producer)
    {
        if (stack_.size() > 6)
            return leave_empty();
        for (int tries = 0; tries < 8; ++tries) {
            const int family = pick(11);
            std::string s;
            switch (family) {
            case 0: case 1: case 2: s = path_statement(); break;
            case 3: s = paint_statement(); break;
            case 4: s = arithmetic_statement(); break;
            case 5: s = control_statement(depth, producer); break;
            case 6: s = container_statement(); break;
            case 7: s = state_statement(); break;
            case 8: s = text_statement(); break;
            case 9: s = readback_statement(); break;
            default: s = producer_statement(producer); break;
            }
            if (!s.empty())
                return s;
        }
        return push('n');
    }

    std::string path_statement()
    {
        std::string s;
        if (!point_) {
            if (!has("moveto"))
                return "";
            point_ = true;
            return operands("nn") + op("moveto");
        }
        switch (pick(9)) {
        case 0: s = coordinate() + " " + coordinate() + " " + op("lineto"); break;
        case 1: s = small_step() + " " + small_step() + " " + op("rlineto"); break;
        case 2:
            s = coordinate() + " " + coordinate() + " " + coordinate() + " " + coordinate() + " " + coordinate() +
                " " + coordinate() + " " + op("curveto");
            break;
        case 3:
            s = small_step() + " " + small_step() + " " + small_step() + " " + small_step() + " " + small_step() +
                " " + small_step() + " " + op("rcurveto");
            break;
        case 4:
            s = coordinate() + " " + coordinate() + " " + integer(1, 80) + " " + integer(0, 360) + " " +
                integer(0, 360) + " " + op(chance(2) ? "arc" : "arcn");
            break;
        case 5:
            if (has("arct"))
                s = coordinate() + " " + coordinate() + " " + coordinate() + " " + coordinate() + " " +
                    integer(1, 20) + " " + op("arct");
            break;
        case 6: s = small_step() + " " + small_step() + " " + op("rmoveto"); break;
        case 7: s = op("closepath"); break;
        default:
            if (has("currentpoint")) {
                s = op("currentpoint") + " " + op("translate");
                s += " " + std::string(chance(2) ? "0 0" : "-5 5") + " " + op("rlineto");
            }
        }
        return s;
    }

    std::string paint_statement()
    {
        static const char* const paints[] = {"stroke", "fill", "eofill", "newpath"};
        if (point_ && !chance(4)) {
            const char* paint = paints[pick(4)];
            point_ = false;
            if (chance(5) && has("clip") && states_ > 0)
                return op(chance(2) ? "clip" : "eoclip") + " " + op("newpath");
            if (chance(6) && has("pathbbox")) {
                point_ = true;
                return op("pathbbox") + " " + op("pop") + " " + op("pop") + " " + op("pop") + " " + op("pop") + " " +
                       (has("flattenpath") && chance(2) ? op("flattenpath") : op("reversepath"));
            }
            return op(paint);
        }
        const std::string box = coordinate() + " " + coordinate() + " " + integer(1, 200) + " " + integer(1, 200) + " ";
        point_ = false; // the rectangle operators here leave no current point behind
        switch (pick(4)) {
        case 3:
            if (has("shfill"))
                return "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [" + box + "] /Function << /FunctionType 2 "
                       "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> " + op("shfill");
            [[fallthrough]];
        case 0: return box + op("rectfill");
        case 1: return has("rectstroke") ? box + op("rectstroke") : "";
        default: return states_ > 0 ? box + op("rectclip") : box + op("rectfill");
        }
    }

    std::string arithmetic_statement()
    {
        static const char* const binary[] = {"add", "sub", "mul"};
        static const char* const unary[] = {"neg", "abs", "floor", "ceiling", "round", "truncate", "cvr", "cvi"};
        switch (pick(8)) {
        case 0: case 1: return apply("nn", binary[pick(3)], "n");
        case 2: {
            std::string s = operands("n") + integer(1, 9) + " " + op("div");
            stack_ += 'n';
            return s;
        }
        case 3: return apply("n", unary[pick(int(std::size(unary)))], "n");
        case 4: {
            static const char* const positive[] = {"sqrt", "ln", "log", "sin", "cos"};
            stack_ += 'n';
            if (chance(4))
                return integer(-9, 9) + " " + integer(1, 9) + " " + op(chance(2) ? "atan" : "exp");
            return integer(1, 900) + " " + op(positive[pick(int(std::size(positive)))]);
        }
        case 5: {
            static const char* const compare[] = {"eq", "ne", "gt", "ge", "lt", "le"};
            return apply("nn", compare[pick(6)], "b");
        }
        case 6:
            stack_ += 'i';
            return integer(0, 50) + " " + integer(1, 7) + " " + op(chance(2) ? "idiv" : "mod");
        default: {
            // Stack shuffles on what the model holds.
            if (stack_.size() >= 2 && chance(2)) {
                std::swap(stack_[stack_.size() - 1], stack_[stack_.size() - 2]);
                return op("exch");
            }
            if (!stack_.empty() && chance(2)) {
                stack_ += stack_.back();
                return op("dup");
            }
            if (stack_.size() >= 3 && has("roll")) {
                std::rotate(stack_.end() - 3, stack_.end() - 1, stack_.end());
                return "3 1 " + op("roll");
            }
            stack_ += "ii";
            return "3 4 " + op("exch");
        }
        }
    }

    std::string control_statement(int depth, Producer producer)
    {
        if (depth >= 2)
            return "";
        switch (pick(7)) {
        case 0: {
            std::string condition = apply("nn", chance(2) ? "gt" : "le", "b");
            stack_.pop_back();
            return condition + " " + procedure("", producer) + " " + op("if");
        }
        case 1: {
            std::string condition = apply("nn", "lt", "b");
            stack_.pop_back();
            const std::string yes = procedure("", producer), no = procedure("", producer);
            return condition + " " + yes + " " + no + " " + op("ifelse");
        }
        case 2: return integer(0, 4) + " " + procedure("", producer) + " " + op("repeat");
        case 3: return integer(0, 3) + " 1 " + integer(0, 5) + " " + procedure("n", producer) + " " + op("for");
        case 4: {
            const std::string body = procedure("", producer);
            return "0 { 1 add dup 3 gt { " + op("exit") + " } if " + body.substr(1, body.size() - 2) + " } " +
                   op("loop") + " " + op("pop");
        }
        case 5:
            // A statement that may fail, caught, and whatever it left cleared away.
            if (has("stopped"))
                return op("mark") + " { " + number() + " (kq" + std::to_string(pick(99)) + ") " + op("cvn") + " " +
                       op("load") + " } " + op("stopped") + " " + op("cleartomark");
            return "";
        default: {
            if (!procedures_.empty() && chance(2))
                return procedures_[std::size_t(pick(int(procedures_.size())))];
            if (!defining_allowed())
                return procedure("", producer) + " " + op("exec");
            const std::string name = fresh_name();
            std::string def = "/" + name + " " + procedure("", producer) + (chance(2) ? " " + op("bind") : "") + " " +
                              op("def");
            procedures_.push_back(name);
            return def;
        }
        }
    }

    std::string container_statement()
    {
        switch (pick(9)) {
        case 0: {
            if (!defining_allowed())
                return "";
            const std::string name = fresh_name();
            std::string def = "/" + name + " " + number() + " " + op("def");
            numbers_.push_back(name);
            return def;
        }
        case 1:
            if (dictionaries_ < 3 && depth_ == 0) {
                ++dictionaries_;
                return integer(4, 40) + " " + op("dict") + " " + op("begin");
            }
            return "";
        case 2:
            if (dictionaries_ > 0 && depth_ == 0) {
                --dictionaries_;
                return op("end");
            }
            return "";
        case 3:
            stack_ += 'n';
            return "[" + number() + " " + number() + " " + number() + "] " + integer(0, 2) + " " + op("get");
        case 4:
            return integer(3, 9) + " " + op("array") + " " + op("dup") + " " + integer(0, 2) + " " + number() + " " +
                   op("put") + " " + op("length") + " " + op("pop");
        case 5:
            stack_ += 'b';
            return "(" + std::string("needle in a haystack").substr(0, std::size_t(6 + pick(14))) + ") (" +
                   (chance(2) ? "in" : "zz") + ") " + op("search") + " { " + op("pop") + " " + op("pop") + " " +
                   op("pop") + " true } { " + op("pop") + " false } " + op("ifelse");
        case 6:
            stack_ += 's';
            return number() + " " + integer(8, 20) + " " + op("string") + " " + op("cvs");
        case 7:
            if (chance(2))
                return "[" + number() + " " + number() + " " + number() + "] " + op("aload") + " " + op("pop") + " " +
                       op("pop") + " " + op("pop") + " " + op("pop");
            return "[" + number() + " " + number() + "] { " + op("pop") + " } " + op("forall");
        default:
            return op("currentdict") + " /" + (numbers_.empty() ? "zz" : numbers_.front()) + " " + op("known") + " " +
                   op("pop");
        }
    }

    std::string state_statement()
    {
        switch (pick(10)) {
        case 0:
            if (states_ < 6) {
                ++states_;
                return op("gsave");
            }
            return "";
        case 1:
            if (states_ > state_floor_) {
                --states_;
                point_ = false; // the path saved with the state may differ
                return op("grestore");
            }
            return "";
        case 2: return integer(0, 4) + "." + integer(0, 9) + " " + op("setlinewidth");
        case 3: return integer(0, 2) + " " + op(chance(2) ? "setlinecap" : "setlinejoin");
        case 4: return "[" + integer(1, 9) + " " + integer(1, 9) + "] " + integer(0, 5) + " " + op("setdash");
        case 5:
            switch (pick(4)) {
            case 0: return "0." + integer(0, 99) + " " + op("setgray");
            case 1: return "0." + integer(0, 9) + " 0." + integer(0, 9) + " 1 " + op("setrgbcolor");
            case 2: return "0 0." + integer(0, 9) + " 1 0 " + op("setcmykcolor");
            default:
                if (has("sethsbcolor") && chance(2))
                    return "0." + integer(0, 9) + " 1 0.5 " + op("sethsbcolor");
                return "[/Separation (CutContour) /DeviceCMYK {0 exch 0 0}] " + op("setcolorspace") + " 1 " +
                       op("setcolor");
            }
        case 6: return integer(-5, 5) + " " + integer(-5, 5) + " " + op("translate");
        case 7: return "1." + integer(0, 5) + " 0." + integer(5, 9) + " " + op("scale");
        case 8: return integer(-45, 45) + " " + op("rotate");
        default:
            if (depth_ == 0 && dictionaries_ == 0 && saves_.size() < 2 && has("save") && chance(2)) {
                const std::string name = fresh_name();
                saves_.push_back(name);
                return "/" + name + " " + op("save") + " " + op("def");
            }
            if (depth_ == 0 && !saves_.empty() && dictionaries_ == 0 && states_ == 0) {
                const std::string name = saves_.back();
                saves_.pop_back();
                point_ = false;
                font_ = false;
                return name + " " + op("restore");
            }
            switch (pick(3)) {
            case 0: return coordinate() + " " + coordinate() + " " + op("itransform") + " " + op("pop") + " " + op("pop");
            case 1: return op("currentrgbcolor") + " " + op("pop") + " " + op("pop") + " " + op("pop");
            default: return op("matrix") + " " + op("currentmatrix") + " " + op("setmatrix");
            }
        }
    }

    // What reads the state back, objects made executable or read-only, user
    // paths and coloured tiling patterns.
    std::string readback_statement()
    {
        const auto pops = [&](int n) {
            std::string out;
            for (int i = 0; i < n; ++i)
                out += " " + op("pop");
            return out;
        };
        switch (pick(9)) {
        case 0: return op("currentcmykcolor") + pops(4);
        case 1: return op("mark") + " " + op("currentcolor") + " " + op("cleartomark");
        case 2: return op(chance(2) ? "currentgray" : "currentlinewidth") + pops(1);
        case 3: return op("currentdash") + pops(2);
        case 4: return op("gstate") + " " + op("setgstate");
        case 5: return "[" + integer(1, 9) + " " + integer(1, 9) + " /add " + op("cvx") + "] " + op("cvx") + " " +
                       op("exec") + pops(1);
        case 6: return text() + " " + op("rcheck") + pops(1) + " [1] " + op("noaccess") + pops(1);
        case 7:
            return "{" + coordinate() + " " + coordinate() + " 600 600 " + op("setbbox") + " 10 10 " + op("moveto") +
                   " 200 20 " + op("lineto") + " 50 150 " + op("lineto") + " " + op("closepath") + "} " +
                   op(chance(2) ? "ufill" : "ustroke");
        default:
            if (!has("makepattern"))
                return "";
            point_ = false;
            return "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                   "/PaintProc { " + op("pop") + " 0 0 5 5 " + op("rectfill") + " } >> " + op("matrix") + " " +
                   op("makepattern") + " " + op("setpattern") + " " + coordinate() + " " + coordinate() + " " +
                   integer(10, 100) + " " + integer(10, 100) + " " + op("rectfill") + " 0 " + op("setgray");
        }
    }

    std::string text_statement()
    {
        if (!font_ && depth_ > 0)
            return "";
        static const char* const fonts[] = {"/Helvetica", "/Times-Roman", "/Courier", "/Helvetica-Bold",
                                            "/Times-Italic", "/Symbol"};
        if (!font_) {
            font_ = true;
            if (chance(2) && has("selectfont"))
                return std::string(fonts[pick(6)]) + " " + integer(6, 30) + " " + op("selectfont");
            return std::string(fonts[pick(6)]) + " " + op("findfont") + " " + integer(6, 30) + " " + op("scalefont") +
                   " " + op("setfont");
        }
        if (chance(6))
            return text() + " " + op("stringwidth") + " " + op("pop") + " " + op("pop");
        const std::string at = point_ ? "" : coordinate() + " " + coordinate() + " " + op("moveto") + " ";
        point_ = true;
        switch (pick(5)) {
        case 0: return at + text() + " " + op("show");
        case 1: return at + "1 0 " + text() + " " + op("ashow");
        case 2:
            return at + "2 0 32 " + (chance(2) ? "1 0 " + text() + " " + op("awidthshow") : text() + " " + op("widthshow"));
        case 3:
            return at + text() + " " + (chance(2) ? "true" : "false") + " " + op("charpath");
        default:
            font_ = false;
            return op("currentfont") + " [1 0 0.2 1 0 0] " + op("makefont") + " " + op("setfont") + " " + at +
                   text() + " " + op("show");
        }
    }

    // --- producers ---
    std::string prologue(Producer p)
    {
        switch (p) {
        case Producer::plotter:
            return "%%BeginProlog\n/plotdict 120 dict def plotdict begin\n"
                   "/pw 4.000 def /curw pw def /vs -40 def /dashscale 1.0 def\n"
                   "/M {moveto} bind def /L {lineto} bind def /R {rmoveto} bind def /V {rlineto} bind def\n"
                   "/N {newpath moveto} bind def /Z {closepath} bind def /C {setrgbcolor} bind def\n"
                   "/PS {stroke curw setlinewidth} def /BS {stroke curw 2 mul setlinewidth} def\n"
                   "/DL {2 copy pop 0 ne {[exch dashscale mul dup] 0 setdash} {pop pop [] 0 setdash} ifelse} def\n"
                   "/LT0 {PS 0 0 0 C 0 0 DL} def /LT1 {PS 1 0 0 C 4 2 DL} def /LT2 {PS 0 0 1 C 8 3 DL} def\n"
                   "/Pt {stroke [] 0 setdash gsave 1 setlinecap M 0 0 V stroke grestore} def\n"
                   "/Sq {stroke [] 0 setdash 2 copy 3 sub exch 3 sub exch M 6 0 V 0 6 V -6 0 V closepath "
                   "stroke pop pop} def\n"
                   "/Ctr {dup stringwidth pop -2 div vs R show} def /Rt {dup stringwidth pop neg vs R show} def\n"
                   "/Helvetica findfont 10 scalefont setfont\nend\n%%EndProlog\n"
                   "plotdict begin gsave 50 50 translate 0.5 0.5 scale 1 setlinejoin\n";
        case Producer::graph:
            return "%%BeginProlog\n/graphdict 80 dict def graphdict begin\n"
                   "/nodecolor {setrgbcolor} bind def /edgecolor {setrgbcolor} bind def\n"
                   "/ellipse {/ry exch def /rx exch def /cy exch def /cx exch def matrix currentmatrix newpath "
                   "cx cy translate rx ry scale 0 0 1 0 360 arc setmatrix} bind def\n"
                   "/boxpath {/h exch def /w exch def moveto w 0 rlineto 0 h rlineto w neg 0 rlineto closepath} "
                   "bind def\n"
                   "/edge {newpath moveto curveto stroke} bind def\n"
                   "/arrowhead {newpath moveto -8 3 rlineto 0 -6 rlineto closepath fill} bind def\n"
                   "/label {/t exch def moveto t stringwidth pop -2 div 0 rmoveto t show} bind def\n"
                   "/Times-Roman findfont 12 scalefont setfont\nend\n%%EndProlog\n"
                   "graphdict begin gsave 36 36 translate\n";
        case Producer::typesetter:
            return "%%BeginProlog\n/setdict 60 dict def setdict begin\n"
                   "/SP 32 def /A /show load def /MT /moveto load def\n"
                   "/B {0 SP 3 -1 roll widthshow} bind def /E {0 exch ashow} bind def\n"
                   "/F {findfont exch scalefont setfont} bind def\n"
                   "/DL {newpath moveto lineto stroke} bind def /DC {newpath 0 360 arc stroke} bind def\n"
                   "/DF {newpath 0 360 arc fill} bind def /Fg {setrgbcolor} bind def /Fk {setcmykcolor} bind def\n"
                   "/BP {/pagesave save def 1 setlinecap 1 setlinejoin} bind def /EP {pagesave restore} bind def\n"
                   "end\n%%EndProlog\nsetdict begin BP 10 /Times-Roman F\n";
        case Producer::listing:
            return "%%BeginProlog\n/listdict 100 dict def listdict begin\n"
                   "/M {moveto} bind def /S {show} bind def /s /show load def\n"
                   "/F {findfont exch scalefont setfont} bind def\n"
                   "/Box {/bh exch def /bw exch def /by exch def /bx exch def newpath bx by moveto bw 0 rlineto "
                   "0 bh rlineto bw neg 0 rlineto closepath} bind def\n"
                   "/header {gsave 0.85 setgray 20 560 560 20 Box fill grestore 0 setgray 20 560 560 20 Box "
                   "stroke 26 566 M (page 1) S} def\n"
                   "/bgs {gsave} bind def /bge {grestore} bind def /lineno 0 def\n"
                   "/nl {/lineno lineno 1 add def 30 540 lineno 12 mul sub M} def\n"
                   "end\n%%EndProlog\nlistdict begin 10 /Courier F header\n";
        case Producer::tex:
            return "%%BeginProlog\n/TeXish 200 dict def TeXish begin\n"
                   "/N {def} def /B {bind def} N /S {exch} N /X {S N} B /A {dup} B /TR {translate} N\n"
                   "/p {show} N /a {moveto} B /delta 0 N /tail {A /delta X 0 rmoveto} B\n"
                   "/M {S p delta add tail} B /b {S p tail} B /c {-4 M} B /d {-3 M} B /e {-2 M} B\n"
                   "/v {/ruley X /rulex X currentpoint gsave newpath moveto rulex 0 rlineto 0 ruley rlineto "
                   "rulex neg 0 rlineto closepath fill grestore} B\n"
                   "/bop {/SI save N 72 72 TR 1 1 scale} N /eop {SI restore} N\n"
                   "/Fa {/Times-Roman findfont 10 scalefont setfont} B\n"
                   "end\n%%EndProlog\nTeXish begin bop Fa 0 700 a\n";
        case Producer::drawing:
            return "%%BeginProlog\n/drawdict 200 dict def drawdict begin\n"
                   "/bd {bind def} bind def /xd {exch def} bd /ld {load def} bd\n"
                   "/mo /moveto ld /li /lineto ld /cv /curveto ld /cp /closepath ld\n"
                   "/fi {fill} bd /sk {stroke} bd /np /newpath ld /wd /setlinewidth ld\n"
                   "/gs /gsave ld /gr /grestore ld /cm {concat} bd /k /setcmykcolor ld /rgb /setrgbcolor ld\n"
                   "/rect {4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath} bd\n"
                   "/spot {/tint xd /sname xd [/Separation sname /DeviceCMYK {0 exch 0 0}] setcolorspace "
                   "tint setcolor} bd\n"
                   "end\n%%EndProlog\n%%BeginSetup\ndrawdict begin\n%%EndSetup\n";
        default: return "%%EndProlog\n";
        }
    }

    std::string epilogue(Producer p)
    {
        std::string tail;
        switch (p) {
        case Producer::plotter: tail = "stroke grestore end"; break;
        case Producer::graph: tail = "grestore end"; break;
        case Producer::typesetter: tail = "EP end"; break;
        case Producer::listing: tail = "end"; break;
        case Producer::tex: tail = "eop end"; break;
        case Producer::drawing: tail = "end"; break;
        default: break;
        }
        return tail + (chance(3) ? "\nshowpage\n" : "\n") + "%%Trailer\n%%EOF\n";
    }

    // A statement in the producer's own names, on the model.
    std::string producer_statement(Producer p)
    {
        const std::string x = coordinate(), y = coordinate();
        switch (p) {
        case Producer::plotter:
            switch (pick(6)) {
            case 0: point_ = true; return x + " " + y + " M";
            case 1: return point_ ? small_step() + " " + small_step() + " V" : "";
            case 2: return point_ ? x + " " + y + " L" : "";
            case 3: point_ = false; return std::string(chance(2) ? "LT0" : chance(2) ? "LT1" : "LT2");
            case 4: point_ = false; return x + " " + y + (chance(2) ? " Pt" : " Sq");
            default: point_ = true; return x + " " + y + " M " + text() + (chance(2) ? " Ctr" : " Rt");
            }
        case Producer::graph:
            switch (pick(5)) {
            case 0: point_ = false; return x + " " + y + " " + integer(5, 60) + " " + integer(5, 40) + " ellipse stroke";
            case 1: point_ = false; return x + " " + y + " " + integer(5, 90) + " " + integer(5, 40) + " boxpath fill";
            case 2:
                point_ = false;
                return coordinate() + " " + coordinate() + " " + coordinate() + " " + coordinate() + " " + x + " " + y +
                       " " + coordinate() + " " + coordinate() + " edge";
            case 3: point_ = false; return x + " " + y + " arrowhead";
            default: point_ = true; return "0 0 0.5 nodecolor " + x + " " + y + " " + text() + " label";
            }
        case Producer::typesetter:
            switch (pick(5)) {
            case 0: point_ = true; return text() + " " + x + " " + y + " MT A";
            case 1: return point_ ? "3 " + text() + " B" : "";
            case 2: return point_ ? "0.5 " + text() + " E" : "";
            case 3: point_ = false; return coordinate() + " " + coordinate() + " " + x + " " + y + " DL";
            default: point_ = false; return x + " " + y + " " + integer(2, 30) + (chance(2) ? " DC" : " DF");
            }
        case Producer::listing:
            switch (pick(3)) {
            case 0: point_ = true; return "nl " + text() + " S";
            case 1: point_ = false; return "bgs 0.9 setgray " + x + " " + y + " 100 12 Box fill bge";
            default: point_ = true; return x + " " + y + " M " + text() + " s";
            }
        case Producer::tex:
            switch (pick(4)) {
            case 0: point_ = true; return x + " " + y + " a " + text() + " p";
            case 1: return point_ ? text() + " " + integer(0, 30) + " b" : "";
            case 2: return point_ ? integer(1, 90) + " " + integer(1, 9) + " v" : "";
            default: point_ = true; return x + " " + y + " a " + text() + " " + integer(0, 9) + " M";
            }
        case Producer::drawing:
            switch (pick(5)) {
            case 0: point_ = true; return "np " + x + " " + y + " mo " + coordinate() + " " + coordinate() + " li";
            case 1:
                return point_ ? coordinate() + " " + coordinate() + " " + coordinate() + " " + coordinate() + " " + x +
                                    " " + y + " cv"
                              : "";
            case 2: {
                const std::string close = point_ ? "cp " : "";
                point_ = false;
                return close + x + " " + y + " 40 30 rect fi";
            }
            case 3: return "(CutContour) 1 spot";
            default: point_ = false; return "gs 0 0.5 1 0 k " + x + " " + y + " 20 20 rect fi gr";
            }
        default: return "";
        }
    }
};

} // namespace kl_fuzz::ps
