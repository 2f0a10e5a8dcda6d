// The run's limits: steps and time, stack depths, nesting, the memory budget and
// cancelling. Limit errors end the run even inside `stopped`.
#include "ps_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace tracer::postscript;

// Tight limits that let the failing programs end quickly: 150 ms of run time and 64 MiB of memory.
// The other limits keep their defaults.
PsRunLimits short_run()
{
    PsRunLimits limits;
    limits.time_limit = std::chrono::milliseconds(150);
    limits.memory_budget = std::size_t{64} << 20;
    return limits;
}

std::string repeated(std::string_view text, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += text;
    return s;
}

// The expected error is a view, so it must refer to text that outlives the table, as the
// interpreter's message constants do.
struct LimitCase {
    const char* name;
    std::string program;
    std::string_view error;
};

// googletest prints a parameter when a test fails; without this it would dump programs of up to
// two million characters. It has to stay in the namespace of LimitCase to be found.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndTheRunWithTheirMessage)
{
    // Only the time cases get the short clock: on a loaded machine the others
    // could otherwise run out of time before they reach their own limit.
    PsRunLimits limits = short_run();
    // The expected message decides the clock, so a new case that expects kTooLong gets the 150 ms
    // without further marking.
    if (GetParam().error != kTooLong)
        limits.time_limit = std::chrono::seconds(60);
    const auto r = ps_test::run(GetParam().program, limits);
    EXPECT_EQ(r.error, GetParam().error);
}

// Several cases sit just past a limit: 401 braces, or 1,000,001 operands. Popped strings and
// arrays still count towards the budget, so with 64 MiB about 68 strings of 1,000,000 bytes are
// enough. The deep copy case builds 40 arrays that each hold the previous one twice; copying them
// out in full would need about 2^40 innermost arrays, so the budget has to stop the copy while it
// is under way.
const LimitCase kLimitCases[] = {
    {"million_nested_braces", repeated("{", 1'000'000), kNestsTooDeeply},
    {"braces_just_too_deep", std::string(401, '{') + std::string(401, '}'), kNestsTooDeeply},
    {"recursion", "/a { a } def a", kNestsTooDeeply},
    {"recursion_inside_stopped", "{ /a { a } def a } stopped", kNestsTooDeeply},
    {"name_alias_cycle", "/a /a cvx def a", kNestsTooDeeply},
    {"caught_loop_errors_run_out_of_time", "{ { { 1 pop } loop } stopped pop } loop", kTooLong},
    {"nested_repeats_without_names", "1000000 { 1000000 { } repeat } repeat", kTooLong},
    {"nested_forall_without_names", "/a 1000 array def a { pop a { pop a { pop } forall } forall } forall",
     kTooLong},
    {"operand_stack_from_a_procedure", "{ 1 } loop", kTooMuchMemory},
    {"operand_stack_from_names", "{ 1 dup } loop", kTooMuchMemory},
    {"operand_stack_from_marks", repeated("[ ", 1'000'001) + "count", kTooMuchMemory},
    {"operand_stack_from_numbers", repeated("1 ", 1'000'001), kTooMuchMemory},
    {"operand_stack_from_numbers_in_a_string", "(" + repeated("1 ", 1'000'001) + ") cvx exec", kTooMuchMemory},
    {"operand_stack_limit_not_caught", "{ { 1 } loop } stopped", kTooMuchMemory},
    {"dictionary_stack", "{ 0 dict begin } loop", kTooMuchMemory},
    {"memory_budget", "{ 1000000 string pop } loop", kOverBudget},
    {"memory_budget_deep_copy", "/a [] def 40 { [a a] /a exch def } repeat a clonedict", kOverBudget},
    {"memory_budget_clip_copies", "0 0 moveto 1 1 200000 { dup lineto } for { clip } loop", kOverBudget},
    {"memory_budget_not_caught", "{ { 1000000 array pop } loop } stopped", kOverBudget},
};
// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, Limits, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OvershootCase {
    const char* name;
    std::string program;
};

void PrintTo(const OvershootCase& c, std::ostream* os) { *os << c.name; }

// Kept apart from Limits because these tests measure real time and accept either of two errors.
class TimeLimit : public ::testing::TestWithParam<OvershootCase> {};

TEST_P(TimeLimit, StopsAProgramWhoseStepsGrowSlow)
{
    // Programs whose steps grow slow as the path grows: a limit looked at only
    // after a count of steps comes minutes late, or never.
    PsRunLimits limits;
    limits.time_limit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const auto r = ps_test::run(GetParam().program, limits);
    const auto took = std::chrono::steady_clock::now() - start;
    // A fast machine may reach the path's size limit before the 300 ms are over, so both endings
    // count.
    EXPECT_TRUE(r.error == kTooLong || r.error == kTooLarge) << r.error;
    // The 20 seconds of slack absorb a loaded machine and one slow step; the check is meant to
    // catch runs that go on for minutes.
    EXPECT_LT(took, limits.time_limit + std::chrono::seconds(20));
}

