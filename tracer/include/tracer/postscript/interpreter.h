// The PostScript interpreter's core: its state, the operator table, the popping
// services that every operator routine uses, and execution under the run's limits.
// One interpreter runs one program on one thread; its arena dies with it.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/arena.h"
#include "tracer/postscript/graphics_state.h"
#include "tracer/postscript/page.h"
#include "tracer/postscript/scanner.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracer::postscript {

// What an operator routine returns. Small and trivially copied, so the common
// outcome, continue, comes back in registers: an error's text is kept apart, in
// a few slots of the thread that raised it, and the outcome names its slot.
struct OperatorOutcome {
    enum class Kind : std::uint8_t { continue_, exit, stop, page_done, error };
    Kind kind = Kind::continue_;
    // An error raised by the run's limits: it ends the run and `stopped` cannot catch it.
    bool limit = false;
    std::uint32_t text_slot = 0; // errors only

    static OperatorOutcome ok() { return {}; }
    static OperatorOutcome exit() { return {Kind::exit, false, 0}; }
    static OperatorOutcome stop() { return {Kind::stop, false, 0}; }
    static OperatorOutcome page_done() { return {Kind::page_done, false, 0}; }
    static OperatorOutcome error(std::string text) { return {Kind::error, false, keep_text(std::move(text))}; }
    static OperatorOutcome limit_error(std::string text) { return {Kind::error, true, keep_text(std::move(text))}; }

    [[nodiscard]] bool is_continue() const { return kind == Kind::continue_; }
    // The error's text; empty for any other outcome. An error is handled (passed
    // up, caught or reported) long before as many newer errors have taken its slot.
    [[nodiscard]] std::string& message() const;

private:
    static std::uint32_t keep_text(std::string text);
};

class PsInterpreter;
struct Type1Glyphs;
class SystemFont;
using PsOperatorRoutine = OperatorOutcome (*)(PsInterpreter&);

struct PsOperator {
    std::string_view name;
    PsOperatorRoutine routine;
};

// The operator table: every entry is defined in systemdict under its name.
std::span<const PsOperator> operator_table();

// Integer dictionary keys are names of this mark and their digits.
inline constexpr std::string_view kIntegerKeyMark = "\x02";

// Limits of one run.
struct PsRunLimits {
    std::chrono::milliseconds time_limit{120'000};
    std::uint64_t max_steps = 1'000'000'000;
    std::size_t memory_budget = std::size_t{512} << 20; // bytes of values held by the run
    const std::atomic<bool>* cancel = nullptr;         // set from another thread to stop the run
};

// The limits' texts.
inline constexpr std::string_view kTooLong = "the drawing takes too long to compute";
inline constexpr std::string_view kTooMuchMemory = "the drawing uses too much memory";
inline constexpr std::string_view kTooLarge = "the drawing is too large";
inline constexpr std::string_view kNestsTooDeeply = "procedures nest too deeply";
inline constexpr std::string_view kOverBudget = "the drawing needs more memory than Kestraline allows";
inline constexpr std::string_view kCancelled = "the reading was cancelled";
inline constexpr std::string_view kStoppedUnexpectedly = "the drawing stopped unexpectedly";

// What a name found nowhere is called in a refusal: the name, or, when its
// bytes are not text, binary data read as program (data an operator did not
// take, or a file damaged in transfer).
std::string unknown_name_message(std::string_view name);

inline constexpr std::size_t kMaxOperands = 1'000'000;
inline constexpr std::size_t kMaxDictionaries = 10'000;
inline constexpr std::size_t kMaxGraphicsStates = 20'000;
inline constexpr std::size_t kMaxPathElements = 5'000'000;
inline constexpr std::size_t kMaxPageBytes = 419'430'400;
inline constexpr int kMaxNameNesting = 400;
// One more level of nested running (a procedure, a string or file run as
// program, a pattern's cells) for as long as it lives.
struct NestingLevel {
    int& depth;
    explicit NestingLevel(int& d) : depth(d) { ++depth; }
    ~NestingLevel() { --depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};
inline constexpr std::int64_t kMaxLoopRuns = 10'000'000;
// Writes this few steps apart are one message; a run that fails this soon after
// one names it, as a program that stops itself explains why first.
inline constexpr std::uint64_t kPrintBurstSteps = 64;
// The words a refusal puts before such a message.
inline constexpr std::string_view kStoppedWithMessage = "the file stopped with its own message: ";
// How a glyph procedure run only for its width ends once it has set the width.
inline constexpr std::string_view kGlyphMeasured = "the glyph's width is known";

// State of the procedure-set painting emulation.
struct PsProcSetPaint {
    bool pending_clip = false;
    bool even_odd = false;
    bool in_compound_path = false;
    std::optional<std::pair<bool, bool>> recorded_paint; // fill, stroke
};

// A tiling pattern made by makepattern: its cell is painted by its procedure, once
// for every step of the grid that a fill in the pattern colour reaches.
struct PsTilingPattern {
    PsValue dictionary;
    PsValue paint_procedure;
    std::array<double, 4> box{}; // the cell, in pattern space
    double x_step = 0, y_step = 0;
    std::array<double, 6> matrix{}; // pattern space to device space
    PsColour colour;                // the colour current at makepattern, which the procedure starts with
    bool uncoloured = false;        // PaintType 2: painted in the colour given with the pattern
};

// Pattern handles from this value up name tiling patterns (minus it); those below
// are the page's shading patterns.
inline constexpr Handle kTilingPatternBase = Handle{1} << 30;

class PsInterpreter {
public:
    explicit PsInterpreter(std::string_view program, PsRunLimits limits = {});

