// The fuzzer's generated programs must mostly run to their end, in the manner of
// every producer, or the deeper paths of the operators see little of them.
#include "tracer/postscript/interpreter.h"

#include "../../fuzz/postscript/program_generator.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using namespace tracer::postscript;

std::set<std::string, std::less<>> core_operators()
{
    std::set<std::string, std::less<>> names;
    for (const PsOperator& o : operator_table())
        names.insert(std::string(o.name));
    return names;
}

TEST(GeneratedPrograms, MostRunToTheirEndInEveryProducersManner)
{
    std::mt19937_64 rng(20261229);
    kl_fuzz::ps::ProgramGenerator generate(rng, core_operators());
    PsRunLimits limits;
    limits.time_limit = std::chrono::seconds(5);
    std::map<int, std::pair<int, int>> by_producer; // ran to the end, of
    std::string first_failure;
    for (int i = 0; i < 350; ++i) {
        const auto producer = kl_fuzz::ps::Producer(i % kl_fuzz::ps::kProducers);
        const std::string program = generate.program(producer, 10 + i % 50);
        PsInterpreter ps(program, limits);
        const auto result = ps.run();
        auto& [ran, of] = by_producer[int(producer)];
        ++of;
        if (result)
            ++ran;
        else if (first_failure.empty())
            first_failure = result.error().message + "\n" + program;
    }
    int ran_all = 0, of_all = 0;
    for (const auto& [producer, counts] : by_producer) {
        SCOPED_TRACE(std::string(kl_fuzz::ps::producer_name(kl_fuzz::ps::Producer(producer))));
        // A few statements in a hundred are wrong on purpose, so some do end early.
        EXPECT_GE(counts.first * 10, counts.second * 6) << counts.first << " of " << counts.second;
        ran_all += counts.first;
        of_all += counts.second;
    }
    EXPECT_GE(ran_all * 4, of_all * 3) << ran_all << " of " << of_all << "; the first to fail:\n" << first_failure;
    // And they name most of the operators a page is drawn with.
    for (const char* name : {"moveto", "lineto", "curveto", "arc", "stroke", "fill", "show", "gsave", "grestore",
                             "def", "if", "ifelse", "for", "repeat", "loop", "exit", "stopped", "save", "restore",
                             "setrgbcolor", "setcmykcolor", "setcolorspace", "rectfill", "charpath"})
        EXPECT_TRUE(generate.named().count(name)) << name;
}

} // namespace
