/*
 * Tests the helper client against real child processes, with short shell scripts playing the
 * helper. The layers are covered from the bottom up: start_ai_helper launches the program and
 * delivers its JSON lines, run_helper_session also waits for the ready message, and HelperClient
 * pairs answers with requests and restarts a lost helper. Standard error travels separately from
 * the messages, so checks on it often poll. Upper time limits are wide and only show that a helper
 * was ended instead of waited out.
 */
#include "aipkg/client.h"

#include "fake_helper.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace aipkg;
using namespace aipkg::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The space in the runtime folder would expose arguments that get split at blanks.
const HelperFolders kFolders{"/opt/runtime dir", "/opt/model"};

// A file that cannot be opened reads as an empty string, so a missing record fails the comparison
// instead of throwing.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for the value of `probe` to become true, for at most a few seconds.
template <typename Probe>
bool eventually(Probe probe)
{
    // 400 rounds of 10 ms allow about 4 s of sleep. The probe after the loop catches a value that
    // turned true during the last one.
    for (int i = 0; i < 400; ++i) {
        if (probe())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return probe();
}

// Uses the steady clock, so a change of the system time cannot distort the limits.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Echoes each request back inside {"echo": ...}.
const std::string kEchoLoop = R"(while IFS= read -r line; do printf '{"echo":%s}\n' "$line"; done)";

} // namespace

// The variable wins only when it names an existing file. Otherwise tessaval-ai in the program
// folder is tried, and with neither the result is empty.
TEST(HelperProgramPath, VariableThenProgramFolder)
{
    FakeHelper beside_dir("exit 0");
    const fs::path folder = beside_dir.folder();
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // lookup.
    std::ofstream(folder / "tessaval-ai") << "x";
    const fs::path other = folder / "elsewhere";
    std::ofstream(other) << "x";
    ::unsetenv("TESSAVAL_AI_SIDECAR");

    struct Case {
        std::optional<std::string> variable;
        std::optional<fs::path> program_dir;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {other.string(), folder, other},
        {folder.string(), folder, folder / "tessaval-ai"},              // a folder falls through
        {(folder / "missing").string(), folder, folder / "tessaval-ai"}, // so does a missing file
        {std::nullopt, folder, folder / "tessaval-ai"},
        {(folder / "missing").string(), folder / "elsewhere-dir", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets its own fixed environment, so no variable carries over from the case
        // before.
        platform::FixedEnvironment env;
        if (c.variable)
            env.set("TESSAVAL_AI_SIDECAR", *c.variable);
        EXPECT_EQ(helper_program_path(env, c.program_dir), c.expected) << c.variable.value_or("(unset)");
    }
}

TEST(StartHelper, MissingProgramFailsWithTheReinstallText)
{
    ::unsetenv("TESSAVAL_AI_SIDECAR");
    const auto started = start_ai_helper(kFolders, "cpu", false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              "the AI helper (tessaval-ai.exe) is missing next to Kestraline; reinstall Kestraline");
}

TEST(StartHelper, ProgramThatCannotRunGivesTheSystemText)
{
    FakeHelper helper("exit 0");
    // The file still exists but loses its execute bit, so the lookup succeeds and the launch
    // itself fails.
    fs::permissions(helper.program(), fs::perms::owner_read | fs::perms::owner_write);
    const auto started = start_ai_helper(kFolders, "cpu", false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "the AI sidecar could not be started (Permission denied)");
}

TEST(StartHelper, ArgumentsInOrderAndSelfTestFlagLast)
{
    // Prints the arguments as a line that is not JSON, then an empty object. Receiving the object
    // first shows that such a line is skipped without ending the stream.
    FakeHelper helper(R"(for a in "$@"; do printf '%s|' "$a"; done; echo)" "\n" + say("{}"));
    for (const bool self_test : {false, true}) {
        auto started = start_ai_helper(kFolders, "dml:1", self_test);
        ASSERT_TRUE(started) << started.error().message;
        // The first line is not JSON and is dropped; "{}" follows.
        auto message = started->messages.recv_for(10s);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message.value, Json::object());
        terminate_helper(*started);
    }
    // The format has seven slots, and printf fills a missing argument with an empty string. The
    // count on standard error therefore tells an absent flag (6) from an empty one (7).
    FakeHelper args_out(R"(printf '["%s","%s","%s","%s","%s","%s","%s"]\n' "$@"; echo "$#" >&2)");
    for (const bool self_test : {false, true}) {
        auto started = start_ai_helper(kFolders, "dml:1", self_test);
        ASSERT_TRUE(started);
        auto message = started->messages.recv_for(10s);
        ASSERT_TRUE(message.has_value());
        const Json expected = {"--runtime", "/opt/runtime dir", "--model", "/opt/model", "--device", "dml:1",
                               self_test ? "--selftest" : ""};
        EXPECT_EQ(*message.value, expected);
        // Standard error is read apart from the messages, so its line may come later than the
        // JSON.
        EXPECT_TRUE(eventually([&] { return !started->stderr_tail->newest().empty(); }));
        EXPECT_EQ(started->stderr_tail->newest(), self_test ? "7" : "6");
        terminate_helper(*started);
    }
}

TEST(RunHelperSession, ReadyMessageGivesTheSession)
{
    FakeHelper helper(say(kReadyLine) + "\n" + kEchoLoop);
    auto session = run_helper_session(kFolders, "dml:0", 300s);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->backend, "CPU (2 threads)");
    // The device is the one asked for, whereas backend and io come from the ready message.
    EXPECT_EQ(session->device, "dml:0");
    EXPECT_EQ(session->io, (Json{{"x", 1}}));

    // The ready message is consumed; the next message answers the first request,
    // which went out compact with its keys in byte order.
    ASSERT_TRUE(write_helper_request(*session, Json{{"rgb", "/tmp/a b.rgb"}, {"cmd", "encode"}}));
    // The echo loop pastes the request into its answer unquoted, so the dump below shows the
    // request as the helper received it.
    const auto answer = session->messages.recv_for(10s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer.value->dump(), R"({"echo":{"cmd":"encode","rgb":"/tmp/a b.rgb"}})");
}

