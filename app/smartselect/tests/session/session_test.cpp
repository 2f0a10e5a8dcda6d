// A Smart Select session seen through the window: the start and its refusals, the
// photo analysis, clicks becoming masks and overlay drawings, Apply becoming the
// document's subject, fatal errors, a second start, the automation hooks and the
// helper kept loaded between sessions.
#include "../support/smart_select_fixture.h"

#include <sys/stat.h>

#include <limits>

namespace kl::smartselect::testing {
namespace {

using aipkg::SmartSelectState;
using aipkg::testing::FakeHelper;
using aipkg::testing::read_text;

// Spelled out here while the fixture looks the model up by "tiny", so a changed id shows up as a
// failed log check.
const std::string kTinyId = "sam2.1-hiera-tiny-de431c4-e1";
// Compared byte for byte with the window's text, so the minus in "(−)" must stay the Unicode sign,
// not an ASCII hyphen.
const std::string kClickPrompt =
    "Click the subject to keep. Switch to Remove (−) and click to exclude parts; + Object adds another separate subject.";

class WindowSession : public SmartSelectFixture {
protected:
    // Reads the object list back through the window's model, as the user would see it. A window
    // without a model gives an empty list, so a missing model and one with no rows look the same
    // here.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        const auto model = window->get_smart_select_objects().model();
        for (int i = 0; model && i < model->count(); ++i)
            out.push_back(model->value(i, "text").toString().toStdString());
        return out;
    }
    // The order matters: session_state() dereferences the optional session, so has_session() has
    // to be asked first. That makes this usable as a pump condition even if the session ends
    // meanwhile.
    bool ready() const { return has_session() && session_state() == SmartSelectState::Ready; }
    // Answers false instead of failing when there is no session or no object i, so it can be
    // polled before a mask arrives.
    bool has_mask(std::size_t i) const
    {
        const auto data = cell->borrow();
        return data->session && i < data->session->objects.size() && data->session->objects[i].mask.has_value();
    }
    // Starts on the photo and pumps until the photo is analysed.
    void start_and_analyse()
    {
        // An ASSERT that fails here returns from this helper only; the calling test goes on, with
        // the failure recorded.
        start_photo_analysis(ctx);
        ASSERT_TRUE(has_session());
        ASSERT_TRUE(pump_until([&] { return ready(); })) << status();
    }
    // The answering helper appends each request line to this file, which lets a test check exactly
    // what was sent.
    fs::path requests() const { return home.root() / "requests.txt"; }
};

// Each block sets up one obstacle and leaves the rest in order. A FakeHelper lives as long as its
// block, so the third block runs without one, while the photo given after the first block stays
// for all later ones.
TEST_F(WindowSession, RefusedStartsShowTheReasonOrNothing)
{
    {
        SCOPED_TRACE("no photo: nothing at all");
        // The helper is in place, so the missing photo is the one thing that can stop this start.
        FakeHelper helper(answering_helper(requests()));
        start_photo_analysis(ctx);
        EXPECT_FALSE(has_session());
        EXPECT_TRUE(window->writes("status_text").isEmpty());
        EXPECT_TRUE(window->writes("smart_select_active").isEmpty());
    }
    give_photo();
    {
        SCOPED_TRACE("off the UI thread: nothing at all");
        FakeHelper helper(answering_helper(requests()));
        // Calls three entry points from a thread other than the one that made the app context.
        // Joining at once keeps the captured ctx valid and lets the checks below read the result
        // without a race.
        std::thread([&] {
            start_photo_analysis(ctx);
            pump_ai_results(ctx);
            start_mask_build(ctx);
        }).join();
        EXPECT_FALSE(has_session());
        // Looks at the whole recording, so it also covers the start without a photo above.
        EXPECT_TRUE(window->events().empty());
    }
    {
        SCOPED_TRACE("no helper program");
        start_photo_analysis(ctx);
        EXPECT_FALSE(has_session());
        EXPECT_EQ(status_line(), "Smart Select: one of its files is missing; reinstall Kestraline.");
    }
    {
        SCOPED_TRACE("the model not installed: the Settings window shows the package page");
        FakeHelper helper(answering_helper(requests()));
        // Takes away the marker that the fixture wrote for the model. The runtime's marker stays,
        // so the refusal has to be about the model.
        fs::remove_all(home.package() / "components" / aipkg::find_ai_model("tiny")->id);
        start_photo_analysis(ctx);
        EXPECT_FALSE(has_session());
        EXPECT_EQ(status_line(), "Smart Select: it is not installed.");
        EXPECT_EQ(window->get_ai_package_status_text(), "Model not installed");
        EXPECT_TRUE(window->get_settings_open());
    }
}

TEST_F(WindowSession, ThePhotoIsAnalysedAndAClickBecomesAMaskInTheOverlay)
{
    FakeHelper helper(answering_helper(requests()));
    give_photo(400, 200);
    start_photo_analysis(ctx);
    ASSERT_TRUE(has_session());
    // Nothing has been pumped yet, so the checks from here to the first pump see what the start
    // call itself did, before any answer of the helper was handled.
    EXPECT_TRUE(window->get_smart_select_active());
    EXPECT_TRUE(window->get_smart_select_busy());
    EXPECT_EQ(status(), "Loading Smart Select on the processor…");
    EXPECT_TRUE(logged("[ai] start " + kTinyId + " on cpu"));
    EXPECT_EQ(rows(), std::vector<std::string>{"Object 1"});
    EXPECT_TRUE(ctx.document->borrow()->smart_select_session);

    // The photo goes to the helper through a file only this user can read.
    const fs::path file = encoder_file();
    EXPECT_EQ(file.parent_path(), home.root() / "local" / "Tessaval" / "Smart Select");
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat folder{}, photo{};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(file.c_str(), &photo), 0);
    // st_mode also holds the file type, so the mask 0777 leaves just the permission bits to
    // compare.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(photo.st_mode & 0777, 0600u);
    // 1024 × 1024 pixels × 3 bytes = 3,145,728. The photo is 400 × 200, so the file holds a
    // resized copy, and its size does not follow the photo's.
    EXPECT_EQ(fs::file_size(file), 3'145'728u);

