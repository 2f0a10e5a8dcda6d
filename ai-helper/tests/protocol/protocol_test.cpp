// The program itself over real pipes: start-up lines, a request session, the error
// answers that keep it serving, and the exit statuses.
#include "test_support.h"

#include "encode.h"
#include "selftest.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace tessaval {
namespace {

using nlohmann::json;
using testing::helper_args;
using testing::HelperProcess;
using testing::ScratchDir;

// Turns base64 text back into floats, stopping at the padding. "AACAPw==" gives the bytes 00 00 80
// 3F, which is 1.0f.
std::vector<float> decode_logits(const std::string& b64)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : b64) {
        if (c == '=')
            break;
        acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            // The newest bits wait in the low end of acc: after two characters 12 bits are held,
            // acc >> 4 gives the first byte and 4 bits stay for the next. The cast drops older
            // bits still standing above the byte.
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4); // this machine is little-endian
    return values;
}

// Starts the helper on a variant and takes its ready line.
class Session {
public:
    // Throws instead of asserting, because the fatal gtest macros return from the function and
    // cannot be used in a constructor. The first line is taken as it comes, so a start-up failure
    // report would land in ready too; a test that cares parses it and checks the stage.
    explicit Session(const std::string& variant, std::vector<std::string> extra = {})
        : process(helper_args(variant, std::move(extra)))
    {
        auto line = process.read_line();
        if (!line)
            throw std::runtime_error("no ready line");
        ready = *line;
    }
    // Pairs one request with one answer line. An answer left unread earlier would be taken for
    // this one, so requests that get no answer, such as quit, go through process directly.
    std::string ask(const std::string& request)
    {
        process.send_line(request);
        return process.read_line().value_or("<no answer>");
    }
    // Public because tests also send without waiting, close either pipe and collect the exit
    // status.
    HelperProcess process;
    std::string ready;
};

