// The vector and cut editing commands through the recording main window: Edit as
// Vector and Back to Tracing on a real trace, click sequences of the straighten tool,
// cut-line selection, and white-ink and gloss picks on traced shapes.
#include "document/vector_edit.h"

#include "document/scene_rebuild.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/trace.h"

#include "../support/squares_drawing.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>
#include <variant>

namespace kl {
namespace {

using testing::square;
using testing::squares_drawing;

namespace imp = tracer::import;

// Fixture that swaps the scene rebuild and view refresh steps for counters, so a test sees how
// often a command asked for either while neither runs. Commands then act on the document, the app
// state and the recorded window alone.
class VectorEdit : public ::testing::Test {
public:
    void SetUp() override
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        // The context keeps a plain pointer to the fixture's own environment, so the environment
        // has to live as long as the context does.
        ctx.env = &env;
        // These replace the two steps with lambdas that hold this fixture. A test that needs the
        // real steps has to put a new steps object into the context, as the last test does.
        ctx.steps->rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
        ctx.steps->refresh_view = [this](const DocumentContext&) { ++refreshes; };
    }

    // Puts a fresh result into the document and advances the trace generation, as a retrace would.
    // The drawing is the same on each call, but the shared result is a new object. The assertion
    // returns from this helper only, so after a failed trace the test itself runs on with the
    // document unchanged.
    void trace()
    {
        auto result = testing::trace_squares_drawing();
        ASSERT_TRUE(result);
        ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>(std::move(*result));
        ++ctx.app.state->borrow_mut()->trace_generation;
    }

    // Status messages written by one command.
    QVariantList statuses_of(const std::function<void()>& command)
    {
        // The text is blanked first and the record cleared second; the other way round, the
        // blanking itself would be listed as a write of the command. An empty list therefore means
        // that the command wrote no status.
        window->set_status_text({});
        window->clear();
        command();
        return window->writes("status_text");
    }

    // Matches at the start of a line and returns copies in log order. Lines from earlier commands
    // of the same test count too, so a size of one means one such line since the test began.
    std::vector<std::string> log_with(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& line : ctx.app.state->borrow()->log_lines)
            if (line.starts_with(prefix))
                out.push_back(line);
        return out;
    }

    // The text the window holds now, whichever command wrote it; statuses_of lists the writes of a
    // single command instead.
    std::string status() const { return window->get_status_text().toStdString(); }

    // Declared before the context that points at it: members are destroyed in reverse order, so
    // the environment goes last of the two.
    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    // GoogleTest builds a new fixture for each test, so both counters start at zero there. Within
    // a test they keep growing, which is why loops compare them with a value taken before the
    // command.
    int rebuilds = 0;
    int refreshes = 0;
};

// ---- Edit as Vector and Back to Tracing ----

TEST_F(VectorEdit, EditAsVectorRefusals)
{
    // One reason to refuse: setup adds it to a document that is otherwise ready for conversion,
    // and message is the one status expected.
    struct Case {
        const char* name;
        std::function<void(VectorEdit&)> setup;
        std::string message;
    };
    const std::vector<Case> cases{
        {"trace running",
         [](VectorEdit& t) {
             // No trace runs behind this job: its presence in the document is enough for the
             // refusal.
             auto channel = tracer::make_channel<TraceMessage>();
             t.ctx.document->borrow_mut()->trace_job = TraceJob{std::move(channel.receiver), 1, make_stop_flag()};
         },
         "Wait for the trace to finish, then click Edit as Vector."},
        {"retrace pending",
         [](VectorEdit& t) { t.ctx.app.state->borrow_mut()->retrace_deadline = std::chrono::steady_clock::now(); },
         "Wait for the trace to finish, then click Edit as Vector."},
        {"no trace", [](VectorEdit& t) { t.ctx.document->borrow_mut()->trace_result.reset(); }, "Trace an image first."},
        {"subject applied",
         [](VectorEdit& t) { t.ctx.document->borrow_mut()->smart_select_subject = SmartSelectSubject{}; },
         "Edit as Vector uses the traced shapes; remove the Smart Select subject first."},
        {"Smart Select session open",
         [](VectorEdit& t) { t.ctx.document->borrow_mut()->smart_select_session = true; },
         "Edit as Vector uses the traced shapes; remove the Smart Select subject first."},
        {"Smart Select on",
         [](VectorEdit& t) { t.window->set_smart_select_active(true); },
         "Edit as Vector uses the traced shapes; remove the Smart Select subject first."},
        {"original pixels",
         [](VectorEdit& t) { t.window->set_pixel_output(true); },
         "Edit as Vector uses the traced shapes; turn off Use original pixels first."},
    };
    trace();
    // Kept outside the document because the "no trace" case resets the document's own pointer;
    // each round puts this one back.
    const auto result = ctx.document->borrow()->trace_result;
    for (const auto& c : cases) {
        {
            // Undoes what the previous setup did, so that a refusal comes from the current case.
            // The block ends this mutable borrow before setup and the command take their own.
            auto doc = ctx.document->borrow_mut();
            doc->trace_result = result;
            doc->trace_job.reset();
            doc->smart_select_subject.reset();
            doc->smart_select_session = false;
        }
        ctx.app.state->borrow_mut()->retrace_deadline.reset();
        window->set_smart_select_active(false);
        window->set_pixel_output(false);
        c.setup(*this);
        const auto statuses = statuses_of([&] { edit_as_vector(ctx); });
        // The whole list is compared, so a second status after the right one would fail as well.
        EXPECT_EQ(statuses, QVariantList{QString::fromStdString(c.message)}) << c.name;
        EXPECT_FALSE(ctx.document->borrow()->artwork) << c.name;
        EXPECT_FALSE(ctx.document->borrow()->vector_artwork) << c.name;
        EXPECT_FALSE(window->get_vector_mode()) << c.name;
    }
    // Checked once after the loop: the counter still at zero means that none of the refusals went
    // on to a rebuild.
    EXPECT_EQ(rebuilds, 0);
}