    ASSERT_TRUE(pump_until([&] { return ready(); })) << status();
    EXPECT_EQ(status(), kClickPrompt);
    EXPECT_FALSE(window->get_smart_select_busy());
    EXPECT_TRUE(logged("[ai] image encoded in 5 ms"));

    // Taken before the click, because the later check is that the click raised it, not that it has
    // a certain value.
    const int revision = window->get_render_revision();
    click(100, 50);
    EXPECT_EQ(rows(), std::vector<std::string>{"Object 1 · +1 −0"});
    EXPECT_EQ(window->get_smart_select_point_total(), 1);
    EXPECT_EQ(window->get_smart_select_object_points(), 1);
    // The overlay uses photo pixels, so the circle sits at the clicked 100, 50 and not at the
    // scaled position that the helper receives.
    EXPECT_NE(overlay_text().find(R"(<circle cx="100.0" cy="50.0")"), std::string::npos);
    EXPECT_GT(window->get_render_revision(), revision);
    EXPECT_TRUE(window->get_smart_select_busy()); // the mask request is out
    EXPECT_EQ(session_state(), SmartSelectState::Decoding);

    // Both conditions are needed: ready() alone does not say that a mask was stored, and the
    // status and busy flag below belong to the finished request.
    ASSERT_TRUE(pump_until([&] { return has_mask(0) && ready(); }));
    EXPECT_EQ(status(), "Mask updated in 7 ms. Keep clicking to refine, then Apply.");
    EXPECT_FALSE(window->get_smart_select_busy());
    // The mask image spans the whole photo and comes first in the SVG, so whatever follows it is
    // painted on top.
    EXPECT_TRUE(overlay_text().starts_with(R"(<image x="0" y="0" width="400" height="200")"));
    EXPECT_NE(ctx.drawings->borrow()->original_overlay_tree, nullptr);
    EXPECT_GT(view_refreshes, 0);
    // Each axis is scaled to 1024 on its own: 100 × 1024 / 400 = 256 and 50 × 1024 / 200 = 256.
    // The last number is 1 for a click that keeps.
    EXPECT_NE(read_text(requests()).find(R"({"cmd":"decode","points":[[256.0,256.0,1]]})"), std::string::npos);
}