// A boolean ok is all a ready message needs; backend and io may be left out.
TEST(RunHelperSession, BareReadyLeavesBackendEmptyAndIoNull)
{
    FakeHelper helper(say(R"({"ok":true})") + "\n" + kEchoLoop);
    auto session = run_helper_session(kFolders, "cpu", 300s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->backend, "");
    EXPECT_TRUE(session->io.is_null());
}

TEST(RunHelperSession, FailedStarts)
{
    struct Case {
        std::string script;
        std::string expected;
    };
    // A string "true" is no success, and without an error text the message is "unknown error". For
    // the load stage, "bad protobuf" turns into repair advice followed by the original error and
    // the newest line of error output. The short sleep gives that line time to be collected first.
    const Case cases[] = {
        {say(R"({"ok":"true","backend":"CPU"})") + "\nexec sleep 30",
         "unknown error"},
        {say(R"({"ok":false,"stage":"runtime","error":"libonnxruntime.so.1 not found"})") + "\nexit 3",
         "libonnxruntime.so.1 not found"},
        {"echo 'loading' >&2; sleep 0.2\n" + say(R"({"ok":false,"stage":"load","error":"bad protobuf"})") +
             "\nexit 4",
         "the model files are damaged; open Settings and choose Reinstall / repair (bad protobuf) (loading)"},
        {say("[1,2]") + "\nexec sleep 30", "unknown error"},
    };
    for (const auto& c : cases) {
        FakeHelper helper(c.script);
        const auto start = std::chrono::steady_clock::now();
        const auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().message, c.expected);
        // The helper was ended, not waited out.
        EXPECT_LT(seconds_since(start), 10.0);
    }
}

TEST(RunHelperSession, HelperThatEndsOrStaysSilentDidNotStart)
{
    {
        // Ends without any output: reported as soon as the output closes.
        FakeHelper helper("echo 'first' >&2; echo 'segfault while loading' >&2; sleep 0.2; exit 139");
        const auto start = std::chrono::steady_clock::now();
        const auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_FALSE(session);
        // The text names the full limit even though the wait ended early, and only the newest
        // error line is added, so "first" does not appear.
        EXPECT_EQ(session.error().message, "the AI sidecar did not start within 300 s segfault while loading");
        EXPECT_LT(seconds_since(start), 10.0);
    }
    {
        // Silent past the limit: terminated; with no error output the text ends "s ".
        FakeHelper helper("exec sleep 30");
        const auto start = std::chrono::steady_clock::now();
        const auto session = run_helper_session(kFolders, "cpu", 1s);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().message, "the AI sidecar did not start within 1 s ");
        EXPECT_LT(seconds_since(start), 20.0); // not the 30 s it would sleep
    }
}

