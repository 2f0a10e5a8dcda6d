/*
 * Exercises the log, the status line, the AI status, the notice and saved-file texts, and the
 * session log file through a real window object and the shared state behind the context. A test
 * builds its own fixture, calls a function and then reads both sides: the window's getters for
 * what is shown, and a borrow of the state for what is kept. Environment variables and the system
 * shell are passed in as fakes, so results do not depend on the machine. Borrows are held briefly,
 * because a conflicting one ends the program.
 */
#include "app/app_state.h"
#include "app/log_status.h"

#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using kl::test::read_bytes;
using kl::test::TempFolder;

// Members are initialised in declaration order, so the window must stay above the context that is
// made from it.
struct Fixture {
    std::shared_ptr<kl::MainWindow> window = std::make_shared<kl::MainWindow>();
    kl::AppContext context = kl::make_app_context(window, kl::Settings{});
};

// An empty environment, so a log file variable set on the test machine cannot redirect the lines.
const platform::FixedEnvironment no_variables;

TEST(AppState, AFreshStartHoldsTheSettingsAndNothingElse)
{
    Fixture f;
    const auto state = f.context.state->borrow();
    EXPECT_EQ(state->settings, kl::Settings{});
    EXPECT_TRUE(state->log_lines.empty());
    EXPECT_EQ(state->job_counter, 0u);
    EXPECT_TRUE(state->trace_seamless);
    EXPECT_FALSE(state->status_expiry);
    EXPECT_TRUE(state->background_picks.empty() && state->ink_picks[0].empty() && state->ink_picks[1].empty());
}

TEST(SharedCellDeathTest, AConflictingBorrowEndsTheProgram)
{
    // This style runs the test binary again for the child process instead of continuing from a
    // plain fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto cell = kl::make_shared_cell<int>(1);
    {
        // The block releases both readers before the death tests. A reader left alive would make
        // the second one fail with the reading message instead of the writing one.
        auto a = cell->borrow();
        auto b = cell->borrow(); // readers share
        EXPECT_EQ(*a + *b, 2);
    }
    EXPECT_DEATH(
        {
            auto reader = cell->borrow();
            auto writer = cell->borrow_mut();
        },
        "already borrowed for reading");
    EXPECT_DEATH(
        {
            auto writer = cell->borrow_mut();
            auto reader = cell->borrow();
        },
        "already borrowed for writing");
}

TEST(AppendLog, KeepsTheLast2000LinesAndShowsThemJoinedByLineFeeds)
{
    Fixture f;
    for (int i = 1; i <= 2001; ++i)
        kl::append_log(f.context, "[trace] line " + std::to_string(i), no_variables);
    EXPECT_EQ(f.window->get_log_line_count(), 2000);
    const auto text = f.window->get_log_text().toStdString();
    EXPECT_TRUE(text.starts_with("[trace] line 2\n[trace] line 3\n"));
    EXPECT_TRUE(text.ends_with("\n[trace] line 2001"));
    EXPECT_EQ(f.context.state->borrow()->log_lines.size(), 2000u);
}

TEST(AppendLog, WithoutTheWindowOrOffTheUiThreadTheLineIsOnlyKept)
{
    Fixture f;
    // Joining first makes sure the worker's append has finished, so a count of 0 means the window
    // was left alone and not that the call was still pending.
    std::thread([&] { kl::append_log(f.context, "from a worker", no_variables); }).join();
    EXPECT_EQ(f.window->get_log_line_count(), 0);
    f.window.reset();
    kl::append_log(f.context, "after the window", no_variables);
    kl::show_status(f.context, "after the window");
    // Exactly two entries also shows that the status message is not written to the log.
    EXPECT_EQ(f.context.state->borrow()->log_lines,
              (std::vector<std::string>{"from a worker", "after the window"}));
}