TEST_F(WindowSession, ClicksOutsideThePhotoAreIgnoredAndUndoRestoresClicksAndMasks)
{
    FakeHelper helper(answering_helper(requests()));
    give_photo(400, 200);
    start_and_analyse();
    EXPECT_TRUE(overlay_text().empty()); // nothing to draw yet, but it was drawn
    EXPECT_EQ(ctx.drawings->borrow()->original_overlay_tree, nullptr);
    // The text is empty whether or not a drawing took place, so the counter is what proves that
    // there was one.
    EXPECT_EQ(cell->borrow()->overlay_drawings, 1u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The photo covers 0 up to but not including its width and height: 400 and 200 are just
    // outside, while 399.5 and 199.5 are accepted further down. NaN is listed because comparisons
    // with it are false, so a test such as x < 0 || x >= width would let it through.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{-1, 10}, {400, 10}, {10, 200}, {nan, 5}})
        EXPECT_FALSE(add_smart_select_click(ctx, x, y)) << x << "," << y;
    // A refused click must not leave an undo step, or the user would have to undo something that
    // changed nothing.
    EXPECT_TRUE(cell->borrow()->session->undo.empty());
    EXPECT_FALSE(undo_smart_select_objects(ctx));

    click(100, 50);
    ASSERT_TRUE(pump_until([&] { return has_mask(0) && ready(); }));
    window->set_smart_select_click_mode(1); // Remove (−)
    click(399.5, 199.5);
    EXPECT_EQ(rows(), std::vector<std::string>{"Object 1 · +1 −1"});
    // has_mask(0) is no use as a signal here, since the first click already produced a mask; the
    // return to Ready marks the end of the second request.
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    // The request carries the object's whole click list, not just the new click. The second entry
    // is 399.5 × 1024 / 400 = 1022.72 and 199.5 × 1024 / 200 = 1021.44, with 0 for a click that
    // excludes.
    EXPECT_NE(read_text(requests()).find(R"([[256.0,256.0,1],[1022.72,1021.44,0]])"), std::string::npos);

    ASSERT_TRUE(undo_smart_select_objects(ctx));
    EXPECT_EQ(rows(), std::vector<std::string>{"Object 1 · +1 −0"});
    EXPECT_EQ(session_state(), SmartSelectState::Decoding); // its clicks changed: a new mask
    ASSERT_TRUE(pump_until([&] { return ready(); }));

    ASSERT_TRUE(undo_smart_select_objects(ctx));
    EXPECT_EQ(rows(), std::vector<std::string>{"Object 1"});
    EXPECT_FALSE(has_mask(0)); // no clicks left: the mask goes, no request
    EXPECT_EQ(session_state(), SmartSelectState::Ready);
    EXPECT_TRUE(overlay_text().empty());
    // Two clicks made two steps and both are used up, so a third undo reports that there was
    // nothing to do.
    EXPECT_FALSE(undo_smart_select_objects(ctx));
}

TEST_F(WindowSession, ApplyMakesTheDocumentsSubjectAndTheNextStartReusesItsHelperAndObjects)
{
    // Has to be on before Apply ends the session, since that is when the helper is either kept or
    // stopped.
    set_keep_ready(true);
    FakeHelper helper(answering_helper(requests()));
    give_photo(400, 200);
    start_and_analyse();
    // Apply before any click starts no task; it just puts a message in the window's main status
    // line, not in the Smart Select one.
    start_mask_build(ctx);
    EXPECT_EQ(status_line(), "Click the subject first.");
    EXPECT_FALSE(cell->borrow()->mask_task.has_value());

    click(100, 50);
    ASSERT_TRUE(pump_until([&] { return has_mask(0) && ready(); }));
    // These values are deliberately off: the summary below shows 2.4 taken as 2 px and −3 as 0 px,
    // while 1.5 is kept as it is.
    window->set_ai_cleanup_px(2.4f);
    window->set_ai_feather_px(-3.0f);
    window->set_ai_fill_pct(1.5f);
    start_mask_build(ctx);
    EXPECT_EQ(status(), "Building the full-resolution mask and cut line…");
    EXPECT_TRUE(window->get_smart_select_busy());
    ASSERT_TRUE(pump_until([&] { return window->get_smart_select_subject_set(); }));

    {
        // The block ends this borrow of the document before the test calls into the session code
        // again.
        const auto doc = ctx.document->borrow();
        ASSERT_TRUE(doc->smart_select_subject.has_value());
        const auto& subject = *doc->smart_select_subject;
        EXPECT_FALSE(subject.outline.outers.empty());
        EXPECT_EQ(subject.objects, 1u);
        ASSERT_NE(subject.image, nullptr);
        EXPECT_EQ(subject.image->width, 400u);
        EXPECT_EQ(subject.scale_x, 1.0);
        EXPECT_TRUE(subject.png.starts_with("data:image/png;base64,"));
        EXPECT_FALSE(doc->smart_select_session);
    }
    const std::string summary = window->get_smart_select_subject_text().toStdString();
    // The fake decode answer gives all cells the logit 3.0, which is above zero, so the mask
    // covers 100% of the photo.
    EXPECT_TRUE(summary.starts_with("Smart Select mask: 1 object(s), 100% of the image;")) << summary;
    EXPECT_NE(summary.find("(≤ 1.5% of the subject); feather 0 px, cleanup 2 px."), std::string::npos) << summary;
    EXPECT_TRUE(logged("[ai] applied: " + summary));
    EXPECT_TRUE(window->get_bg_remove());
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(window->get_smart_select_active());
    EXPECT_TRUE(overlay_text().empty());
    EXPECT_EQ(ctx.drawings->borrow()->original_overlay_tree, nullptr);
    ASSERT_TRUE(has_kept_helper()); // the setting keeps it loaded

    // Editing the subject again: the kept helper holds this photo, and the
    // applied objects come back with the subject's settings.
    window->set_ai_cleanup_px(9.0f);
    start_photo_analysis(ctx);
    ASSERT_TRUE(has_session());
    EXPECT_TRUE(logged("[ai] using the preloaded model (photo already analysed)"));
    // The new session takes the helper over, so no kept record remains beside it.
    EXPECT_FALSE(has_kept_helper());
    EXPECT_EQ(rows(), std::vector<std::string>{"Object 1 · +1 −0"});
    EXPECT_EQ(window->get_ai_cleanup_px(), 2.0f);
    EXPECT_EQ(window->get_ai_fill_pct(), 1.5f);
    EXPECT_EQ(status(), kClickPrompt);
    EXPECT_EQ(session_state(), SmartSelectState::Decoding); // its clicks are sent again at once
}

// Each script plays a helper that fails at a certain point. "read line" takes the encode request,
// and "sleep 5" keeps the process alive so that the error answer, not its exit, ends the session.
// The fourth script leaves the sleep out because there the exit after a good answer is the
// failure.
TEST_F(WindowSession, FatalErrorsEndTheSessionAndBlockPreloading)
{
    const std::string damaged = "the model files are damaged; open Settings and choose Reinstall / repair";
    const std::string hint = " Try setting it to run on the processor in Settings.";
    struct Case {
        const char* what;
        std::string script;
        const char* backend;
        // Compared as a prefix, which suits the last case, where just the fixed beginning is
        // given.
        std::string status;
    };
    const std::vector<Case> cases = {
        {"encode refused on the processor",
         say(aipkg::testing::kReadyLine) + "\nread line\n" + say(R"({"ok":false,"cmd":"encode","error":"boom"})") +
             "\nsleep 5",
         "cpu", "Smart Select stopped: boom."},
        {"encode refused on the graphics card",
         say(aipkg::testing::kReadyLine) + "\nread line\n" + say(R"({"ok":false,"cmd":"encode","error":"boom"})") +
             "\nsleep 5",
         "gpu", "Smart Select stopped: boom." + hint},
        {"damaged model files never get the hint",
         say(aipkg::testing::kReadyLine) + "\nread line\n" +
             say(R"({"ok":false,"cmd":"encode","error":")" + damaged + R"("})") + "\nsleep 5",
         "gpu", "Smart Select stopped: " + damaged + "."},
        {"the helper goes away after its answer",
         say(aipkg::testing::kReadyLine) + "\nread line\n" + say(R"({"ok":true,"cmd":"encode","ms":1})"), "cpu",
         "Smart Select stopped: the AI sidecar stopped unexpectedly."},
        {"the helper never starts", R"(printf '%s\n' '{"ok":false,"stage":"load","error":"no model"}'; exit 4)",
         "cpu", "Smart Select stopped: "},
    };
    // The fixture's survey reports no graphics card. The "gpu" cases need one, so this puts a
    // Direct3D 12 card with 4096 MB in its place.
    cell->borrow_mut()->run_survey = [] {
        aipkg::GraphicsAdapter card;
        card.name = "Card";
        card.dedicated_mb = 4096;
        card.d3d12 = true;
        return aipkg::SystemSurvey{{card}};
    };
    give_photo();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets what the case before wrote; otherwise the count of one status write below would
        // add up over the cases.
        window->clear();
        // The case before left preloading blocked. Lifting the block makes the check at the end of
        // the loop prove that this case set it again.
        cell->borrow_mut()->keep_ready.clear_block();
        ASSERT_TRUE(aipkg::save_ai_package_settings({"tiny", c.backend, {}}));
        FakeHelper helper(c.script);
        start_photo_analysis(ctx);
        ASSERT_TRUE(has_session());
        // Here the end of the session is the expected outcome, so the pump waits for it to
        // disappear rather than to become ready.
        ASSERT_TRUE(pump_until([&] { return !has_session(); }));
        EXPECT_TRUE(status_line().starts_with(c.status)) << status_line();
        EXPECT_EQ(window->writes("status_text").size(), 1); // reported once
        EXPECT_FALSE(window->get_smart_select_active());
        EXPECT_TRUE(cell->borrow()->keep_ready.blocked());
    }
}