// Follows one conversion through edit, back, edit again and a retrace, comparing pointers to tell
// reuse from a new conversion. The test holds the first artwork itself, so a later one can't turn
// up at the same address and pass for it.
TEST_F(VectorEdit, EditAsVectorBackAndAgainReusesTheConversionUntilARetrace)
{
    trace();
    // State left over from working on the trace: an active ink pick, a half-made straighten
    // section and cached bleed. The conversion has to drop all three, as the checks below show.
    window->set_ink_pick_mode(1);
    ctx.document->borrow_mut()->straighten.stage = StraightenState::Stage::first_point;
    ctx.document->borrow_mut()->bleed_cache = BleedCache{};

    edit_as_vector(ctx);
    std::shared_ptr<const imp::ImportedArtwork> first;
    {
        const auto doc = ctx.document->borrow();
        ASSERT_TRUE(doc->artwork);
        first = doc->artwork;
        // Both fields share one object here. artwork is what is being edited now, while
        // vector_artwork keeps the conversion for later, so going back empties the first and
        // leaves the second.
        EXPECT_EQ(doc->vector_artwork, first);
        EXPECT_EQ(first->kind, imp::ArtworkKind::Traced);
        EXPECT_FALSE(doc->bleed_cache);
        EXPECT_EQ(doc->straighten.stage, StraightenState::Stage::idle);
    }
    // The count is read from the artwork, so the expected notice and log line follow the drawing
    // instead of a fixed number.
    const std::string shapes = std::to_string(first->objects.size());
    // Counts conversions, not switches into vector mode: it is 1 here and 2 at the end of the
    // test, although Edit as Vector takes effect three times.
    EXPECT_EQ(ctx.app.state->borrow()->vector_artwork_generation, 1u);
    EXPECT_EQ(window->get_ink_pick_mode(), 0);
    EXPECT_TRUE(window->get_vector_mode());
    EXPECT_TRUE(window->get_edit_as_vector());
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(window->get_notice_text().toStdString(),
              "Editing the trace as vector artwork: " + shapes
                  + " shapes, exactly as traced. Remove background, trimming, bleed and selected-shape inks work on "
                    "these shapes. Back to Tracing returns to the image and its settings.");
    const auto converted = log_with("[vector] trace converted to vector artwork: ");
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_TRUE(converted[0].starts_with("[vector] trace converted to vector artwork: " + shapes + " shapes, "))
        << converted[0];
    // The time taken differs from run to run, so just the start and the end of the line are
    // compared.
    EXPECT_TRUE(converted[0].ends_with(" ms)")) << converted[0];

    // A second Edit as Vector while converted does nothing.
    edit_as_vector(ctx);
    EXPECT_EQ(rebuilds, 1);

    // Both texts speak of the vector artwork, so they must be gone once the trace is shown again.
    window->set_artwork_note_text("fonts replaced");
    window->set_document_notice("a notice of the vector artwork");
    back_to_tracing(ctx);
    EXPECT_FALSE(ctx.document->borrow()->artwork);
    EXPECT_EQ(ctx.document->borrow()->vector_artwork, first);
    EXPECT_FALSE(window->get_vector_mode());
    EXPECT_FALSE(window->get_edit_as_vector());
    EXPECT_TRUE(window->get_artwork_note_text().isEmpty());
    EXPECT_TRUE(window->get_document_notice().isEmpty());
    EXPECT_EQ(window->get_notice_text().toStdString(),
              "Back to tracing: change the settings to retrace, then Edit as Vector again.");
    EXPECT_EQ(log_with("[vector] back to tracing").size(), 1u);
    // One rebuild for the conversion and one for the way back; the repeated Edit as Vector in
    // between added none.
    EXPECT_EQ(rebuilds, 2);

    edit_as_vector(ctx);
    EXPECT_EQ(ctx.document->borrow()->artwork, first) << "the same trace is not converted again";

    back_to_tracing(ctx);
    trace(); // a new trace result
    edit_as_vector(ctx);
    // The picture is the same but the trace result is new, and that alone makes the kept
    // conversion out of date.
    EXPECT_NE(ctx.document->borrow()->artwork, first);
    EXPECT_EQ(ctx.app.state->borrow()->vector_artwork_generation, 2u);
}

