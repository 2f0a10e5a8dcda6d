// The run's limits: steps and time, stack depths, nesting, the memory budget and
// cancelling. Limit errors end the run even inside `stopped`.
#include "ps_test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace tracer::postscript;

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

struct LimitCase {
    const char* name;
    std::string program;
    std::string_view error;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndTheRunWithTheirMessage)
{
    // Only the time cases get the short clock: on a loaded machine the others
    // could otherwise run out of time before they reach their own limit.
    PsRunLimits limits = short_run();
    if (GetParam().error != kTooLong)
        limits.time_limit = std::chrono::seconds(60);
    const auto r = ps_test::run(GetParam().program, limits);
    EXPECT_EQ(r.error, GetParam().error);
}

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
    {"operand_stack_limit_not_caught", "{ { 1 } loop } stopped", kTooMuchMemory},
    {"dictionary_stack", "{ 0 dict begin } loop", kTooMuchMemory},
    {"memory_budget", "{ 1000000 string pop } loop", kOverBudget},
    {"memory_budget_deep_copy", "/a [] def 40 { [a a] /a exch def } repeat a clonedict", kOverBudget},
    {"memory_budget_clip_copies", "0 0 moveto 1 1 200000 { dup lineto } for { clip } loop", kOverBudget},
    {"memory_budget_not_caught", "{ { 1000000 array pop } loop } stopped", kOverBudget},
};
INSTANTIATE_TEST_SUITE_P(All, Limits, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LimitsSteps, StepLimitStopsARunThatWouldOtherwiseFinish)
{
    PsRunLimits limits;
    limits.max_steps = 100'000;
    EXPECT_EQ(ps_test::run("0 1 200000 { pop } for", limits).error, kTooLong);
    EXPECT_EQ(ps_test::run("0 1 50000 { pop } for", limits).error, "");
}

TEST(LimitsSize, PathOfMoreThanFiveMillionElementsIsTooLarge)
{
    const auto r = ps_test::run("0 0 moveto { 1 1 lineto } loop");
    EXPECT_EQ(r.error, kTooLarge);
    EXPECT_EQ(r.ps->graphics.path.size(), kMaxPathElements + 1);
}

TEST(LimitsCancel, CancelFlagEndsTheRun)
{
    std::atomic<bool> cancel{true};
    PsRunLimits limits;
    limits.cancel = &cancel;
    EXPECT_EQ(ps_test::run("{ 1 pop } loop", limits).error, kCancelled);
}

TEST(LimitsNesting, FourHundredNestedNamesAreAllowed)
{
    // Each level is a name that runs the next one: 400 deep is the last depth allowed.
    std::string program;
    for (int i = 1; i < 400; ++i)
        program += "/n" + std::to_string(i) + " { n" + std::to_string(i + 1) + " } def ";
    program += "/n400 { 1 } def ";
    EXPECT_EQ(ps_test::run(program + "n1").error, "");
    EXPECT_EQ(ps_test::run(program + "/n0 { n1 } def n0").error, kNestsTooDeeply);
}

} // namespace