TEST_F(WindowSession, ASecondStartReplacesTheSessionAndKeepsTheFileItWrote)
{
    FakeHelper helper(answering_helper(requests()));
    give_photo();
    start_and_analyse();
    // A new size and a new image id, so the second session can be told from the first by its
    // width.
    give_photo(300, 300, 2);
    start_photo_analysis(ctx);
    ASSERT_TRUE(has_session());
    EXPECT_EQ(session_state(), SmartSelectState::Starting); // the old helper was stopped, not kept
    // Both sessions write to the same path. Clearing up after the old one must therefore not
    // delete the file that the new one has just written for its helper.
    EXPECT_TRUE(fs::exists(encoder_file()));
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    EXPECT_EQ(cell->borrow()->session->width, 300u);

    end_smart_select_session(ctx, false);
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(has_kept_helper());
    EXPECT_FALSE(fs::exists(encoder_file())); // discarded with its session
}

// The script waits 0.3 s, cuts the path out of the request's "rgb" field and answers with an error
// if that file is gone. Ending the session within that time shows whether the file outlives it for
// as long as the helper still has to read it.
TEST_F(WindowSession, AHelperKeptWhileItAnalysesStillFindsThePhoto)
{
    set_keep_ready(true);
    // The encode answer comes only after the helper has read the photo a while later.
    FakeHelper helper(say(aipkg::testing::kReadyLine) + "\nread line\nsleep 0.3\nf=$(printf '%s' \"$line\" | sed "
                      "'s/.*\"rgb\":\"\\([^\"]*\\)\".*/\\1/')\n[ -f \"$f\" ] && " +
                      say(R"({"ok":true,"cmd":"encode","ms":3})") + " || " +
                      say(R"({"ok":false,"cmd":"encode","error":"no photo"})") + "\nsleep 5");
    give_photo();
    start_photo_analysis(ctx);
    // Analysing means that the request is out and unanswered, which is the moment at which the
    // session has to end for this test.
    ASSERT_TRUE(pump_until([&] { return has_session() && session_state() == SmartSelectState::Analysing; }));
    end_smart_select_session(ctx, true);
    ASSERT_TRUE(has_kept_helper());
    // Also stops when the record disappears, so a dropped helper fails at the check below at once
    // instead of using up the pump's ten seconds.
    ASSERT_TRUE(pump_until([&] {
        const auto data = cell->borrow();
        return !data->keep_ready.record() || data->keep_ready.record()->analysed.has_value();
    }));
    EXPECT_TRUE(has_kept_helper()) << (log().empty() ? "" : log().back());
}