// In the last case the path has 300,001 elements before the loop starts, so a gsave there can cost
// far more than an ordinary step.
const OvershootCase kOvershootCases[] = {
    {"relative_lines", "0 0 moveto { 1 1 rlineto } loop"},
    {"relative_lines_after_closes", "0 0 moveto { 1 1 rlineto closepath } loop"},
    {"relative_moves_and_curves", "0 0 moveto { 1 0 rmoveto 1 1 2 2 3 3 rcurveto } loop"},
    {"copies_of_a_long_path", "0 0 moveto 1 1 300000 { dup lineto } for { gsave grestore } loop"},
};
INSTANTIATE_TEST_SUITE_P(All, TimeLimit, ::testing::ValuesIn(kOvershootCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LimitsSteps, StepLimitStopsARunThatWouldOtherwiseFinish)
{
    PsRunLimits limits;
    limits.max_steps = 100'000;
    // The loop makes 200,001 passes, more than the 100,000 steps allowed even at one step a pass.
    // The 50,001 passes of the next line must fit, and they would not if a pass cost two steps
    // (100,002).
    EXPECT_EQ(ps_test::run("0 1 200000 { pop } for", limits).error, kTooLong);
    EXPECT_EQ(ps_test::run("0 1 50000 { pop } for", limits).error, "");
}

TEST(LimitsSize, PathOfMoreThanFiveMillionElementsIsTooLarge)
{
    const auto r = ps_test::run("0 0 moveto { 1 1 lineto } loop");
    EXPECT_EQ(r.error, kTooLarge);
    // The path ends one element over the limit, so the element that crosses it is still stored
    // when the run stops.
    EXPECT_EQ(r.ps->graphics.path.size(), kMaxPathElements + 1);
}

TEST(LimitsCancel, CancelFlagEndsTheRun)
{
    // The limits hold only a pointer to the flag, so the flag must outlive the runs that use it.
    // Here it is set before the run starts, which must end the run too.
    std::atomic<bool> cancel{true};
    PsRunLimits limits;
    limits.cancel = &cancel;
    EXPECT_EQ(ps_test::run("{ 1 pop } loop", limits).error, kCancelled);

    // Set from another thread while a run is busy.
    cancel = false;
    // Declared after the flag it writes to, so its destructor joins the thread before the flag
    // goes away. The flag has to be cleared first, or the second run would end at once and show
    // nothing about a change made during a run.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    EXPECT_EQ(ps_test::run("0 0 moveto 1 1 300000 { dup lineto } for { gsave grestore } loop", limits).error,
              kCancelled);
}

TEST(LimitsPath, CurrentPointAfterEveryKindOfElement)
{
    // The point kept with the path matches the one a walk of the path gives.
    struct Case {
        const char* program;
        double x, y;
    };
    // A close returns the point to the start of its subpath, and the newest moveto sets that
    // start: after 10 20 moveto 30 40 moveto closepath, the 2 0 rlineto ends at 32 40. The gsave
    // case checks that the kept point is restored together with the path.
    const Case cases[] = {
        {"10 20 moveto currentpoint", 10, 20},
        {"10 20 moveto 5 5 rlineto currentpoint", 15, 25},
        {"10 20 moveto 5 5 rlineto closepath currentpoint", 10, 20},
        {"10 20 moveto 5 5 rlineto closepath 1 1 rlineto closepath currentpoint", 10, 20},
        {"10 20 moveto 30 40 moveto closepath 2 0 rlineto currentpoint", 32, 40},
        {"0 0 moveto 1 1 2 2 3 4 rcurveto currentpoint", 3, 4},
        {"0 0 moveto gsave 9 9 rlineto grestore currentpoint", 0, 0},
        {"0 0 moveto 100 100 lineto newpath 7 8 moveto currentpoint", 7, 8},
    };
    for (const Case& c : cases) {
        const auto r = ps_test::run(c.program);
        ASSERT_EQ(r.error, "") << c.program;
        // Must stop the test here, since size() - 2 would wrap round on a shorter stack.
        ASSERT_GE(r.ps->operands.size(), 2u) << c.program;
        EXPECT_EQ(r.ps->operands[r.ps->operands.size() - 2].as_double(), c.x) << c.program;
        EXPECT_EQ(r.ps->operands.back().as_double(), c.y) << c.program;
    }
    // newpath has to drop the kept point along with the elements; otherwise the rlineto would
    // start from the old one.
    EXPECT_NE(ps_test::run("0 0 moveto closepath newpath 1 1 rlineto").error, "");
}

TEST(LimitsNesting, FourHundredNestedNamesAreAllowed)
{
    // Each level is a name that runs the next one: 400 deep is the last depth allowed.
    std::string program;
    // Writes /n1 { n2 } def up to /n399 { n400 } def. The last name, n400, only pushes a number,
    // so starting at n1 gives 400 levels and starting at n0 gives 401.
    for (int i = 1; i < 400; ++i)
        program += "/n" + std::to_string(i) + " { n" + std::to_string(i + 1) + " } def ";
    program += "/n400 { 1 } def ";
    EXPECT_EQ(ps_test::run(program + "n1").error, "");
    EXPECT_EQ(ps_test::run(program + "/n0 { n1 } def n0").error, kNestsTooDeeply);
}

} // namespace