TEST(HelperMessages, JunkLinesDroppedCarriageReturnsStripped)
{
    FakeHelper helper("printf '\\n'\nprintf 'not json\\n'\nprintf '{\"a\":1} trailing\\n'\nprintf '{\"b\":2}\\r\\n'\n" +
                      say("7") + "\nprintf '{\"last\":true}'");
    auto started = start_ai_helper(kFolders, "cpu", false);
    ASSERT_TRUE(started);
    std::vector<Json> got;
    for (;;) {
        auto m = started->messages.recv_for(10s);
        if (!m.has_value())
            break;
        got.push_back(*m.value);
    }
    // Text after a JSON value spoils the whole line, so {"a":1} is lost. A bare 7 is kept, as any
    // JSON value counts, and the last object arrives although no line feed follows it.
    EXPECT_EQ(got, (std::vector<Json>{Json{{"b", 2}}, Json(7), Json{{"last", true}}}));
}

TEST(HelperMessages, OutputThatIsNotUtf8EndsTheStream)
{
    // The octal 377 is byte FF, which never occurs in UTF-8. The valid object after it must not
    // arrive, and the closing sleep keeps the helper alive for a while, so its exit is not what
    // closes the stream.
    FakeHelper helper(say(R"({"a":1})") + "\nprintf '{\"s\":\"\\377\"}\\n'\n" + say(R"({"b":2})") + "\nsleep 0.5");
    auto started = start_ai_helper(kFolders, "cpu", false);
    ASSERT_TRUE(started);
    auto first = started->messages.recv_for(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first.value, (Json{{"a", 1}}));
    EXPECT_TRUE(started->messages.recv_for(10s).closed());
    terminate_helper(*started);
}

TEST(HelperMessages, ErrorTailKeepsTheNewestFifty)
{
    FakeHelper helper("i=1; while [ $i -le 60 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n" + say(kReadyLine) +
                      "\n" + kEchoLoop);
    auto session = run_helper_session(kFolders, "cpu", 300s);
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually([&] { return session->stderr_tail->newest() == "line 60"; }));
    const auto lines = session->stderr_tail->lines();
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "line 11");
    EXPECT_EQ(lines.back(), "line 60");
}

TEST(WriteHelperRequest, StoppedAndCrashedSessions)
{
    {
        FakeHelper helper(say(kReadyLine) + "\n" + kEchoLoop);
        auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_TRUE(session);
        // A session stopped on purpose gives a different message from one whose helper died, which
        // the second block covers.
        stop_helper(*session);
        const auto written = write_helper_request(*session, Json{{"cmd", "encode"}});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "sidecar closed");
    }
    {
        FakeHelper helper(say(kReadyLine) + "\nexit 1");
        auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->messages.recv_for(10s).closed());
        // The output can close slightly before the process has ended. Waiting for both keeps the
        // expected message from depending on timing.
        ASSERT_TRUE(eventually([&] { return session->process.try_wait(); }));
        const auto written = write_helper_request(*session, Json{{"cmd", "decode"}});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "the AI sidecar stopped unexpectedly");
    }
}

TEST(StopHelper, SendsQuitAndWaitsBriefly)
{
    // Used only for its folder, which outlives the helper that writes the record into it.
    FakeHelper probe("exit 0");
    const fs::path record = probe.folder() / "stdin.txt";
    {
        // The quit request is exactly {"cmd":"quit"} and a line feed.
        FakeHelper helper(say(kReadyLine) + "\ncat > '" + record.string() + "'");
        auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_TRUE(session);
        // cat runs until its input closes, so closing the request pipe after the quit line is what
        // lets this helper finish.
        stop_helper(*session);
        EXPECT_FALSE(session->request_pipe.valid());
        EXPECT_EQ(read_file(record), "{\"cmd\":\"quit\"}\n");
    }
    {
        // Already gone: let go as it is.
        FakeHelper helper(say(kReadyLine) + "\nexit 0");
        auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->messages.recv_for(10s).closed());
        ASSERT_TRUE(eventually([&] { return session->process.try_wait(); }));
        stop_helper(*session);
        EXPECT_FALSE(session->process.started());
        EXPECT_FALSE(session->request_pipe.valid());
    }
    {
        // Ignores its input and stays: given its second, then terminated, not waited out.
        FakeHelper helper(say(kReadyLine) + "\nexec sleep 30");
        auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_TRUE(session);
        // Taken beforehand, because the session lets go of its process when stopped.
        const pid_t pid = session->process.pid();
        const auto start = std::chrono::steady_clock::now();
        stop_helper(*session);
        const double took = seconds_since(start);
        // Slightly under the one second of grace, to leave room for timing differences.
        EXPECT_GT(took, 0.9);
        EXPECT_LT(took, 20.0);
        // Signal 0 only tests whether the process exists. A child that ended but was not waited
        // for would still be found, so a failure here shows that it was collected.
        EXPECT_NE(::kill(pid, 0), 0); // reaped: no such process any more
    }
}

