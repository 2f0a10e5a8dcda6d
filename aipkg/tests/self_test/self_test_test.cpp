/*
 * Checks how the answers, stderr lines and exit of a helper process become a SelfTest record, and
 * how that record is stored and read back. FakeHelper puts a shell script in the helper's place,
 * and run_helper_self_test collects its "ready" and "selftest" answers until a time limit. The
 * ready answer supplies the backend name, the selftest answer the verdict, times and mask
 * agreement. describe_helper_error words the failures from the answer and the newest useful stderr
 * line. Stored records go through parse_record_json first, which is stricter than plain JSON about
 * repeated keys.
 */
#include "aipkg/record_json.h"
#include "aipkg/self_test.h"

#include "fake_helper.h"

#include <gtest/gtest.h>

using namespace aipkg;
using aipkg::testing::FakeHelper;
using aipkg::testing::say;
using namespace std::chrono_literals;

namespace {

const HelperFolders kFolders{"/opt/runtime", "/opt/model"};
const std::string kReady = R"J({"ok":true,"stage":"ready","backend":"CPU (4 threads)"})J";

} // namespace

TEST(RunHelperSelfTest, AnswersBecomeTheRecord)
{
    struct Case {
        const char* name;
        std::string script;
        SelfTest expected;
    };
    // The agreement is a fraction shown as a percentage, so 0.973 becomes "97.3%" and a missing
    // value 0.0%. Times must be non-negative integers, so both 12.0 and -1 are stored as 0. An
    // "ok" of 1 is not a boolean and counts as false, which gives "wrong mask" even at 99%. In the
    // load failure row, the short sleep lets the stderr lines arrive before the answer that quotes
    // them.
    const Case cases[] = {
        {"passed", say(kReady) + "\n" +
                       say(R"({"ok":true,"stage":"selftest","encode_ms":12,"decode_ms":3,"mask_iou_vs_truth":0.973,"iou_scores":[0.9]})"),
         {"tiny", "cpu", "CPU (4 threads)", true, 12, 3, "mask agreement 97.3%"}},
        {"no ready answer", say(R"({"ok":true,"stage":"selftest","encode_ms":5,"decode_ms":1,"mask_iou_vs_truth":0.95})"),
         {"tiny", "cpu", "", true, 5, 1, "mask agreement 95.0%"}},
        {"second ready wins", say(kReady) + "\n" + say(R"J({"ok":true,"stage":"ready","backend":"DirectML (adapter 0)"})J") +
                                  "\n" + say(R"({"ok":true,"stage":"selftest","encode_ms":12.0,"decode_ms":-1})"),
         {"tiny", "cpu", "DirectML (adapter 0)", true, 0, 0, "mask agreement 0.0%"}},
        {"wrong mask", say(kReady) + "\n" + say(R"({"ok":false,"stage":"selftest","encode_ms":7,"decode_ms":2,"mask_iou_vs_truth":0.5})"),
         {"tiny", "cpu", "CPU (4 threads)", false, 7, 2, "wrong mask (agreement 50.0%)"}},
        {"decode failed", say(kReady) + "\n" + say(R"({"ok":false,"stage":"selftest","error":"decoder: bad shape"})"),
         {"tiny", "cpu", "CPU (4 threads)", false, 0, 0, "decoder: bad shape"}},
        {"ok not a boolean", say(R"({"ok":1,"stage":"selftest","mask_iou_vs_truth":0.99})"),
         {"tiny", "cpu", "", false, 0, 0, "wrong mask (agreement 99.0%)"}},
        {"load failure", "printf 'warming up\\n  \\n' >&2; sleep 0.2\n" + say(R"({"ok":false,"stage":"load"})"),
         {"tiny", "cpu", "", false, 0, 0,
          "the model files are damaged; open Settings and choose Reinstall / repair (unknown error) (warming up)"}},
        {"ready without ok", say(R"({"ok":false,"stage":"ready","error":"no"})"),
         {"tiny", "cpu", "", false, 0, 0, "no"}},
        {"exits at once", "exit 0", {"tiny", "cpu", "", false, 0, 0, "no result within 300 s"}},
    };
    for (const auto& c : cases) {
        FakeHelper helper(c.script);
        const auto start = std::chrono::steady_clock::now();
        const SelfTest result = run_helper_self_test(kFolders, "tiny", "cpu", 300s);
        EXPECT_EQ(result, c.expected) << c.name << ": " << result.detail;
        // The last row gets the time-limit wording although its helper leaves at once. This bound
        // shows that the function notices the exit and does not sit out the 300 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
    }
}

TEST(RunHelperSelfTest, StartedWithTheFlagAndEndedEvenWhenItHangs)
{
    // The helper reports its arguments back as its error, then never exits.
    FakeHelper helper(R"(printf '{"ok":false,"stage":"selftest","error":"%s"}\n' "$*"; exec sleep 30)");
    // The script joins its arguments with spaces, so the detail shows the exact order in which
    // folders, device and flag are passed. The answer has to be accepted while the process is
    // still running, and the helper ended afterwards.
    const SelfTest result = run_helper_self_test(kFolders, "small", "dml:2", 300s);
    EXPECT_EQ(result.detail, "--runtime /opt/runtime --model /opt/model --device dml:2 --selftest");
    EXPECT_EQ(result.model, "small");
    EXPECT_EQ(result.device, "dml:2");

    // With exec, sleep takes over the shell's process, so ending the helper ends the sleep as well
    // and leaves no child behind.
    FakeHelper silent("exec sleep 30");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_helper_self_test(kFolders, "tiny", "cpu", 1s).detail, "no result within 1 s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s); // not the 30 s it would sleep
}