TEST(HelperProtocol, EncodeTwoDecodesAndQuit)
{
    ScratchDir scratch;
    const auto picture = scratch.write("disk.rgb", selftest_picture());
    Session s("good");
    const json ready = json::parse(s.ready);
    EXPECT_EQ(ready["stage"], "ready");
    EXPECT_EQ(ready["ok"], true);
    EXPECT_EQ(ready["backend"], "CPU (1 threads)");
    EXPECT_TRUE(ready["load_ms"].is_number_unsigned());
    EXPECT_EQ(ready["io"]["encoder_inputs"][0], "pixel_values tensor(float)[batch_size,3,1024,1024]");
    EXPECT_EQ(ready["io"]["decoder_outputs"].size(), 3u);
    // The raw text is checked beside the parsed JSON, because key order and spacing are part of
    // the line and are lost in parsing.
    EXPECT_TRUE(s.ready.starts_with("{\"backend\":\"CPU (1 threads)\",\"io\":{\"decoder_inputs\":[")) << s.ready;
    EXPECT_NE(s.ready.find("]},\"load_ms\":"), std::string::npos);
    EXPECT_TRUE(s.ready.ends_with(",\"ok\":true,\"stage\":\"ready\"}"));

    // The command comes after the path here and an unknown key follows it; neither may disturb the
    // request.
    const std::string encoded = s.ask(R"({"rgb":")" + picture.string() + R"(","cmd":"encode","extra":1})");
    EXPECT_TRUE(encoded.starts_with(R"({"cmd":"encode","ms":)")) << encoded;
    EXPECT_TRUE(encoded.ends_with(R"(,"ok":true})")) << encoded;

    // The second list holds one usable point. A point whose label is written 1.0 is dropped, as
    // the error test shows by getting "no points" for such a point alone, so both requests come
    // down to one click on the disk.
    for (const char* points : {"[[512,512,1]]", "[[512.5,500,1],[10,20,1.0]]"}) {
        const std::string line = s.ask(std::string(R"({"cmd":"decode","points":)") + points + "}");
        // The scores are 32-bit floats widened to double before printing, which is why 0.95
        // appears as 0.949999988079071.
        EXPECT_TRUE(line.starts_with(R"({"best":1,"cmd":"decode","count":3,"iou":[0.800000011920929,0.949999988079071,0.6000000238418579],"logits":")"))
            << line.substr(0, 200);
        const json answer = json::parse(line);
        EXPECT_EQ(answer["object_score"], 0.75);
        EXPECT_EQ(answer["size"], 256);
        EXPECT_EQ(answer["ok"], true);
        EXPECT_TRUE(line.find(R"(","ms":)") != std::string::npos);
        EXPECT_TRUE(line.ends_with(R"(,"object_score":0.75,"ok":true,"size":256})"));
        const auto logits = decode_logits(answer["logits"]);
        ASSERT_EQ(logits.size(), 3u * 65536);
        // Best is 1, so its plane is the second of three and starts at value 65536.
        EXPECT_GT(mask_iou_vs_truth(std::span(logits).subspan(65536, 65536)), 0.9);
    }
    s.process.send_line(R"({"cmd":"quit"})");
    // If the helper still read its input, this line would draw an "unknown command" answer;
    // silence therefore shows that quit took effect at once.
    s.process.send_line(R"({"cmd":"nonsense"})");
    EXPECT_EQ(s.process.read_line(2000), std::nullopt); // nothing after quit
    EXPECT_EQ(s.process.wait(), 0);
}

// Without scores there is nothing to rank, so best falls back to 0 and iou is an empty array. The
// missing object score is written as null, while the three masks are still counted and sent.
TEST(HelperProtocol, DecoderWithoutScoresOrObjectScore)
{
    ScratchDir scratch;
    const auto picture = scratch.write("disk.rgb", selftest_picture());
    Session s("bare");
    ASSERT_TRUE(s.ask(R"({"cmd":"encode","rgb":")" + picture.string() + "\"}").ends_with(R"("ok":true})"));
    const std::string line = s.ask(R"({"cmd":"decode","points":[[512,512,1]]})");
    EXPECT_TRUE(line.starts_with(R"({"best":0,"cmd":"decode","count":3,"iou":[],"logits":")")) << line.substr(0, 100);
    EXPECT_TRUE(line.ends_with(R"(,"object_score":null,"ok":true,"size":256})"));
}

TEST(HelperProtocol, EveryErrorIsAnsweredAndServingGoesOn)
{
    ScratchDir scratch;
    const auto black = scratch.write("black.rgb", testing::flat_picture(0, 0, 0));
    const auto small = scratch.write("small.rgb", std::vector<std::uint8_t>(100, 7));
    Session s("good");
    struct Step {
        std::string request;
        std::string answer; // exact, or a prefix when it ends with "*"
    };
    // The steps share one process and their order matters. The first decode comes before any
    // picture and gets "no image encoded". After the black picture is accepted, the short file
    // fails again, yet the next decode complains of its points and not of the image: the failed
    // encode left the earlier picture in place. The last step shows that a fourth element in a
    // point is ignored. A missing command and a request that is not an object both count as an
    // empty command name.
    const std::vector<Step> steps{
        {"not json", R"({"error":"bad request: *)"},
        {R"({"cmd":"decode"})", R"({"cmd":"decode","error":"no image encoded","ok":false})"},
        {"{}", R"({"error":"unknown command ","ok":false})"},
        {"[1,2]", R"({"error":"unknown command ","ok":false})"},
        {R"({"cmd":"Encode"})", R"({"error":"unknown command Encode","ok":false})"},
        {R"({"cmd":"encode"})", R"({"cmd":"encode","error":"No such file or directory","ok":false})"},
        {R"({"cmd":"encode","rgb":")" + small.string() + "\"}",
         R"({"cmd":"encode","error":"expected 3145728 bytes of RGB, got 100","ok":false})"},
        {R"({"cmd":"encode","rgb":")" + black.string() + "\"}", R"({"cmd":"encode","ms":*)"},
        {R"({"cmd":"encode","rgb":")" + small.string() + "\"}",
         R"({"cmd":"encode","error":"expected 3145728 bytes of RGB, got 100","ok":false})"},
        {R"({"cmd":"decode","points":[[10,20,1.0]]})", R"({"cmd":"decode","error":"no points","ok":false})"},
        {R"({"cmd":"decode","points":[[10,20,1,"x"]]})", R"({"best":*)"},
    };
    for (const auto& step : steps) {
        const std::string got = s.ask(step.request);
        // Prefixes serve the answers whose tail varies or is not pinned here, such as the time in
        // ms or the JSON parser's own wording.
        if (step.answer.ends_with('*'))
            EXPECT_TRUE(got.starts_with(step.answer.substr(0, step.answer.size() - 1))) << step.request << " -> " << got;
        else
            EXPECT_EQ(got, step.answer) << step.request;
    }
    s.process.close_input(); // no quit: end of input ends the helper too
    EXPECT_EQ(s.process.wait(), 0);
}

TEST(HelperProtocol, LineEndingsAndBlankLines)
{
    Session s("good");
    // Blank lines get no answer; CR LF is accepted; the last line may lack its line feed.
    s.process.send("   \n\t\r\n{}\r\n\n{\"cmd\":\"Decode\"}");
    // The first answer already belongs to "{}", so the two blank lines sent before it got none.
    EXPECT_EQ(s.process.read_line(), R"({"error":"unknown command ","ok":false})");
    // The last request has no line feed, so it is complete only at the end of input; the pipe has
    // to be closed before its answer is read.
    s.process.close_input();
    EXPECT_EQ(s.process.read_line(), R"({"error":"unknown command Decode","ok":false})");
    EXPECT_EQ(s.process.read_line(2000), std::nullopt);
    EXPECT_EQ(s.process.wait(), 0);
}