// The state is filled in by hand, without a helper or a photo, so each piece that must be cleared
// is known to be set beforehand.
TEST_F(WindowSession, CancellingRemovesTheSubjectAndTheSession)
{
    cell->borrow_mut()->applied = std::make_shared<const aipkg::AppliedSubject>();
    cell->borrow_mut()->session.emplace();
    ctx.document->borrow_mut()->smart_select_subject = SmartSelectSubject{};
    ctx.app.state->borrow_mut()->smart_select_overlay_svg = "<circle/>";
    window->set_smart_select_subject_set(true);
    window->set_smart_select_subject_text("a subject");
    window->set_smart_select_active(true);

    kl::cancel_ai_tasks(ctx); // as the document calls it when it is closed or replaced
    // Must go too, since a later start brings back the objects of the applied subject.
    EXPECT_EQ(cell->borrow()->applied, nullptr);
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(ctx.document->borrow()->smart_select_subject.has_value());
    EXPECT_TRUE(overlay_text().empty());
    EXPECT_FALSE(window->get_smart_select_subject_set());
    EXPECT_TRUE(window->get_smart_select_subject_text().isEmpty());
    EXPECT_FALSE(window->get_smart_select_active());
}

TEST_F(WindowSession, TheTestHookClicksEveryObjectAndAppliesHalfASecondLater)
{
    // Objects are separated by "|", clicks by ";", and a click is x, y and 1 to keep or 0 to
    // exclude. So the first object gets one click at 100, 50, and the second gets 300, 150 to keep
    // and 310, 150 to exclude, hence "+1 −1".
    env.set("TESSAVAL_TEST_AI", "100,50,1|300,150,1;310,150,0");
    env.set("TESSAVAL_TEST_AI_APPLY", "");
    FakeHelper helper(answering_helper(requests()));
    give_photo();
    start_photo_analysis(ctx);
    // The fixture records timers without running them, so a recorded one is the sign that the hook
    // has finished clicking and has its masks.
    ASSERT_TRUE(pump_until([&] { return !timers.empty(); }));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Object 1 · +1 −0", "Object 2 · +1 −1"}));
    EXPECT_TRUE(has_mask(0) && has_mask(1));
    EXPECT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].delay, std::chrono::milliseconds(500));
    // Run by hand, so the test does not wait the half second.
    timers[0].action();
    ASSERT_TRUE(pump_until([&] { return window->get_smart_select_subject_set(); }));
    EXPECT_EQ(ctx.document->borrow()->smart_select_subject->objects, 2u);
}