    // Runs the program from the reading position to its end under the top-level
    // rules: an error fails the run with its text, exit or stop reaching the top
    // fail it with "the drawing stopped unexpectedly", page done ends it early.
    Result<void> run();

    // --- execution ---
    OperatorOutcome execute_value(PsValue value);
    OperatorOutcome run_procedure(PsValue procedure);
    // Scans an executable string and runs what it holds, as the top level runs the file.
    OperatorOutcome run_string(PsValue text);
    // Reads the object that starts at `at` in `text` as the program's own objects
    // are read (for `token`); false at the end of the text.
    Result<bool> scan_object(std::string_view text, std::size_t& at, PsScanned& out)
    {
        return scanner_.next(text, at, out);
    }
    // Runs what an executable file holds as its program text: while it runs,
    // `currentfile` and the data readers read it.
    OperatorOutcome run_file(PsValue file);
    OperatorOutcome check_eps_limits(PsValue name);
    std::optional<PsValue> lookup_name(NameId key);
    // Called by the loop operators once per run of their body: looks at the time
    // and cancel flags every run and at the clock now and then, so loops that run
    // no names still end in time.
    OperatorOutcome loop_tick();
    // Fails when pushes have taken the operand stack past its limit.
    OperatorOutcome check_operand_limit()
    {
        if (operands.size() > kMaxOperands) [[unlikely]]
            return OperatorOutcome::limit_error(std::string(kTooMuchMemory));
        return OperatorOutcome::ok();
    }

    // --- popping services ---
    // The common cases are inline: every operator pops its operands through them.
    Result<PsValue> pop_operand()
    {
        if (operands.empty()) [[unlikely]]
            return fail("stack underflow");
        const PsValue v = operands.back();
        operands.pop_back();
        return v;
    }
    Result<std::int64_t> pop_integer()
    {
        if (!operands.empty() && operands.back().kind == PsKind::integer) [[likely]] {
            const std::int64_t v = operands.back().integer;
            operands.pop_back();
            return v;
        }
        return pop_integer_slowly();
    }
    Result<double> pop_number()
    {
        if (!operands.empty() && operands.back().is_number()) [[likely]] {
            const double v = operands.back().as_double();
            operands.pop_back();
            return v;
        }
        return pop_number_slowly();
    }
    Result<bool> pop_boolean();
    Result<Handle> pop_dictionary();
    Result<PsValue> pop_procedure();
    Result<std::vector<double>> pop_numbers(std::size_t n);
    // As pop_numbers, for a count known where it is called: no allocation.
    template <std::size_t N>
    Result<std::array<double, N>> pop_numbers()
    {
        std::array<double, N> out;
        for (std::size_t i = N; i-- > 0;)
            out[i] = TRY(pop_number());
        return out;
    }
    Result<std::array<double, 6>> pop_matrix();
    Result<std::array<double, 6>> matrix_from_array(std::span<const PsValue> values);
    Result<std::vector<double>> pop_number_array();
    Result<Handle> pop_font();
    Result<std::vector<PsValue>> collect_to_mark();

