// Every callback that the settings, Smart Select and update groups claim is theirs
// is installed over the stand-in already there: raising it after the install runs
// the real handler (the stand-in stays silent), and none of them fails.
#include "../support/callback_stand_in.h"
#include "../support/smart_select_bench.h"

#include "handlers/settings_handlers.h"
#include "handlers/update_handlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kl {
namespace {

using testing::Callback;

TEST(InstalledGroups, EveryClaimedCallbackReachesItsRealHandler)
{
    const std::vector<Callback> callbacks = {
        KL_CALLBACK(open_settings),
        KL_CALLBACK(ghostscript_path_edited),
        KL_CALLBACK(hot_folder_edited),
        KL_CALLBACK(save_settings),
        KL_CALLBACK(browse_output_folder),
        KL_CALLBACK(browse_hot_folder),
        KL_CALLBACK(browse_ghostscript),
        KL_CALLBACK(window_setting_toggled, true),
        KL_CALLBACK(eps_reader_chosen, true),
        KL_CALLBACK(analyse_photo),
        KL_CALLBACK(smart_select_apply),
        KL_CALLBACK(smart_select_overlay_toggled),
        KL_CALLBACK(smart_select_object_selected, 0),
        KL_CALLBACK(smart_select_object_add),
        KL_CALLBACK(smart_select_object_reset),
        KL_CALLBACK(smart_select_object_remove),
        KL_CALLBACK(smart_select_undo),
        KL_CALLBACK(smart_select_finish),
        KL_CALLBACK(install_ai_package),
        KL_CALLBACK(test_ai_package),
        KL_CALLBACK(cancel_ai_package),
        KL_CALLBACK(remove_ai_package),
        KL_CALLBACK(ai_model_changed, 1),
        KL_CALLBACK(ai_device_changed, 2),
        KL_CALLBACK(smart_select_option_changed, true),
        KL_CALLBACK(check_for_updates),
        KL_CALLBACK(install_update),
    };

    testing::SmartSelectBench s;
    // Hands back no task, so raising the AI package callbacks starts no worker in this test.
    s.cell->borrow_mut()->start_package_worker = [](aipkg::AiPackageTaskInputs) {
        return std::optional<aipkg::AiPackageTask>();
    };
    int stand_ins_run = 0;
    for (const auto& c : callbacks)
        c.stand_in(s.w(), [&] { ++stand_ins_run; });

    install_settings_handlers(s.w(), s.bench.ctx);
    install_smart_select_handlers(s.w(), s.bench.ctx);
    UpdateHandlerSetup update;
    int checks = 0;
    // Only counts the request and sends no report. The install hook does nothing either, so no
    // update work runs.
    update.start_check = [&](tracer::Sender<UpdateCheckReport>) { ++checks; };
    update.start_install = [](UpdateOffer, tracer::Sender<UpdateInstallReport>,
                              std::shared_ptr<std::atomic<std::uint64_t>>) {};
    install_update_handlers(s.w(), s.bench.ctx, update);

    for (const auto& c : callbacks) {
        SCOPED_TRACE(c.name);
        // A new session before each raise, because callbacks such as smart_select_finish end it
        // and others change its objects. Its one object makes index 0 valid for
        // smart_select_object_selected.
        s.start_session({testing::object_with_clicks({1})});
        c.raise(s.w());
        EXPECT_EQ(stand_ins_run, 0);
    }
    // check_for_updates is raised once, and no other callback in the list may start a check,
    // install_update included.
    EXPECT_EQ(checks, 1);
    for (const auto& line : s.bench.log())
        EXPECT_FALSE(line.starts_with("[app] ")) << line;
}

} // namespace
} // namespace kl
