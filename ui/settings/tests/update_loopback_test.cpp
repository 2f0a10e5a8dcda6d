// The update prompt driven by the real update client against a loopback server,
// through the program's update handlers and their polls: a check offers 1.2.0
// (Offered), "Install and restart" starts the download (Downloading, the buttons
// refusing input), the complete download shows "Installing…" while the new
// program is being started, and a start that fails leaves the prompt Failed with
// the reason and both buttons working again.
#include "settings_test_support.h"

#include "client_fixture.h"
#include "loopback_server.h"
#include "test_signing.h"
#include "update_fixture.h"

#include "handlers/testing/handler_bench.h"
#include "handlers/update_handlers.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kl::ui::test {
namespace {

using namespace std::chrono_literals;
using namespace update::testing;

class UpdateLoopbackTest : public OverlayTest {
protected:
    // Lets the handlers' timers run in real time until `done` holds.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            bench.timers->advance(kl::update_poll_period);
            QTest::qWait(10);
        }
        return done();
    }

    ScratchFolder dir;
    const TestSigner signer;
    const std::string new_program = patterned_bytes(3 << 20);
    LoopbackServer server{[this](const HttpRequestSeen& r) -> HttpReply {
        ManifestText m;
        m.size = std::to_string(new_program.size());
        m.sha256 = sha256_hex(new_program);
        if (r.path() == "/latest.json")
            return {200, m.render(), {}, std::nullopt};
        if (r.path() == "/latest.json.sig")
            return {200, signer.sign(m.render()), {}, std::nullopt};
        if (r.path() == "/kestraline")
            return range_reply(new_program, r);
        return {404, "", {}, std::nullopt};
    }};
    ScopedEnv url{"TESSAVAL_UPDATE_URL", server.base()};
    ScopedEnv channel{"TESSAVAL_UPDATE_CHANNEL", std::nullopt};
    kl::testing::HandlerBench bench;
};

TEST_F(UpdateLoopbackTest, OfferedDownloadingInstallingAndFailedAsTheClientReports)
{
    const auto program = dir / "kestraline";
    write_file(program, "#!/bin/sh\necho A\n", 0755);
    auto tasks = std::make_shared<kl::UpdateTaskSetup>();
    tasks->program_file = program;
    tasks->key = signer.key();
    tasks->updates_folder = dir / "updates";
    bench.env.set("APPDATA", (dir / "roaming").string());

    // What the prompt shows while the new program is being started.
    QString installing_line;
    double installing_fill = -1;
    bool buttons_enabled_then = true;
    kl::UpdateHandlerSetup setup = kl::update_handler_setup(tasks, [] {});
    setup.start_program = [&](const std::filesystem::path&, const std::vector<std::string>&,
                              const std::filesystem::path&) -> tracer::Result<void> {
        QTest::qWait(30);
        installing_line = text_of("update_progress_line");
        if (QQuickItem* track = find("update_track"))
            installing_fill = find_item(track, "fill")->width();
        buttons_enabled_then = find("install_update_button")->isEnabled() || find("later_button")->isEnabled();
        return std::unexpected(tracer::Error{"no display to start it on"});
    };
    kl::install_update_handlers(*bench.window, bench.ctx, setup);
    kl::MainWindow& w = *bench.window;
    open(QStringLiteral("UpdatePrompt"), &w, 900, 700, true, QStringLiteral("host.mw.update_prompt_open"));
    EXPECT_FALSE(find("UpdatePrompt"));

    // Offered.
    w.invoke_on_check_for_updates();
    ASSERT_TRUE(run_until([&] { return w.get_update_state() != 1; })) << "no answer to the check";
    ASSERT_EQ(w.get_update_state(), 3) << w.get_update_message().toStdString();
    relayout();
    ASSERT_TRUE(find("UpdatePrompt"));
    EXPECT_EQ(text_of("update_title").toStdString(), "Kestraline 1.2.0 is available");
    EXPECT_TRUE(text_of("update_subtitle").startsWith("You have v")) << text_of("update_subtitle").toStdString();
    EXPECT_TRUE(text_of("update_subtitle").contains(" · download "));
    EXPECT_EQ(text_of("UpdateNotesText").toStdString(), "Faster tracing.");
    EXPECT_FALSE(exists("status_row"));
    EXPECT_EQ(find("install_update_button")->property("label").toString().toStdString(), "Install and restart");
    const QString title = text_of("update_title");
    const QString subtitle = text_of("update_subtitle");
    const QString paragraph = text_of("update_paragraph");
    // Assistive technology hears the offer: the icon, the texts (the notes among them),
    // each button with its label under it and its one default action.
    EXPECT_EQ(heard_under(find("UpdatePrompt")).join('\n').toStdString(),
              (QStringList{"image ''", "text '" + title + "'", "text '" + subtitle + "'", "text 'Faster tracing.'",
                           "text '" + paragraph + "'", "button 'Later' Press", "  text 'Later'",
                           "button 'Install and restart' Press", "  text 'Install and restart'"})
                  .join('\n')
                  .toStdString());

    // Downloading: the buttons refuse clicks at once.
    click(find("install_update_button"));
    ASSERT_TRUE(w.get_update_installing());
    relayout();
    // Heard disabled, the install button under its new label, the progress line as a text.
    const QStringList downloading = heard_under(find("UpdatePrompt"));
    EXPECT_TRUE(downloading.contains("button 'Later' disabled Press")) << downloading.join('\n').toStdString();
    EXPECT_TRUE(downloading.contains("button 'Updating…' disabled Press")) << downloading.join('\n').toStdString();
    EXPECT_TRUE(downloading.contains("  text 'Updating…'")) << downloading.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(downloading.begin(), downloading.end(),
                            [](const QString& l) { return l.startsWith("text 'Downloading… "); }))
        << downloading.join('\n').toStdString();
    EXPECT_EQ(text_of("update_progress_line").toStdString(), "Downloading… 0%");
    EXPECT_EQ(find("install_update_button")->property("label").toString().toStdString(), "Updating…");
    EXPECT_FALSE(find("later_button")->isEnabled());
    click(find("later_button"));
    press_accessibly(find("later_button"));
    EXPECT_TRUE(w.get_update_prompt_open());

    // Installing while the new program starts; Failed once its start is refused.
    ASSERT_TRUE(run_until([&] { return !w.get_update_installing(); }, 60s)) << "the install did not end";
    EXPECT_EQ(installing_line.toStdString(), "Installing…");
    EXPECT_DOUBLE_EQ(installing_fill, 468);
    EXPECT_FALSE(buttons_enabled_then);
    relayout();
    ASSERT_TRUE(exists("status_row"));
    EXPECT_EQ(text_of("UpdateStatusText").toStdString(),
              "Version 1.2.0 is installed; start Kestraline again to use it (no display to start it on).");
    EXPECT_TRUE(heard_under(find("UpdatePrompt"))
                    .contains("text 'Version 1.2.0 is installed; start Kestraline again to use it (no display to start "
                              "it on).'"));
    EXPECT_FALSE(exists("progress_row"));
    EXPECT_TRUE(find("install_update_button")->isEnabled());
    EXPECT_EQ(find("install_update_button")->property("label").toString().toStdString(), "Install and restart");

    // Later closes the prompt; the message stays for the next one.
    click(find("later_button"));
    EXPECT_FALSE(w.get_update_prompt_open());
    EXPECT_FALSE(find("UpdatePrompt"));
    EXPECT_FALSE(w.get_update_progress_text().isEmpty());
}

} // namespace
} // namespace kl::ui::test