    // --- values ---
    std::optional<std::string> dictionary_key_text(const PsValue& value);
    std::optional<NameId> dictionary_key(const PsValue& value);
    // A key as messages show it: an integer key by its digits.
    std::string key_text(NameId key) const
    {
        const std::string_view text = arena.name_text(key);
        return std::string(text.starts_with(kIntegerKeyMark) ? text.substr(kIntegerKeyMark.size()) : text);
    }
    bool values_equal(const PsValue& a, const PsValue& b) const;
    // For gt, ge, lt, le: pops b then a and compares them (-1, 0 or 1).
    Result<int> compare_values();
    // Fails only when the copy would take the run past its memory budget.
    Result<PsValue> deep_copy_value(const PsValue& value, int level = 0);
    PsValue new_string_value(std::string bytes);
    PsValue new_name_value(std::string_view text, bool executable);
    Handle font_from_dictionary(Handle dictionary, std::string_view fallback_name);

    // --- graphics-state stack, used by gsave and save ---
    void save_graphics_state();
    void restore_graphics_state(); // does nothing on an empty stack

    void push(PsValue v) { operands.push_back(v); }
    OperatorOutcome push_checked(PsValue v)
    {
        push(v);
        return check_operand_limit();
    }
    Handle current_dictionary() const { return dictionary_stack.back(); }
    Handle systemdict() const { return dictionary_stack[0]; }
    Handle userdict() const { return dictionary_stack[1]; }

    PsArena arena;
    std::vector<PsValue> operands;
    std::vector<Handle> dictionary_stack;
    PsGraphicsState graphics;
    std::vector<PsGraphicsState> graphics_stack;
    std::vector<std::int64_t> save_list;
    std::map<std::pair<std::string, std::string>, PsValue> resources;
    std::map<std::string, Handle, std::less<>> font_directory; // font handles
    std::optional<Handle> text_encoding; // the Encoding of fonts made by findfont, made when first asked for
    std::set<std::string> embedded_fonts;
    // Text: which installed font stood in for each font name, and the characters
    // that no installed font could draw.
    std::map<std::string, std::string, std::less<>> font_replacements;
    std::uint64_t missing_glyphs = 0;
    // The glyph programs of embedded Type 1 fonts, by the handle of the font's CharStrings.
    std::map<Handle, std::shared_ptr<const Type1Glyphs>> type1_glyphs;
    // The TrueType programs of Type 42 fonts, read once, by the handle of the font's
    // sfnts array (null when it can't be read).
    std::map<Handle, std::shared_ptr<const SystemFont>> truetype_fonts;
    // While a glyph procedure runs: how deeply glyphs nest, the width it set, and
    // whether the text is only measured (the procedure then ends at its width).
    struct {
        int depth = 0;
        std::optional<std::array<double, 2>> width;
        bool measuring = false;
        bool in_charpath = false; // the text is shown for charpath (not a composite font gathering its glyphs)
        std::vector<PsPathElement>* charpath = nullptr; // what a glyph procedure fills or strokes joins this path
    } glyph_run;
    PsProcSetPaint proc_set_paint;
    PsArcAngles arc_angles;
    enum class SystemDictionary : std::uint8_t { status, error, error_state };
    std::array<std::optional<Handle>, 3> system_dictionaries; // made on first use
    std::vector<PsGraphicsState> gstate_objects; // the copies that `gstate` objects stand for
    std::string page_content;
    // Where a painting's path is written before it joins the page: kept between
    // paintings so that each one does not allocate its own.
    std::string paint_scratch;
    PsPage page;
    std::uint64_t paintings = 0;
    std::uint64_t clip_sequence = 0;
    std::array<double, 4> page_rect{0, 0, 0, 0};

