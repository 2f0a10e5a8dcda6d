/*
 * Feeds argument lists to parse_helper_options and checks either the options read or the exact
 * error text. The fixture makes a runtime folder and a model folder inside a scratch folder,
 * because the parser refuses folders that do not exist. Its parse method puts both in front of the
 * test's own arguments unless told not to, so most cases can list just what they are about.
 */
#include "helper_options.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tessaval {
namespace {

using testing::ScratchDir;

class HelperOptionsTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of declaration.
    ScratchDir scratch;
    std::string runtime = (scratch.path() / "rt").string();
    std::string model = (scratch.path() / "model").string();
    void SetUp() override
    {
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(model);
    }
    tracer::Result<HelperOptions> parse(std::vector<std::string> args, bool with_dirs = true)
    {
        if (with_dirs) {
            // Going in front leaves the end of the list to the test, so a last argument such as
            // "--model" really lacks its value.
            args.insert(args.begin(), {"--runtime", runtime, "--model", model});
        }
        // The views point into args, which is this method's own copy and lives until the parsing
        // is done.
        std::vector<std::string_view> views(args.begin(), args.end());
        return parse_helper_options(views);
    }
};

TEST_F(HelperOptionsTest, DefaultsWithOnlyTheTwoFolders)
{
    auto o = parse({});
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_EQ(o->runtime_dir, runtime);
    EXPECT_EQ(o->model_dir, model);
    EXPECT_EQ(o->device, "cpu");
    // No count is stored when none is given, which lets the session code tell "not set" from a
    // chosen number and apply its default.
    EXPECT_FALSE(o->threads);
    EXPECT_FALSE(o->opt_level);
    EXPECT_TRUE(o->config.empty());
    EXPECT_FALSE(o->selftest);
    EXPECT_TRUE(o->arena);
    EXPECT_TRUE(o->shrink);
}

TEST_F(HelperOptionsTest, EveryOptionIsRead)
{
    // "a=b=c" is split at the first "=", giving key "a" and value "b=c", and "=x" is accepted with
    // an empty key. Repeated --config entries add up in order, whereas a second --device replaces
    // the first.
    auto o = parse({"--device", "dml:1", "--threads", "+3", "--opt", "basic", "--config", "a=b=c",
                    "--config", "=x", "--selftest", "--no-arena", "--no-shrink", "--device", "gpu"});
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_EQ(o->device, "gpu"); // a repeated option replaces the earlier value
    EXPECT_EQ(o->threads, 3u);
    EXPECT_EQ(o->opt_level, "basic");
    const std::vector<std::pair<std::string, std::string>> pairs{{"a", "b=c"}, {"", "x"}};
    EXPECT_EQ(o->config, pairs);
    EXPECT_TRUE(o->selftest);
    EXPECT_FALSE(o->arena);
    EXPECT_FALSE(o->shrink);
}

TEST_F(HelperOptionsTest, AValueIsTakenEvenWhenItLooksLikeAnOption)
{
    auto o = parse({"--runtime", "--model"}, false);
    ASSERT_FALSE(o);
    // "--model" became the runtime folder, so no model folder was given at all.
    EXPECT_EQ(o.error().message, "runtime and model directories are required");
    auto d = parse({"--device", "--selftest"});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->device, "--selftest");
    EXPECT_FALSE(d->selftest);
}

TEST_F(HelperOptionsTest, ErrorsNameTheOption)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Zero is refused like text that is no number, and 18446744073709551616 is 2^64, one more than
    // 64 bits can hold. A missing count or pair gives the same text as a bad one. Option names are
    // matched by case.
    const std::vector<Case> cases{
        {{"--threads", "0"}, "--threads needs a number"},
        {{"--threads", "-2"}, "--threads needs a number"},
        {{"--threads", "x"}, "--threads needs a number"},
        {{"--threads", "3x"}, "--threads needs a number"},
        {{"--threads", "+"}, "--threads needs a number"},
        {{"--threads", "18446744073709551616"}, "--threads needs a number"},
        {{"--threads"}, "--threads needs a number"},
        {{"--config", "a"}, "--config needs key=value"},
        {{"--config"}, "--config needs key=value"},
        {{"--opt"}, "--opt needs a level"},
        {{"--device"}, "--device needs a value"},
        {{"--model"}, "--model needs a value"},
        {{"--runtime"}, "--runtime needs a value"},
        {{"--verbose"}, "unknown argument --verbose"},
        {{"--Selftest"}, "unknown argument --Selftest"},
        // The first error stops the reading.
        {{"--verbose", "--threads", "0"}, "unknown argument --verbose"},
    };
    for (const auto& c : cases) {
        auto o = parse(c.args);
        ASSERT_FALSE(o) << c.error;
        EXPECT_EQ(o.error().message, c.error);
    }
}

TEST_F(HelperOptionsTest, BothFoldersMustExist)
{
    // A plain file stands in for a folder in the last case, so a path that merely exists is not
    // enough.
    const std::string file = scratch.write("file", {1}).string();
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--runtime", runtime},
        {"--model", model},
        {"--runtime", runtime, "--model", (scratch.path() / "missing").string()},
        {"--runtime", file, "--model", model},
    };
    // The fixture's own folders are left out here, or they would fill the gap that each case is
    // meant to test.
    for (const auto& args : cases) {
        auto o = parse(args, false);
        ASSERT_FALSE(o);
        EXPECT_EQ(o.error().message, "runtime and model directories are required");
    }
}

TEST_F(HelperOptionsTest, ThreadCountBounds)
{
    // The largest 64-bit value passes: the parser sets no upper limit, and the cap of sixteen
    // belongs to the default count.
    auto big = parse({"--threads", "18446744073709551615"});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->threads, 18446744073709551615ull);
}

} // namespace
} // namespace tessaval