TEST_F(WindowSession, AHelperIsKeptReadyAndAnalysesTheOpenPhotoAhead)
{
    set_keep_ready(true);
    FakeHelper helper(answering_helper(requests()));
    give_photo();
    // The context's clock moves only when the test changes it, so the time spent sleeping in a
    // pump does not count towards this delay.
    now += std::chrono::milliseconds(2900); // two whole seconds have not passed yet
    for (int i = 0; i < 3; ++i)
        pump_ai_results(ctx);
    EXPECT_FALSE(has_kept_helper());

    // Brings the clock to 3.1 s after the start, and a single pump is now enough to begin
    // preloading.
    now += std::chrono::milliseconds(200);
    pump_ai_results(ctx);
    EXPECT_TRUE(logged("[ai] preloading " + kTinyId + " on cpu"));
    ASSERT_TRUE(has_kept_helper());

    window->set_busy(true); // tracing: no background encode
    // Waits for the helper itself, since the record exists earlier. From then on the busy flag is
    // what holds the analysis back.
    ASSERT_TRUE(pump_until([&] {
        const auto data = cell->borrow();
        return data->keep_ready.record() && data->keep_ready.record()->helper.has_value();
    }));
    // Gives the background analysis several chances to start wrongly before the log is checked.
    for (int i = 0; i < 3; ++i)
        pump_ai_results(ctx);
    EXPECT_FALSE(logged("[ai] analysing the photo in the background"));

    window->set_busy(false);
    ASSERT_TRUE(pump_until([&] {
        const auto data = cell->borrow();
        return data->keep_ready.record() && data->keep_ready.record()->analysed.has_value();
    }));
    EXPECT_TRUE(logged("[ai] analysing the photo in the background"));

    start_photo_analysis(ctx);
    EXPECT_TRUE(logged("[ai] using the preloaded model (photo already analysed)"));
    // True straight after the start, with no pump between, because the kept helper had already
    // analysed this photo.
    EXPECT_TRUE(ready());
    EXPECT_EQ(status(), kClickPrompt);

    end_smart_select_session(ctx, true); // "Finish"
    ASSERT_TRUE(has_kept_helper());
    // Switching the setting off does nothing by itself; the next pump notices it and releases the
    // helper.
    set_keep_ready(false);
    pump_ai_results(ctx);
    EXPECT_FALSE(has_kept_helper());
    EXPECT_TRUE(logged("[ai] background model released"));
}

} // namespace
} // namespace kl::smartselect::testing