// Two things that must leave the document as it was: a conversion that fails, and Back to Tracing
// on artwork that did not come from a trace.
TEST_F(VectorEdit, ConversionFailureAndOpenedArtworkStay)
{
    // A result that is present but empty gets past the "Trace an image first." refusal and fails
    // in the conversion itself, which gives a different message.
    ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>();
    const auto statuses = statuses_of([&] { edit_as_vector(ctx); });
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].toString().toStdString(), "Couldn't convert the trace: the trace has no shapes.");
    EXPECT_FALSE(ctx.document->borrow()->artwork);
    EXPECT_FALSE(ctx.document->borrow()->vector_artwork);
    EXPECT_EQ(rebuilds, 0);

    auto opened = std::make_shared<imp::ImportedArtwork>();
    // The kind tells opened artwork from a converted trace. With a kind other than Traced there is
    // no tracing to return to, so the command has to leave the document and the window alone.
    opened->kind = imp::ArtworkKind::Pdf;
    ctx.document->borrow_mut()->artwork = opened;
    window->set_vector_mode(true);
    // Clears the record after the test's own set_vector_mode, so an empty event list speaks for
    // back_to_tracing alone.
    window->clear();
    back_to_tracing(ctx);
    EXPECT_TRUE(window->events().empty());
    EXPECT_EQ(ctx.document->borrow()->artwork, opened);

    // Neither runs off the UI thread.
    ctx.document->borrow_mut()->artwork.reset();
    // Joined at once, so the test thread waits while the command runs and the two don't use the
    // context at the same time. What counts here is the calling thread, not a race.
    std::thread([&] { edit_as_vector(ctx); }).join();
    EXPECT_FALSE(ctx.document->borrow()->artwork);
}

// With long work on workers the conversion runs on one and lands through the pump:
// the window is busy until then, and a conversion of a trace replaced meanwhile is dropped.
TEST_F(VectorEdit, ConversionOnAWorkerLandsThroughThePump)
{
    // Takes the place of the workers: run_task just queues, and nothing runs until run_all. The
    // test can so stop at any point between the request and the landing, with everything on one
    // thread.
    std::vector<std::function<void()>> tasks;
    ctx.long_work_on_workers = true;
    ctx.run_task = [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); };
    const auto run_all = [&tasks] {
        // The list is taken out before it runs, so a task that queued another one would add to a
        // fresh vector and not disturb this loop.
        for (auto& task : std::exchange(tasks, {}))
            task();
    };
    trace();

    edit_as_vector(ctx);
    edit_as_vector(ctx); // a second request while converting starts no second worker
    // An assertion that ends the test, because the steps below rely on exactly one queued
    // conversion.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(window->get_busy());
    EXPECT_FALSE(ctx.document->borrow()->artwork);
    // While the job is open the document counts as still being prepared, even though it has no
    // artwork yet.
    EXPECT_TRUE(design_preparation_pending(*ctx.document->borrow()));
    pump_vector_conversion(ctx); // not landed yet
    EXPECT_FALSE(ctx.document->borrow()->artwork);
    // Two separate steps: running the task produces the result, and the pump then moves it into
    // the document and the window.
    run_all();
    pump_vector_conversion(ctx);
    {
        const auto doc = ctx.document->borrow();
        ASSERT_TRUE(doc->artwork);
        EXPECT_EQ(doc->vector_artwork, doc->artwork);
        // The job is cleared on landing; left in place, it would keep later requests from starting
        // a conversion.
        EXPECT_FALSE(doc->vector_conversion_job);
    }
    EXPECT_TRUE(window->get_vector_mode());
    EXPECT_TRUE(window->get_edit_as_vector());
    EXPECT_EQ(rebuilds, 1);
    // The worker path has the same outward effects as the direct one: one generation step, one log
    // line and one rebuild.
    EXPECT_EQ(ctx.app.state->borrow()->vector_artwork_generation, 1u);
    EXPECT_EQ(log_with("[vector] trace converted to vector artwork: ").size(), 1u);

    // A retrace while converting: the old trace's artwork never lands.
    back_to_tracing(ctx);
    // A new result is needed first, since the kept conversion would otherwise be reused and no
    // task queued. The second trace below then replaces that result while its conversion still
    // waits, so the finished artwork belongs to a trace that is gone.
    trace();
    edit_as_vector(ctx);
    trace();
    run_all();
    // Taken just before the pump, so the comparison below covers the dropped conversion and not
    // the rebuilds of the steps before it.
    const int before = rebuilds;
    pump_vector_conversion(ctx);
    EXPECT_FALSE(ctx.document->borrow()->artwork);
    EXPECT_FALSE(window->get_vector_mode());
    // Dropping the result must still end the busy state, or the window would stay blocked with no
    // job left to free it.
    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(rebuilds, before);

    // A failed conversion says why; a lost one says it stopped.
    ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>();
    edit_as_vector(ctx);
    run_all();
    pump_vector_conversion(ctx);
    EXPECT_EQ(status(), "Couldn't convert the trace: the trace has no shapes.");
    EXPECT_FALSE(window->get_busy());
    trace();
    edit_as_vector(ctx);
    // Destroys the task without running it, so no result can arrive any more. The pump has to
    // notice this and close the job instead of waiting on.
    tasks.clear(); // dropped unrun
    pump_vector_conversion(ctx);
    EXPECT_EQ(status(), "Couldn't convert the trace: the conversion stopped unexpectedly.");
    EXPECT_FALSE(ctx.document->borrow()->artwork);
    EXPECT_FALSE(window->get_busy());
}