TEST(AppendLog, CopiesToTheTestLogFileAndIgnoresAnUnwritableOne)
{
    TempFolder dir;
    Fixture f;
    const platform::FixedEnvironment to_file{{"TESSAVAL_TEST_LOG_FILE", (dir / "copy.log").string()}};
    kl::append_log(f.context, "[load] first", to_file);
    kl::append_log(f.context, "[load] second", to_file);
    // The time prefix belongs to the file copy; the window's text starts directly with the line's
    // own tag.
    EXPECT_EQ(read_bytes(dir / "copy.log"), "0.0s [load] first\n0.0s [load] second\n");

    const platform::FixedEnvironment nowhere{{"TESSAVAL_TEST_LOG_FILE", (dir / "missing/copy.log").string()}};
    kl::append_log(f.context, "[load] third", nowhere);
    EXPECT_EQ(f.window->get_log_line_count(), 3);
    // The parent folder is not created for the copy, and the failed write does not keep the line
    // from the window.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(ShowStatus, TheDisplayTimeGrowsWithTheCharacterCount)
{
    struct Row { std::string text; long long ms; };
    // The time is 1200 ms plus 65 ms a character, held between 3200 and 12000. 100 characters give
    // 7700; 30 give 3150 and are raised to 3200; 167 give 12055 and are cut to 12000.
    for (const auto& r : {Row{std::string(10, 'a'), 3200}, Row{std::string(100, 'a'), 7700},
                          Row{std::string(500, 'a'), 12000}, Row{std::string(30, 'a'), 3200},
                          Row{std::string(167, 'a'), 12000}}) {
        EXPECT_EQ(kl::status_display_time(r.text).count(), r.ms) << r.text.size();
    }
    std::string two_byte;
    for (int i = 0; i < 40; ++i)
        two_byte += "\xC3\xA9"; // é
    // 40 characters in 80 bytes: counting characters gives 3800 ms, counting bytes would give
    // 6400.
    EXPECT_EQ(kl::status_display_time(two_byte).count(), 1200 + 65 * 40);
}

TEST(ShowStatus, ALaterMessageReplacesTheTextAndTheExpiry)
{
    Fixture f;
    kl::show_status(f.context, "Saved.");
    // Copies the expiry out, so the temporary borrow ends with this statement and the next call
    // can change the state.
    const auto first = *f.context.state->borrow()->status_expiry;
    kl::show_status(f.context, std::string(200, 'x'));
    EXPECT_EQ(f.window->get_status_text().size(), 200);
    // The short text gets 3200 ms and the long one 12000, so the expiries lie at least 8800 ms
    // apart; 8000 leaves some margin.
    EXPECT_GT(*f.context.state->borrow()->status_expiry - first, std::chrono::milliseconds(8000));
}

TEST(AiStatus, ReportsTheMaskTimeOrNull)
{
    Fixture f;
    f.window->set_smart_select_busy(true);
    kl::set_ai_status_text(f.context.ui_thread, f.window, *kl::json::parse(R"({"ms": 412, "ok": true})"));
    EXPECT_FALSE(f.window->get_smart_select_busy());
    EXPECT_EQ(f.window->get_ai_status_text(), u"Mask updated in 412 ms. Keep clicking to refine, then Apply.");
    // An array has no "ms" member, so the word null takes the number's place and the call still
    // succeeds.
    kl::set_ai_status_text(f.context.ui_thread, f.window, *kl::json::parse("[1]"));
    EXPECT_EQ(f.window->get_ai_status_text(), u"Mask updated in null ms. Keep clicking to refine, then Apply.");
}

TEST(WindowTexts, NoticeAndSavedFile)
{
    Fixture f;
    kl::set_notice_text(f.context.ui_thread, f.window, "Tracing…");
    // A lone E9 byte is not valid UTF-8; it must arrive as the replacement character, with the
    // rest of the path intact.
    kl::set_saved_file_text(f.context.ui_thread, f.window, "/out/caf\xe9.pdf");
    EXPECT_EQ(f.window->get_notice_text(), QString::fromUtf8("Tracing…"));
    EXPECT_EQ(f.window->get_saved_file_text(), QString::fromUtf8("/out/caf\xEF\xBF\xBD.pdf"));
}

// Opening fails with a fixed text, so the expected message does not depend on the system's
// wording.
class FailingShell final : public platform::SystemShell {
public:
    std::expected<void, std::string> open(const std::filesystem::path&) override
    {
        return std::unexpected(std::string("No such file or directory"));
    }
    std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
};

TEST(OpenWithSystem, AFailureShowsTheNameAndTheSystemText)
{
    Fixture f;
    FailingShell shell;
    kl::open_with_system(f.context, "/out/gone/job-cut.pdf", shell);
    EXPECT_EQ(f.window->get_status_text(), u"Could not open job-cut.pdf: No such file or directory");
    EXPECT_TRUE(f.context.state->borrow()->log_lines.empty()) << "nothing is logged";
}

TEST(SessionLog, WritesTheLinesWithCrLfUnderTheLocalFolder)
{
    TempFolder dir;
    const platform::FixedEnvironment env{{"LOCALAPPDATA", dir.path().string()}};
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026, as in the file
    // name below.
    when.tm_year = 126, when.tm_mon = 0, when.tm_mday = 2, when.tm_hour = 3, when.tm_min = 4, when.tm_sec = 5;
    const auto written = kl::write_session_log({"[load] a", "[trace] b"}, when, env);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "Tessaval/logs/session-20260102-030405.log");
    // CR LF stands between the lines, with none after the last.
    EXPECT_EQ(read_bytes(*written), "[load] a\r\n[trace] b");
}

} // namespace