TEST(HelperProtocol, InvalidUtf8EndsInputQuietly)
{
    Session s("good");
    s.process.send("{}\n\xff\xfe\n{}\n");
    // One answer for the first line and none for the valid "{}" after the bad bytes: the byte FF
    // cannot occur in UTF-8, and reading stops there as if the input had ended, with status 0.
    EXPECT_EQ(s.process.read_line(), R"({"error":"unknown command ","ok":false})");
    EXPECT_EQ(s.process.read_line(2000), std::nullopt);
    EXPECT_EQ(s.process.wait(), 0);
}

TEST(HelperProtocol, AReaderThatWentAwayDoesNotStopTheHelper)
{
    Session s("good");
    // Closed after the ready line was read, so start-up is not affected. Writing to a pipe without
    // a reader raises SIGPIPE, which by default ends a process; the helper has to get past that
    // and read on to reach quit.
    s.process.close_output();
    s.process.send_line("{}"); // its answer cannot be written
    s.process.send_line(R"({"cmd":"decode"})");
    s.process.send_line(R"({"cmd":"quit"})");
    EXPECT_EQ(s.process.wait(), 0); // not ended by a signal
}

TEST(HelperStartUp, ArgumentErrorsEndWithStatusTwo)
{
    ScratchDir scratch;
    const std::string dir = scratch.path().string();
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The scratch folder serves as both directories, since these checks need existing folders and
    // come before any library is loaded. A thread count of 0 is refused like a word that is no
    // number, and a folder that does not exist is reported as if it had not been given.
    const std::vector<Case> cases{
        {{"--runtime", dir, "--model", dir, "--threads", "0"},
         R"({"error":"--threads needs a number","ok":false,"stage":"args"})"},
        {{"--runtime", dir, "--model", dir, "--verbose"},
         R"({"error":"unknown argument --verbose","ok":false,"stage":"args"})"},
        {{"--runtime", dir, "--model", dir + "/missing"},
         R"({"error":"runtime and model directories are required","ok":false,"stage":"args"})"},
        {{"--model", dir, "--runtime"}, R"({"error":"--runtime needs a value","ok":false,"stage":"args"})"},
        {{}, R"({"error":"runtime and model directories are required","ok":false,"stage":"args"})"},
    };
    for (const auto& c : cases) {
        HelperProcess p(c.args);
        EXPECT_EQ(p.read_line(), c.line);
        // One line and no more: an argument error must not be followed by a ready or load report.
        EXPECT_EQ(p.read_line(2000), std::nullopt);
        EXPECT_EQ(p.wait(), 2);
    }
}

TEST(HelperStartUp, RuntimeFailuresEndWithStatusThree)
{
    ScratchDir scratch;
    // A good model folder leaves the runtime as the one thing that can fail.
    const auto model = testing::model_dir("good").string();
    struct Case {
        std::string folder;
        const char* library; // copied in as the runtime, or none
        std::string says;
    };
    const std::vector<Case> cases{
        {"empty", nullptr, "dlopen failed: "},
        {"old", TESSAVAL_FAKE_OLD_RUNTIME, "is ONNX Runtime version \"1.23.2\", but version 1.24 or later is needed"},
        {"no_entry", TESSAVAL_FAKE_NO_ENTRY, "the entry point OrtGetApiBase is not present"},
    };
    for (const auto& c : cases) {
        const auto folder = scratch.path() / c.folder;
        std::filesystem::create_directories(folder);
        // Copied under the file name the helper looks for in the runtime folder; the "empty" case
        // leaves the folder without it, so dlopen itself fails.
        if (c.library != nullptr)
            std::filesystem::copy_file(c.library, folder / "libonnxruntime.so.1");
        HelperProcess p({"--runtime", folder.string(), "--model", model});
        const auto line = p.read_line();
        ASSERT_TRUE(line);
        const json answer = json::parse(*line);
        // Exactly error, ok and stage; a further key would break the agreed shape of the failure
        // line.
        EXPECT_EQ(answer.size(), 3u);
        EXPECT_EQ(answer["stage"], "runtime");
        EXPECT_EQ(answer["ok"], false);
        const std::string error = answer["error"];
        const std::string prefix = "ONNX Runtime could not be loaded from " + (folder / "libonnxruntime.so.1").string() + ": ";
        EXPECT_TRUE(error.starts_with(prefix)) << error;
        // A search and not an equality, because the rest of a dlopen message comes from the
        // system.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(p.wait(), 3);
    }
}