// ---- the straighten tool ----

// Two square cut lines: A from (0, 0) to (100, 100) and B from (200, 0) to (300, 100).
void set_cut_lines(const DocumentContext& ctx)
{
    auto doc = ctx.document->borrow_mut();
    // A gets index 0 and B index 1, the numbers used below for picks, edits and selections. Only
    // the lines are replaced: a straighten state or edits from an earlier round stay and need
    // their own reset.
    doc->cut_path_entries = {tracer::make_cut_path_entry(square(0, 0, 100, 100), tracer::kCutOuter),
                             tracer::make_cut_path_entry(square(200, 0, 300, 100), tracer::kCutOuter)};
}

// A click in the coordinates of the cut lines; lock asks for a horizontal or vertical section and
// matters for the second point.
struct Click {
    double x, y;
    bool lock = false;
};
// An empty tag that lets a sequence hold "run Straighten" as a step beside the clicks.
struct Straighten {};
using Step = std::variant<Click, Straighten>;

// The state after one step. A point left unset is not checked, and path is compared only together
// with a first point; its default 0 is line A.
struct Expect {
    StraightenState::Stage stage;
    std::string message; // empty: none
    std::optional<tracer::Point> first = {};
    std::optional<tracer::Point> second = {};
    std::uint64_t path = 0;
};

using S = StraightenState::Stage;
const std::string same_line = "Click the same cut line for the second point (Esc cancels).";
const std::string too_close = "The two points are too close together.";
const std::string start_on_line = "Click on a cut line to start the straight section.";

