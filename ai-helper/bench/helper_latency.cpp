// Latency of the helper on the stand-in models: start-up to the ready line, and
// encode and decode both in process and as requests over the pipes (which adds the
// file read, the JSON line and the base64 logits). Built by CI, run by hand:
//   build/ai-helper/bench_helper_latency
#include "decode.h"
#include "encode.h"
#include "helper.h"
#include "selftest.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tessaval;

// The timed span is more than the wait for the ready line: creating the process object, sending
// quit and waiting for the exit all fall inside the loop.
void StartUpToReady(benchmark::State& state)
{
    const auto args = testing::helper_args("good");
    for (auto _ : state) {
        testing::HelperProcess p(args);
        auto ready = p.read_line();
        // The match on the line's end relies on "stage" being the last key written. A failed start
        // ends in another stage, such as "load", and does not pass.
        if (!ready || !ready->ends_with("\"stage\":\"ready\"}"))
            state.SkipWithError("no ready line");
        p.send_line(R"({"cmd":"quit"})");
        p.wait();
    }
}
BENCHMARK(StartUpToReady)->Unit(benchmark::kMillisecond);

void EncodeInProcess(benchmark::State& state)
{
    // The lambda is called on the spot, so load_variant gets finished options; range(0) is the
    // thread count, 1 or 4.
    auto sessions = testing::load_variant("good", [&] {
        HelperOptions o;
        o.threads = static_cast<std::uint64_t>(state.range(0));
        return o;
    }());
    const auto picture = selftest_picture();
    for (auto _ : state)
        if (!helper_encode(sessions, picture))
            state.SkipWithError("encode failed");
}
BENCHMARK(EncodeInProcess)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void DecodeInProcess(benchmark::State& state)
{
    auto sessions = testing::load_variant("good");
    // A decode needs the features an encode leaves in the sessions; without them helper_decode
    // fails with "no image encoded". Done before the loop, its cost is not timed.
    if (!helper_encode(sessions, selftest_picture()))
        state.SkipWithError("encode failed");
    const Point click{512.0f, 512.0f, 1};
    for (auto _ : state) {
        auto r = helper_decode(sessions, std::span(&click, 1));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(DecodeInProcess)->Unit(benchmark::kMillisecond);

// A decode request to its answer text, without the pipes.
void DecodeAnswerLine(benchmark::State& state)
{
    auto sessions = testing::load_variant("good");
    if (!helper_encode(sessions, selftest_picture()))
        state.SkipWithError("encode failed");
    for (auto _ : state) {
        bool quit = false;
        // Beyond the decode itself this times the JSON parse and the base64 text of the mask
        // logits.
        auto line = answer_request(sessions, R"({"cmd":"decode","points":[[512,512,1]]})", quit);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(DecodeAnswerLine)->Unit(benchmark::kMillisecond);

void RequestsOverPipes(benchmark::State& state)
{
    testing::ScratchDir scratch;
    const auto picture = scratch.write("disk.rgb", selftest_picture());
    testing::HelperProcess p(testing::helper_args("good"));
    // The ready line has to be taken off the pipe first, or each later read would get the answer
    // to the request before it.
    p.read_line();
    const bool encode = state.range(0) == 0;
    const std::string encode_line = R"({"cmd":"encode","rgb":")" + picture.string() + "\"}";
    // One untimed encode gives the decode run its features; for the encode run it serves as a
    // warm-up.
    p.send_line(encode_line);
    p.read_line();
    for (auto _ : state) {
        p.send_line(encode ? encode_line : R"({"cmd":"decode","points":[[512,512,1]]})");
        auto answer = p.read_line();
        if (!answer || answer->find("\"ok\":true") == std::string::npos)
            state.SkipWithError("request failed");
    }
    p.send_line(R"({"cmd":"quit"})");
    p.wait();
    state.SetLabel(encode ? "encode" : "decode");
}
BENCHMARK(RequestsOverPipes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