    std::string_view program;
    std::size_t position = 0;
    // Where the last token scanned from the program text ended: the white space
    // right after it ends the token and is not data.
    std::size_t token_end = std::string_view::npos;

    // What the program wrote to its standard output in its last burst of writing,
    // and the step of the last write (see kPrintBurstSteps).
    std::string printed;
    std::uint64_t printed_at = 0;

    std::uint64_t steps = 0;
    int name_depth = 0;
    bool page_ended = false; // the run ended at the end of the page (showpage), not of the text

private:
    Result<std::int64_t> pop_integer_slowly();
    Result<double> pop_number_slowly();
    OperatorOutcome check_limits_now();
    // The failure of the first size limit passed, in the order they are named.
    OperatorOutcome size_limit_failure() const;
    // The failure of a name that nothing defines; kept apart from the common road.
    [[gnu::cold, gnu::noinline]] OperatorOutcome unknown_name(NameId name) const;
    // The failure's text, or the program's own words when it wrote why just before.
    std::string explained(OperatorOutcome failure) const;
    // True when the run's time flag or its cancel flag is up: two atomic loads,
    // cheap enough for every step.
    bool flagged() const
    {
        return (out_of_time_ && out_of_time_->load(std::memory_order_relaxed)) ||
               (limits_.cancel && limits_.cancel->load(std::memory_order_relaxed));
    }
    OperatorOutcome run_value_found(PsValue found);
    // check_eps_limits, in line where names are run most: from the text and from procedures.
    OperatorOutcome run_name(PsValue name);
    // Scans objects from `text` at `at` and runs them until the text ends. Given a
    // flag, runs as the top level and raises the flag when the text itself is bad.
    OperatorOutcome run_scanned(std::string_view text, std::size_t& at, bool* scan_failed = nullptr);

    PsRunLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    // Raised by the run's watchdog at the deadline; only set while run() runs.
    const std::atomic<bool>* out_of_time_ = nullptr;
    std::uint64_t loop_ticks_ = 0;
    std::size_t graphics_bytes_ = 0; // held by the saved graphics states
    PsScanner scanner_;
    const PsOperator* operators_ = nullptr; // operator_table(), looked up once

public:
    // Last, so that the members the scan loop touches keep their places.
    std::vector<PsTilingPattern> tiling_patterns;
    // While an uncoloured pattern's cell is painted: the colour given with the
    // pattern, in which everything the cell's procedure paints is painted.
    std::optional<PsColour> cell_colour;
    // The stand-in fonts that findfont made, by the handle of their CharStrings:
    // the name whose installed face draws them, which a copy under another name keeps.
    std::map<Handle, std::string> stand_in_faces;
    // Small data blocks by their filters and bytes, with what the filters made of
    // them and whether that is JPEG data (see load_file).
    std::unordered_map<std::string, std::pair<std::string, bool>> decoded_blocks;
    // The stand-ins by the name asked for: findfont gives the same font each time.
    std::map<std::string, Handle, std::less<>> stand_in_fonts;
};

// PS_TRY(expr): inside an operator routine, yields the value of a Result or
// returns its error as the routine's error outcome.
#define PS_TRY(expr)                                                                   \
    ({                                                                                 \
        auto&& ps_try_result_ = (expr);                                                \
        if (!ps_try_result_.has_value())                                               \
            return ::tracer::postscript::OperatorOutcome::error(                       \
                ::std::move(ps_try_result_).error().message);                          \
        ::tracer::detail::take_value(::std::move(ps_try_result_));                     \
    })

// PS_RUN(outcome): inside an operator routine, returns any outcome but continue.
#define PS_RUN(expr)                                                                   \
    do {                                                                               \
        auto ps_run_outcome_ = (expr);                                                 \
        if (!ps_run_outcome_.is_continue())                                            \
            return ps_run_outcome_;                                                    \
    } while (false)

} // namespace tracer::postscript