TEST(HelperSession, ReleasingStopsTheHelper)
{
    // exec puts sleep in the shell's own process, so the recorded id belongs to the sleeper itself
    // and no child is left behind.
    FakeHelper helper(say(kReadyLine) + "\nexec sleep 30");
    pid_t pid = -1;
    {
        auto session = run_helper_session(kFolders, "cpu", 300s);
        ASSERT_TRUE(session);
        pid = session->process.pid();
        HelperSession moved = std::move(*session);
        // The move must empty the source, so that only the new owner stops the helper when the
        // block ends.
        EXPECT_FALSE(session->process.started());
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

// Both requests are sent before any answer is read. Each wait then returns the oldest request with
// its answer and lowers the outstanding count.
TEST(HelperClient, AnswersPairedWithTheirRequestsInOrder)
{
    FakeHelper helper(say(kReadyLine) + "\n" + kEchoLoop);
    // The first duration limits the start, the second the wait for an answer.
    HelperClient client(kFolders, "cpu", 300s, 30s);
    const Json encode{{"cmd", "encode"}, {"rgb", "/tmp/x.rgb"}};
    const Json decode{{"cmd", "decode"}, {"points", Json::array({Json::array({512, 512, 1})})}};
    ASSERT_TRUE(client.send(encode));
    ASSERT_TRUE(client.send(decode));
    EXPECT_EQ(client.outstanding(), 2u);

    const auto first = client.wait();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->request, encode);
    EXPECT_EQ(first->answer["echo"], encode);
    const auto second = client.wait();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request, decode);
    EXPECT_EQ(second->answer["echo"], decode);
    EXPECT_EQ(client.outstanding(), 0u);

    // With nothing outstanding, poll succeeds with an empty optional; idle is not an error.
    const auto idle = client.poll();
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->has_value());
}

// The request lost in the crash is dropped, not sent again: the count falls to zero, and the next
// answer belongs to the decode request.
TEST(HelperClient, HelperKilledMidRequestIsReportedAndRestartedOnTheNextRequest)
{
    FakeHelper probe("exit 0");
    // The count is kept in a file because it has to survive the first helper. That helper finds
    // one line and kills itself after reading a request; the second finds two and goes on to the
    // echo loop.
    const fs::path starts = probe.folder() / "starts";
    // Each start counts itself; the first helper dies on its first request.
    FakeHelper helper("echo x >> '" + starts.string() + "'\n" + say(kReadyLine) +
                      "\nif [ $(wc -l < '" + starts.string() + "') -eq 1 ]; then read -r line; echo 'out of memory' >&2; "
                      "sleep 0.2; kill -9 $$; fi\n" + kEchoLoop);
    HelperClient client(kFolders, "cpu", 300s, 30s);
    ASSERT_TRUE(client.send(Json{{"cmd", "encode"}}));
    const auto start = std::chrono::steady_clock::now();
    const auto lost = client.wait();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "the AI sidecar stopped unexpectedly (out of memory)");
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_FALSE(client.running());
    EXPECT_EQ(client.outstanding(), 0u);

    ASSERT_TRUE(client.send(Json{{"cmd", "decode"}}));
    const auto answer = client.wait();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->answer["echo"], (Json{{"cmd", "decode"}}));
    // Two lines mean exactly two starts, so the failed wait did not launch a helper by itself.
    EXPECT_EQ(read_file(starts), "x\nx\n");
}

TEST(HelperClient, HelperThatStopsAnsweringIsStopped)
{
    // Reads every request but never answers, so neither a closed pipe nor an exit can end the
    // wait; only the one-second answer limit does.
    FakeHelper helper(say(kReadyLine) + "\nwhile IFS= read -r line; do :; done");
    HelperClient client(kFolders, "cpu", 300s, 1s);
    ASSERT_TRUE(client.send(Json{{"cmd", "encode"}}));
    // Within the limit, a missing answer is an empty result and not yet a failure.
    const auto polled = client.poll();
    ASSERT_TRUE(polled);
    EXPECT_FALSE(polled->has_value());
    const auto start = std::chrono::steady_clock::now();
    const auto answer = client.wait();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "the AI sidecar did not answer within 1 s");
    EXPECT_LT(seconds_since(start), 20.0); // stopped, where it would read on for ever
    // Running out of time also ends the helper, so a late answer cannot be paired with a later
    // request.
    EXPECT_FALSE(client.running());
}
