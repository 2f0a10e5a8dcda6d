// The Smart Select section of the Settings window driven by the real AI package
// task against a loopback server, through the program's Smart Select handlers and
// the worker-result pump: idle not installed, task running (with its progress and
// a cancel that pauses the download), idle installed, a model that is not
// installed, a self-test that finds an altered file, removal, and an install
// record that cannot be read.
#include "settings_test_support.h"

#include "digests.h"
#include "loopback_server.h"
#include "smart_select_bench.h"

#include "aipkg/catalogue.h"
#include "aipkg/package_settings.h"
#include "aipkg/package_task.h"

#include <map>
#include <mutex>

namespace kl::ui::test {
namespace {

using aipkg::testing::LoopbackServer;
using aipkg::testing::Reply;
using aipkg::testing::SeenRequest;

class PackageLoopbackTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        // The catalogue's own entries (so the page reads their install records), with
        // small files served here in place of the publishers' downloads.
        bench.cell->borrow_mut()->start_package_worker = [this](aipkg::AiPackageTaskInputs in) {
            in.runtime.packages = {served("/rt/runtime.so", "runtime library")};
            in.model.files = {served("/m/encoder.onnx", "encoder weights"), served("/m/decoder.onnx", "decoder weights")};
            in.self_test = [](const aipkg::AiModelEntry& m, std::string_view device, std::chrono::nanoseconds) {
                return aipkg::SelfTest{m.key, std::string(device), "", true, 12, 3, ""};
            };
            return aipkg::AiPackageTask::start(std::move(in));
        };
        smartselect::refresh_ai_package_page(bench.bench.ctx.doc);
        ASSERT_TRUE(open(QStringLiteral("SettingsWindow"), &w(), 900, 1100));
    }

    aipkg::AiPackageFile served(const std::string& path, const std::string& bytes)
    {
        {
            std::lock_guard lock(mutex);
            content[path] = bytes;
        }
        aipkg::AiPackageFile f;
        f.digest = aipkg::testing::sha256_hex(bytes);
        f.url = server.url(path);
        f.file_name = std::filesystem::path(path).filename().string();
        f.size = bytes.size();
        return f;
    }

    MainWindow& w() { return bench.w(); }
    // Runs the worker-result pump (and the view) until `done` holds, for about 15 s at most.
    bool pump_until(const std::function<bool()>& done)
    {
        for (int i = 0; i < 750 && !done(); ++i) {
            smartselect::pump_ai_results(bench.bench.ctx.doc);
            QTest::qWait(20);
        }
        return done();
    }
    QStringList buttons() const
    {
        QStringList out;
        for (QQuickItem* cell : find("package_buttons")->childItems())
            if (QQuickItem* b = cell->isVisible() ? cell->property("item").value<QQuickItem*>() : nullptr)
                out << b->property("label").toString();
        return out;
    }
    QString status() const { return find_item(find("smart_select_heading"), "status")->property("text").toString(); }
    std::string status_colour() const
    {
        return argb(find_item(find("smart_select_heading"), "status")->property("color").value<QColor>());
    }
    std::string status_line() { return w().get_status_text().toStdString(); }

    testing::SmartSelectBench bench;
    std::mutex mutex;
    std::map<std::string, std::string> content;
    // The file whose download waits at the server until release(), or "".
    std::string stall_path;
    LoopbackServer server{[this](const SeenRequest& r) {
        std::lock_guard lock(mutex);
        Reply reply;
        reply.body = content.at(r.path);
        reply.stall = r.path == stall_path;
        return reply;
    }};
};