// The steps of a case share one straighten state, so each expectation builds on the steps before
// it.
TEST_F(VectorEdit, StraightenClickSequences)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Step, Expect>> steps;
    };
    // Clicks reach 4 units: (50, 3) lies 3 below the edge y = 0 and gives (50, 0), while (50, 50)
    // is 50 from the nearest edge and misses. The lock follows the larger distance: from (0, 40)
    // to (100, 60) it is 100 across against 20 down, so y stays 40 and the point is (100, 40).
    // From (30, 0) to (45, 100) it is 15 against 100, so x stays 30.
    const std::vector<Case> cases{
        {"first click beside a line picks its nearest point",
         {{Click{50, 3}, {S::first_point, "", tracer::Point{50, 0}}}}},
        {"a miss starts nothing", {{Click{50, 50}, {S::idle, start_on_line}}}},
        {"second click on another line keeps the first point",
         {{Click{50, 3}, {S::first_point, "", tracer::Point{50, 0}}},
          {Click{250, 1}, {S::first_point, same_line, tracer::Point{50, 0}}}}},
        {"second click too close",
         {{Click{50, 0}, {S::first_point, "", tracer::Point{50, 0}}},
          {Click{50.5, 0}, {S::first_point, too_close, tracer::Point{50, 0}}}}},
        {"a section on the second line",
         {{Click{201, 50}, {S::first_point, "", tracer::Point{200, 50}, std::nullopt, 1}},
          {Click{250, 99}, {S::section_chosen, "", tracer::Point{200, 50}, tracer::Point{250, 100}, 1}}}},
        {"a chosen section stays on a miss and restarts on a line",
         {{Click{50, 0}, {S::first_point, "", tracer::Point{50, 0}}},
          {Click{100, 50}, {S::section_chosen, "", tracer::Point{50, 0}, tracer::Point{100, 50}}},
          {Click{150, 50}, {S::section_chosen, start_on_line, tracer::Point{50, 0}, tracer::Point{100, 50}}},
          {Click{0, 30}, {S::first_point, "", tracer::Point{0, 30}}}}},
        {"the lock snaps onto the horizontal through the first point",
         {{Click{0, 40}, {S::first_point, "", tracer::Point{0, 40}}},
          {Click{100, 60, true}, {S::section_chosen, "", tracer::Point{0, 40}, tracer::Point{100, 40}}}}},
        {"the lock snaps onto the vertical when the click is mostly below",
         {{Click{30, 0}, {S::first_point, "", tracer::Point{30, 0}}},
          {Click{45, 100, true}, {S::section_chosen, "", tracer::Point{30, 0}, tracer::Point{30, 100}}}}},
        {"without the lock the nearest point is taken",
         {{Click{0, 40}, {S::first_point, "", tracer::Point{0, 40}}},
          {Click{100, 60}, {S::section_chosen, "", tracer::Point{0, 40}, tracer::Point{100, 60}}}}},
        {"straighten with only a first point drops it",
         {{Click{50, 0}, {S::first_point, "", tracer::Point{50, 0}}}, {Straighten{}, {S::idle, ""}}}},
    };
    for (const auto& c : cases) {
        set_cut_lines(ctx);
        // Without this reset the point or section left by the previous case would turn the next
        // first click into a second one.
        ctx.document->borrow_mut()->straighten = {};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& [step, expect] = c.steps[i];
            const int refreshes_before = refreshes;
            const auto statuses = statuses_of([&] {
                if (const auto* click = std::get_if<Click>(&step))
                    pick_straighten_point(ctx, click->x, click->y, 4, click->lock);
                else
                    straighten_selected_section(ctx);
            });
            // Steps are counted from 1 in failure messages.
            const std::string where = std::string(c.name) + ", step " + std::to_string(i + 1);
            const QVariantList want = expect.message.empty() ? QVariantList{}
                                                             : QVariantList{QString::fromStdString(expect.message)};
            EXPECT_EQ(statuses, want) << where;
            // A click asks for one refresh even when it is turned down with a message; Straighten
            // on a lone first point asks for none here.
            EXPECT_EQ(refreshes - refreshes_before, std::holds_alternative<Click>(step) ? 1 : 0) << where;
            const auto st = ctx.document->borrow()->straighten;
            EXPECT_EQ(st.stage, expect.stage) << where;
            if (expect.first) {
                ASSERT_TRUE(st.first) << where;
                // The nearest point is computed in floating point, so it is compared with a small
                // tolerance.
                EXPECT_NEAR(st.first->point.x, expect.first->x, 1e-6) << where;
                EXPECT_NEAR(st.first->point.y, expect.first->y, 1e-6) << where;
                EXPECT_EQ(st.path_index, expect.path) << where;
            }
            if (expect.second) {
                ASSERT_TRUE(st.second) << where;
                EXPECT_NEAR(st.second->point.x, expect.second->x, 1e-6) << where;
                EXPECT_NEAR(st.second->point.y, expect.second->y, 1e-6) << where;
            }
        }
        EXPECT_TRUE(ctx.document->borrow()->cut_editor.edits.empty()) << c.name << ": only Straighten edits";
    }
}

// Looks at the start and at segment ends, not along the segments. A point in the middle of a
// straight side does not count, so a match on (50, 0) means that the path has a node there.
bool passes_through(const tracer::ScenePath& path, tracer::Point p)
{
    if (path.start == p)
        return true;
    for (const auto& s : path.segments)
        if (std::abs(s.end().x - p.x) < 1e-6 && std::abs(s.end().y - p.y) < 1e-6)
            return true;
    return false;
}