TEST(RunHelperSelfTest, MissingHelperIsTheDetail)
{
    ::unsetenv("TESSAVAL_AI_SIDECAR");
    // No helper can be started here, so the function returns a failed record with an explanation
    // for the user instead of throwing.
    const SelfTest result = run_helper_self_test(kFolders, "large", "cpu", 300s);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail, "the AI helper (tessaval-ai.exe) is missing next to Kestraline; reinstall Kestraline");
}

TEST(DescribeHelperError, ErrorStageAndNewestNonBlankLine)
{
    struct Case {
        Json answer;
        std::vector<std::string> tail;
        std::string expected;
    };
    const std::string damaged = "the model files are damaged; open Settings and choose Reinstall / repair";
    // An error that is absent or not a string reads as "unknown error". The stage must be exactly
    // "load" to get the damaged-files text, with the error in brackets; "Load" does not match. The
    // stderr tail adds its newest line that is not blank, trimmed: from "  older  ", a tab and an
    // empty line it picks "older". When all lines are blank, no brackets are added.
    const Case cases[] = {
        {Json{{"ok", false}, {"error", "unknown command x"}}, {}, "unknown command x"},
        {Json{{"ok", false}, {"error", 5}}, {}, "unknown error"},
        {Json("text"), {}, "unknown error"},
        {Json{{"ok", false}, {"stage", "load"}, {"error", "bad file"}}, {}, damaged + " (bad file)"},
        {Json{{"ok", false}, {"stage", "load"}}, {"  older  ", "\t ", ""}, damaged + " (unknown error) (older)"},
        {Json{{"ok", false}, {"stage", "Load"}, {"error", "e"}}, {"a", "b"}, "e (b)"},
        {Json{{"ok", false}, {"error", "e"}}, {" ", "   "}, "e"},
    };
    for (const auto& c : cases) {
        StderrTail tail;
        // Lines go in from oldest to newest, which is what makes "b" the quoted line when "a" came
        // first.
        for (const auto& line : c.tail)
            tail.append(line);
        EXPECT_EQ(describe_helper_error(c.answer, tail), c.expected) << c.answer.dump();
    }
}

TEST(SelfTestRecord, StoredFormAndReading)
{
    const SelfTest test{"base-plus", "dml:0", "DirectML (adapter 0)", true, 120, 15, "mask agreement 97.3%"};
    // Compared as text, so the order of the keys is part of the stored form, not just their
    // values.
    EXPECT_EQ(self_test_to_json(test).dump(),
              R"J({"model":"base-plus","device":"dml:0","backend":"DirectML (adapter 0)","ok":true,)J"
              R"("encode_ms":120,"decode_ms":15,"detail":"mask agreement 97.3%"})");
    EXPECT_EQ(self_test_from_json(Json::parse(self_test_to_json(test).dump())), test);

    struct Case {
        const char* text;
        bool readable;
    };
    // Unknown keys are ignored, and an array of all seven values in field order is accepted too. A
    // missing field, a fractional or negative time, or a verdict that is not a boolean makes the
    // whole record unreadable, with no default put in its place. White space around the value is
    // fine, but other text after it is not.
    const Case cases[] = {
        {R"({"model":"tiny","device":"cpu","backend":"","ok":false,"encode_ms":0,"decode_ms":0,"detail":"x","colour":1})", true},
        {R"(["tiny","cpu","",false,0,0,"x"])", true},
        {R"({"model":"tiny","device":"cpu","backend":"","ok":false,"encode_ms":0,"decode_ms":0})", false},
        {R"({"model":"tiny","device":"cpu","backend":"","ok":false,"encode_ms":1.5,"decode_ms":0,"detail":"x"})", false},
        {R"({"model":"tiny","device":"cpu","backend":"","ok":false,"encode_ms":-1,"decode_ms":0,"detail":"x"})", false},
        {R"({"model":"tiny","device":"cpu","backend":"","ok":"no","encode_ms":0,"decode_ms":0,"detail":"x"})", false},
        {R"(["tiny","cpu","",false,0,0])", false},
        {R"("tiny")", false},
        {R"({"model":"tiny","model":"small","device":"cpu","backend":"","ok":false,"encode_ms":0,"decode_ms":0,"detail":"x"})", false},
        {"  [\"tiny\",\"cpu\",\"\",false,0,0,\"x\"]\n", true},
        {R"(["tiny","cpu","",false,0,0,"x"] x)", false},
    };
    for (const auto& c : cases) {
        // Parsing and conversion can each refuse a text. The && keeps an unparsed value from being
        // dereferenced.
        const auto value = parse_record_json(c.text);
        EXPECT_EQ(value && self_test_from_json(*value).has_value(), c.readable) << c.text;
    }
    // Repeats are refused at any depth, while the same key in sibling objects is fine.
    EXPECT_FALSE(parse_record_json(R"({"tests":[{"a":1,"a":2}]})"));
    // Here "a" occurs at the outer level as well as inside both array elements, so keys must be
    // tracked for each object separately.
    EXPECT_TRUE(parse_record_json(R"({"tests":[{"a":1},{"a":2}],"a":3})"));
}