TEST_F(PackageLoopbackTest, InstallPausesResumesTestsAndRemovesThroughTheSection)
{
    // Idle, not installed: grey state, "Install" in the primary look alone.
    EXPECT_EQ(status().toStdString(), "Not installed");
    EXPECT_EQ(status_colour(), "#ff6d7383");
    EXPECT_EQ(buttons(), QStringList{"Install"});
    EXPECT_EQ(find("install_button")->property("variant").toString(), "primary");
    EXPECT_FALSE(exists("keep_ready_switch"));

    // Task running: the runtime arrives, the model's download stalls at the server;
    // the row holds only "Cancel download", the drop-downs are disabled and the pump
    // shows the task's progress.
    {
        std::lock_guard lock(mutex);
        stall_path = "/m/encoder.onnx";
    }
    click(find("install_button"));
    EXPECT_TRUE(w().get_ai_package_busy());
    EXPECT_EQ(buttons(), QStringList{"Cancel download"});
    EXPECT_FALSE(find("model_box")->isEnabled());
    ASSERT_TRUE(exists("package_progress"));
    EXPECT_EQ(text_of("package_progress_text").toStdString(), "Starting…"); // not the last task's end
    EXPECT_EQ(find_item(find("package_track"), "fill")->width(), 0);
    ASSERT_TRUE(pump_until([&] { return text_of("package_progress_text") != QStringLiteral("Starting…"); }));
    EXPECT_TRUE(text_of("package_progress_text").contains("Smart Select")) << text_of("package_progress_text").toStdString();
    EXPECT_EQ(status().toStdString(), "Not installed") << "unchanged while the task runs";

    click(find("cancel_download_button"));
    ASSERT_TRUE(pump_until([&] { return !w().get_ai_package_busy(); }));
    server.release();
    EXPECT_EQ(status_line(), "Download paused — Install resumes it.");
    EXPECT_FALSE(exists("package_progress"));
    EXPECT_TRUE(find("model_box")->isEnabled());
    EXPECT_EQ(buttons().first().toStdString(), "Install");

    // Install again: the package is complete and tested; idle, installed. The new
    // task starts from an empty track, whatever the last one reached.
    w().set_ai_package_progress(0.7f);
    {
        std::lock_guard lock(mutex);
        stall_path.clear();
    }
    click(find("install_button"));
    EXPECT_EQ(find_item(find("package_track"), "fill")->width(), 0);
    ASSERT_TRUE(pump_until([&] { return !w().get_ai_package_busy(); }));
    EXPECT_EQ(status_line(), "Smart Select is ready.");
    EXPECT_EQ(status().toStdString(), "Installed");
    EXPECT_EQ(status_colour(), "#ff43d39a");
    EXPECT_EQ(buttons(), (QStringList{"Reinstall / repair", "Run test", "Remove package"}));
    EXPECT_EQ(find("install_button")->property("variant").toString(), "secondary");
    EXPECT_TRUE(exists("keep_ready_switch"));
    EXPECT_TRUE(exists("keep_ready_hint"));

    // Another model in the drop-down is stored at once: not installed yet, so the
    // page offers "Install" again and drops "Run test" and the switch; back again.
    find("model_box")->forceActiveFocus();
    key(Qt::Key_Down);
    EXPECT_EQ(aipkg::load_ai_package_settings().model, "small");
    EXPECT_EQ(status().toStdString(), "Model not installed");
    EXPECT_EQ(status_colour(), "#ff6d7383");
    EXPECT_EQ(buttons(), (QStringList{"Install", "Remove package"}));
    EXPECT_FALSE(exists("keep_ready_switch"));
    key(Qt::Key_Up);
    EXPECT_EQ(status().toStdString(), "Installed");
    EXPECT_EQ(buttons(), (QStringList{"Reinstall / repair", "Run test", "Remove package"}));

    // "Run test" checks the files: an altered one is reported, the page stays installed.
    const auto decoder = bench.home.package() / "components" / aipkg::find_ai_model("tiny")->id / "decoder.onnx";
    ASSERT_TRUE(std::filesystem::exists(decoder));
    aipkg::testing::write_text(decoder, "decoder weightZ");
    click(find("run_test_button"));
    EXPECT_EQ(buttons(), QStringList{"Cancel download"});
    EXPECT_TRUE(exists("keep_ready_switch")) << "a test of an installed package keeps the switch";
    ASSERT_TRUE(pump_until([&] { return !w().get_ai_package_busy(); }));
    EXPECT_EQ(status_line(), "Smart Select: decoder.onnx does not match its published hash — use Reinstall / repair");
    EXPECT_EQ(status().toStdString(), "Installed");

    // Removal: back to idle, not installed, without "Remove package".
    click(find("remove_package_button"));
    EXPECT_EQ(status_line(), "Smart Select removed.");
    EXPECT_EQ(status().toStdString(), "Not installed");
    EXPECT_EQ(buttons(), QStringList{"Install"});
    EXPECT_FALSE(exists("keep_ready_switch"));
}

TEST_F(PackageLoopbackTest, AnUnreadableInstallRecordShowsTheErrorAndOffersInstall)
{
    aipkg::testing::write_text(
        bench.home.package() / "components" / aipkg::ai_runtime_package().id / "component.json", "{ not json");
    smartselect::refresh_ai_package_page(bench.bench.ctx.doc);
    relayout();
    EXPECT_TRUE(status().startsWith("Error: ")) << status().toStdString();
    EXPECT_EQ(status_colour(), "#ff6d7383");
    EXPECT_EQ(buttons(), (QStringList{"Install", "Remove package"}));
    EXPECT_EQ(find("install_button")->property("variant").toString(), "primary");
}

} // namespace
} // namespace kl::ui::test