TEST_F(VectorEdit, StraightenReplacesTheSectionAsAnUndoableEdit)
{
    set_cut_lines(ctx);
    // From (50, 0) forward to (100, 50): the corner (100, 0) goes.
    pick_straighten_point(ctx, 50, 0, 4, false);
    pick_straighten_point(ctx, 100, 50, 4, false);
    // Ends the test here if the clicks chose no section, as there would be no edit to look at
    // below.
    ASSERT_EQ(ctx.document->borrow()->straighten.stage, S::section_chosen);
    // The square is 400 round. From (50, 0) to (100, 50) it is 100 forward and 300 backward, so
    // forward is chosen, which is held as true.
    EXPECT_TRUE(ctx.document->borrow()->straighten.direction);
    straighten_selected_section(ctx);
    {
        const auto doc = ctx.document->borrow();
        EXPECT_EQ(doc->straighten.stage, S::idle);
        // Edits are keyed by the index of the cut line, and 0 is line A.
        ASSERT_EQ(doc->cut_editor.edits.count(0), 1u);
        const auto& path = doc->cut_editor.edits.at(0);
        EXPECT_FALSE(passes_through(path, {100, 0}));
        EXPECT_TRUE(passes_through(path, {50, 0}));
        EXPECT_TRUE(passes_through(path, {100, 50}));
        EXPECT_TRUE(passes_through(path, {0, 100}));
        // The undo entry holds the state before the edit, so its own list of edits is empty.
        EXPECT_EQ(doc->cut_editor.undo.size(), 1u);
        EXPECT_TRUE(doc->cut_editor.undo[0].edits.empty());
    }

    // A second section on the edited line: its replacement takes the place of the
    // first one's while the first stays undoable.
    ctx.document->borrow_mut()->cut_editor.redo.push_back({});
    // From the left side to the side y = 100, 40 + 30 = 70 round the corner (0, 100). Line A
    // already has an edit, so the clicks and the new section must work on that edited path.
    pick_straighten_point(ctx, 0, 60, 4, false);
    pick_straighten_point(ctx, 30, 100, 4, false);
    ASSERT_EQ(ctx.document->borrow()->straighten.stage, S::section_chosen);
    straighten_selected_section(ctx);
    {
        const auto doc = ctx.document->borrow();
        const auto& path = doc->cut_editor.edits.at(0);
        EXPECT_FALSE(passes_through(path, {100, 0})) << "built on the earlier replacement";
        EXPECT_EQ(doc->cut_editor.undo.size(), 2u);
        // The newer entry remembers the first replacement, so one undo goes back to that and not
        // to the untouched square.
        EXPECT_EQ(doc->cut_editor.undo[1].edits.size(), 1u);
        // A redo entry was put in by hand above. A new edit has to drop it, because redoing it
        // would bring back a state that doesn't follow from this one.
        EXPECT_TRUE(doc->cut_editor.redo.empty());
    }

    // A section whose line is gone by the time Straighten runs.
    pick_straighten_point(ctx, 250, 0, 4, false);
    pick_straighten_point(ctx, 300, 50, 4, false);
    ctx.document->borrow_mut()->cut_path_entries.pop_back();
    // The section was chosen on line B, index 1, and one line is left, so the index no longer
    // points at anything.
    const auto statuses = statuses_of([&] { straighten_selected_section(ctx); });
    EXPECT_EQ(statuses, QVariantList{QString("Could not straighten that section.")});
    // A straighten that fails adds no undo entry; otherwise the next undo would seem to do
    // nothing.
    EXPECT_EQ(ctx.document->borrow()->cut_editor.undo.size(), 2u);
}

// Two clicks choose the shorter way round between them, also when it runs over
// the line's start: the straight line cuts off the corner between the clicks and
// keeps the rest of the line.
TEST_F(VectorEdit, StraightenTakesTheShorterWayRoundByDefault)
{
    // cut_off is the corner between the two clicks that must go; kept lists the other three.
    struct Case {
        const char* name;
        tracer::Point first, second;
        tracer::Point cut_off;
        std::vector<tracer::Point> kept;
    };
    // Half a side on each side of a corner makes 100 against 300 the other way. Near the start,
    // (10, 0) to (0, 10) is 20 over (0, 0) against 380, so a choice by position along the line
    // alone would take the long way. The order of the clicks must not matter.
    const std::vector<Case> cases{
        {"forward along the line", {50, 0}, {100, 50}, {100, 0}, {{0, 0}, {100, 100}, {0, 100}}},
        {"backward along the line", {100, 50}, {50, 0}, {100, 0}, {{0, 0}, {100, 100}, {0, 100}}},
        {"over the line's start", {10, 0}, {0, 10}, {0, 0}, {{100, 0}, {100, 100}, {0, 100}}},
        {"over the line's start, clicked the other way", {0, 10}, {10, 0}, {0, 0}, {{100, 0}, {100, 100}, {0, 100}}},
    };
    for (const auto& c : cases) {
        set_cut_lines(ctx);
        {
            auto doc = ctx.document->borrow_mut();
            // An edit left from the previous case would be the base of the next one, and its
            // missing corner would be taken for this case's result.
            doc->cut_editor.edits.clear();
            doc->straighten = {};
        }
        pick_straighten_point(ctx, c.first.x, c.first.y, 4, false);
        pick_straighten_point(ctx, c.second.x, c.second.y, 4, false);
        straighten_selected_section(ctx);
        const auto doc = ctx.document->borrow();
        ASSERT_EQ(doc->cut_editor.edits.count(0), 1u) << c.name;
        const auto& path = doc->cut_editor.edits.at(0);
        EXPECT_FALSE(passes_through(path, c.cut_off)) << c.name;
        for (const auto& p : c.kept)
            EXPECT_TRUE(passes_through(path, p)) << c.name << ": keeps (" << p.x << ", " << p.y << ")";
    }
}