TEST(HelperStartUp, ModelFailuresEndWithStatusFour)
{
    {
        HelperProcess p(helper_args("no_decoder"));
        const std::string path = (testing::model_dir("no_decoder") / "prompt_encoder_mask_decoder.onnx").string();
        EXPECT_EQ(p.read_line(), R"({"error":"File at `)" + path + R"(` does not exist","ok":false,"stage":"load"})");
        EXPECT_EQ(p.wait(), 4);
        // The processor was asked for from the start, so there is no second try and no fallback
        // notice.
        EXPECT_EQ(p.stderr_text().find("DirectML"), std::string::npos);
    }
    {
        // A graphics device retries on the processor, where the same option fails again.
        HelperProcess p(helper_args("good", {"--device", "dml:0", "--opt", "fast"}));
        EXPECT_EQ(p.read_line(), R"({"error":"unknown optimisation level fast","ok":false,"stage":"load"})");
        EXPECT_EQ(p.wait(), 4);
        // The first failure goes to standard error and the second becomes the answer line, so the
        // reader of standard output sees a single report.
        EXPECT_NE(p.stderr_text().find("DirectML unavailable; retrying on CPU: unknown optimisation level fast\n"),
                  std::string::npos) << p.stderr_text();
    }
    {
        // An entry with nothing before the equals sign passes the argument checks and fails at
        // load, hence status 4 and not 2.
        HelperProcess p(helper_args("good", {"--config", "=x"}));
        const auto line = p.read_line();
        ASSERT_TRUE(line);
        EXPECT_EQ(json::parse(*line)["stage"], "load");
        EXPECT_EQ(p.wait(), 4);
    }
}

TEST(HelperStartUp, GraphicsDevicesFallBackToTheProcessor)
{
    // dml:0 is well formed and fails when the provider is looked up; the other two fail on the
    // index. All three must end in the same working CPU session.
    for (const char* device : {"dml:0", "dml:x", "dml:"}) {
        Session s("good", {"--device", device});
        const json ready = json::parse(s.ready);
        EXPECT_EQ(ready["stage"], "ready") << s.ready;
        EXPECT_EQ(ready["backend"], "CPU (1 threads)");
        EXPECT_EQ(s.ask(R"({"cmd":"decode"})"), R"({"cmd":"decode","error":"no image encoded","ok":false})");
        s.process.close_input();
        EXPECT_EQ(s.process.wait(), 0);
        const std::string expected = std::string("DirectML unavailable; retrying on CPU: ") +
                                     (std::string_view(device) == "dml:0" ? "Specified provider is not supported."
                                                                          : "bad adapter index") + "\n";
        // Looked up after wait, when the helper has written all it will write to standard error.
        EXPECT_NE(s.process.stderr_text().find(expected), std::string::npos) << s.process.stderr_text();
    }
}

TEST(HelperSelfTest, ReportsAndExitsWithoutReadingInput)
{
    struct Case {
        std::string variant;
        std::string line; // a prefix of the second line
        bool ok;
    };
    // The three cases end at different points: a full report, a refusal in the decode and a
    // refusal in the encode.
    const std::vector<Case> cases{
        {"good", R"({"decode_ms":)", true},
        {"extra_input", R"({"error":"unexpected decoder input orig_im_size","ok":false,"stage":"selftest"})", false},
        {"bad_shape", R"({"error":"Got invalid dimensions for input: pixel_values)", false},
    };
    for (const auto& c : cases) {
        // Standard input stays open and unwritten: the self-test must not wait for it.
        HelperProcess p(helper_args(c.variant, {"--selftest"}));
        const auto ready = p.read_line();
        ASSERT_TRUE(ready);
        EXPECT_EQ(json::parse(*ready)["stage"], "ready");
        const auto report = p.read_line();
        ASSERT_TRUE(report) << c.variant;
        EXPECT_TRUE(report->starts_with(c.line)) << *report;
        const json parsed = json::parse(*report);
        EXPECT_EQ(parsed["ok"], c.ok);
        EXPECT_EQ(parsed["stage"], "selftest");
        if (c.ok) {
            EXPECT_GT(parsed["mask_iou_vs_truth"].get<double>(), 0.9);
            EXPECT_EQ(parsed["iou_scores"].size(), 3u);
            EXPECT_TRUE(parsed["encode_ms"].is_number_unsigned());
        }
        // The status is 0 even when the report says ok is false, so a caller has to read the line
        // to learn the result.
        EXPECT_EQ(p.wait(), 0);
    }
}

} // namespace
} // namespace tessaval