TEST_F(VectorEdit, AStalePickIsDroppedOnTheNextClick)
{
    set_cut_lines(ctx);
    pick_straighten_point(ctx, 250, 0, 4, false);
    ASSERT_EQ(ctx.document->borrow()->straighten.path_index, 1u);
    ctx.document->borrow_mut()->cut_path_entries.pop_back();
    // The pending first point belonged to the line that is gone: this click starts over.
    const auto statuses = statuses_of([&] { pick_straighten_point(ctx, 50, 1, 4, false); });
    // No message about using the same line: the click was taken as a first click, not as a refused
    // second one.
    EXPECT_TRUE(statuses.isEmpty());
    const auto st = ctx.document->borrow()->straighten;
    EXPECT_EQ(st.stage, S::first_point);
    EXPECT_EQ(st.path_index, 0u);
}

// ---- cut-line selection ----

TEST_F(VectorEdit, CutSelectionClicks)
{
    // before is the selection the click starts from, and after is the whole selection expected
    // once it is handled.
    struct Case {
        const char* name;
        std::set<std::uint64_t> before;
        double x, y;
        bool add;
        std::set<std::uint64_t> after;
    };
    // (50, 1) is 1 unit from the top of line A and within the reach of 4, so it hits index 0.
    // (150, 50) lies 50 from both squares and counts as empty space.
    const std::vector<Case> cases{
        {"a hit selects that line alone", {1}, 50, 1, false, {0}},
        {"add on a selected line deselects it", {0, 1}, 50, 1, true, {1}},
        {"add on another line adds it", {1}, 50, 1, true, {0, 1}},
        {"empty space clears the selection", {0, 1}, 150, 50, false, {}},
        {"empty space with add changes nothing", {0, 1}, 150, 50, true, {0, 1}},
    };
    set_cut_lines(ctx);
    for (const auto& c : cases) {
        ctx.document->borrow_mut()->cut_editor.selected = c.before;
        const int before = refreshes;
        edit_cut_at_point(ctx, c.x, c.y, 4, c.add);
        EXPECT_EQ(ctx.document->borrow()->cut_editor.selected, c.after) << c.name;
        // The view is refreshed on each click, even when the selection comes out unchanged.
        EXPECT_EQ(refreshes, before + 1) << c.name;
    }
    // A removed line can't be picked.
    ctx.document->borrow_mut()->cut_editor.removed = {0};
    edit_cut_at_point(ctx, 50, 1, 4, false);
    // The last case left both lines selected. With line A removed, the click finds nothing there
    // and clears the selection like a click on empty space.
    EXPECT_TRUE(ctx.document->borrow()->cut_editor.selected.empty());
}

// ---- ink picks ----

TEST_F(VectorEdit, InkPickSequences)
{
    trace();
    const auto region = [&](double x, double y) {
        const auto doc = ctx.document->borrow();
        // Labels are stored row by row, so the index is y times the width plus x, with fractions
        // cut off. There is no range check, so the point has to lie inside the image.
        return doc->trace_result->labels[std::size_t(y) * doc->trace_result->width + std::size_t(x)];
    };
    // The white canvas is the removed background.
    {
        auto p = std::make_shared<PreparedScene>();
        // One flag for each region, so a label can be used as an index into the mask. Only the
        // region under (2, 2), the canvas, is then marked as removed.
        p->removal_mask.assign(ctx.document->borrow()->trace_result->region_colours.size(), 0);
        p->removal_mask[region(2, 2)] = 1;
        ctx.document->borrow_mut()->prepared = p;
    }
    const std::string nothing =
        "Nothing printable there \u2014 pick a visible shape (the removed background can't take ink).";
    // One click and what both lists hold after it: ink 0 is white and 1 is gloss, and same asks
    // for the shapes of the same colour too.
    struct Pick {
        std::uint32_t ink;
        double x, y;
        bool same;
        std::string message;
        std::vector<ShapePick> white_after;
        std::vector<ShapePick> gloss_after;
    };
    // A pick stores the clicked point and the same-colour flag, not a shape number. red1 and red2
    // are two squares of one colour.
    const ShapePick red1{{20, 20}, false}, red1_all{{20, 20}, true}, red2{{45, 20}, false}, blue{{70, 20}, false};
    struct Case {
        const char* name;
        std::vector<Pick> picks;
    };
    // A second click removes by shape, not by point: (21, 21) differs from the stored (20, 20) but
    // lies in the same square. A same-colour pick made at (20, 20) is likewise removed from the
    // other red square at (45, 20). Taking blue out of blue, red1, red2 leaves red1, red2 in their
    // old order.
    const std::vector<Case> cases{
        {"the removed background takes no ink", {{0, 2, 2, false, nothing, {}, {}}}},
        {"outside the image", {{0, 95, 20, false, nothing, {}, {}}}},
        {"the same shape twice adds then removes",
         {{0, 20, 20, false, "", {red1}, {}}, {0, 21, 21, false, "", {}, {}}}},
        {"a same-colour pick goes with a click on any shape of that colour",
         {{0, 20, 20, true, "", {red1_all}, {}}, {0, 45, 20, false, "", {}, {}}}},
        {"single picks of one colour stay apart, in order",
         {{0, 70, 20, false, "", {blue}, {}},
          {0, 20, 20, false, "", {blue, red1}, {}},
          {0, 45, 20, false, "", {blue, red1, red2}, {}},
          {0, 70, 20, false, "", {red1, red2}, {}}}},
        {"white and gloss keep their own picks",
         {{0, 20, 20, false, "", {red1}, {}}, {1, 20, 20, false, "", {red1}, {red1}}}},
    };
    for (const auto& c : cases) {
        // Picks live in the app state, not in the document, so they would carry over into the next
        // case.
        ctx.app.state->borrow_mut()->ink_picks = {};
        for (std::size_t i = 0; i < c.picks.size(); ++i) {
            const auto& p = c.picks[i];
            const int before = refreshes;
            const auto statuses = statuses_of([&] { pick_ink_shape_at_point(ctx, p.ink, p.x, p.y, p.same); });
            const std::string where = std::string(c.name) + ", pick " + std::to_string(i + 1);
            EXPECT_EQ(statuses, p.message.empty() ? QVariantList{} : QVariantList{QString::fromStdString(p.message)})
                << where;
            // A pick that is turned down asks for a refresh as well.
            EXPECT_EQ(refreshes, before + 1) << where;
            const auto picks = ctx.app.state->borrow()->ink_picks;
            EXPECT_EQ(picks[0], p.white_after) << where;
            EXPECT_EQ(picks[1], p.gloss_after) << where;
        }
    }
}

TEST_F(VectorEdit, InkIndexBeyondGlossIsAProgrammingError)
{
    // GoogleTest runs the call in a child process, so the test goes on after the abort. The empty
    // pattern matches whatever is printed: the death itself is what is required.
    EXPECT_DEATH(pick_ink_shape_at_point(ctx, 2, 20, 20, false), "");
}

// Through the real rebuild and view refresh: what a pick stands for is what gets ink.
TEST_F(VectorEdit, APickInksTheShapesItStandsFor)
{
    // Drops the counting steps of the fixture, so rebuilds and refreshes stay at zero in this test
    // and the window's own counts are checked instead.
    ctx.steps = std::make_shared<DocumentSteps>();
    trace();
    window->set_bg_remove(true);
    window->set_cut_enabled(true);
    window->set_cut_type(1);
    window->set_ink_white(true);
    window->set_ink_white_scope(1);
    // The settings above have to be in the window before this call, and the picks below need the
    // prepared scene it makes.
    rebuild_scene(ctx);
    ASSERT_TRUE(ctx.document->borrow()->prepared);

    pick_ink_shape_at_point(ctx, 0, 20, 20, false);
    EXPECT_EQ(window->get_ink_white_picks(), 1);
    pick_ink_shape_at_point(ctx, 0, 20, 20, false);
    EXPECT_EQ(window->get_ink_white_picks(), 0);
    pick_ink_shape_at_point(ctx, 0, 20, 20, true);
    // The window counts the shapes that get ink, not the picks: this is one pick, yet it gives 2.
    EXPECT_EQ(window->get_ink_white_picks(), 2) << "both red squares";
}

} // namespace
} // namespace kl
