// The sample jobs, the nested sheet's export to a chosen file and its send into
// the Print & Cut folder: names, free names, refusals, failures and what is said
// where.
#include "handlers/nest_test_bench.h"

#include "app/media.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

namespace kl {
namespace {

using testing::NestBench;

std::uint64_t total_copies(const std::vector<tracer::NestDesign>& designs)
{
    // The start value's type sets the type of the running sum; a plain 0 would add up in int.
    return std::accumulate(designs.begin(), designs.end(), std::uint64_t(0),
                           [](std::uint64_t sum, const tracer::NestDesign& d) { return sum + d.copies; });
}

std::vector<std::string> names_of(const std::vector<tracer::NestDesign>& designs)
{
    // Names stay in queue order, so the comparisons below check the order as well as the content.
    std::vector<std::string> out;
    for (const auto& d : designs)
        out.push_back(d.name);
    return out;
}

// The supplied sample artwork, stood in for by the grouped sample files.
void write_supplied_samples(const std::filesystem::path& folder)
{
    // copy_file creates no folders, and it throws when its target exists, so this helper is meant
    // for one call per folder.
    std::filesystem::create_directories(folder);
    const std::filesystem::path from = tracer::testing::nest_samples_source();
    std::filesystem::copy_file(from / "grouped_badge.eps", folder / "affinity-L.eps");
    std::filesystem::copy_file(from / "two_part_label.eps", folder / "affinity-diamond.eps");
}

TEST(NestSampleFiles, TheSuppliedArtworkShipsWithTheSamples)
{
    EXPECT_EQ(NestHandlerOptions::default_sample_folder(), tracer::grouped_fixture_folder());
    const auto designs = sample_job_designs(5, tracer::testing::nest_samples_source());
    ASSERT_TRUE(designs) << designs.error().message;
    EXPECT_EQ(names_of(*designs), (std::vector<std::string>{"L artwork", "Diamond artwork"}));
    for (const auto& d : *designs)
        EXPECT_FALSE(d.footprint.empty()) << d.name;
}

class NestSamples : public ::testing::Test {
protected:
    // The table test uses this bench only for its scratch folder and builds a separate one for
    // each row.
    NestBench bench;
};

TEST_F(NestSamples, EachChoiceReplacesTheQueueAndSetsItsRoll)
{
    const std::filesystem::path supplied = bench.scratch / "supplied";
    write_supplied_samples(supplied);
    // copies is the total over all designs of the job. A choice outside the list falls back to the
    // first job, so -7 expects the same as 0. A row without rotation leaves the two switches
    // unchecked.
    struct Case {
        int choice;
        std::vector<std::string> names;
        std::uint64_t copies;
        std::optional<Media> media; // none: unchanged
        std::optional<bool> rotation;
    } cases[] = {
        {0, {"Circle · bleed + white", "Star", "Crescent", "L-shape", "Narrow strip", "Irregular sticker"}, 36,
         std::nullopt, std::nullopt},
        {1, {"Circle · bleed + white"}, 60, std::nullopt, std::nullopt},
        {2, {"Circle · bleed + white", "Star", "Crescent", "L-shape", "Narrow strip", "Irregular sticker"}, 150,
         std::nullopt, std::nullopt},
        {3, {"Interlocking L"}, 24, Media{4, 75, 5, 5, 5, 1, true}, std::nullopt},
        {4, {"Tilted sticker · bleed + white"}, 1, Media{4, 300, 10, 10, 10, 2, true}, true},
        {5, {"L artwork", "Diamond artwork"}, 10, Media{0, 500, 10, 10, 10, 2, false}, false},
        {-7, {"Circle · bleed + white", "Star", "Crescent", "L-shape", "Narrow strip", "Irregular sticker"}, 36,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh bench for each row, so that no queue, media or preferences file carries over
        // from the row before.
        NestBench b;
        b.options.sample_folder = supplied.string();
        // Installing again hands the handlers the options with the new sample folder.
        install_nest_handlers(*b.window, b.ctx, b.nest, b.options);
        // Inches on and odd rotations, so what a job sets shows.
        {
            // The block ends this borrow before the load handler needs the state. Two old designs,
            // a source and an open edit are put in place so that the test can see each of them go.
            auto state = b.nest->borrow_mut();
            state->media.inches = true;
            tracer::NestDesign old;
            old.name = "old";
            state->designs = {old, old};
            state->design_sources = {std::make_shared<const QueuedDesignSource>(), nullptr};
            state->editing_index = 0;
        }
        // The switches start as the opposite of what the row expects: a job that sets true finds
        // false, and a job that sets false finds true. A match afterwards can then only come from
        // the load.
        b.window->set_nest_allow_rotation(!c.rotation.value_or(true));
        b.window->set_nest_free_rotation(!c.rotation.value_or(true));
        b.window->set_nest_selected_row(1);
        b.window->set_nest_sample_choice(c.choice);
        b.window->invoke_on_load_nest_samples();

        const auto state = b.nest->borrow();
        EXPECT_EQ(names_of(state->designs), c.names) << c.choice;
        EXPECT_EQ(total_copies(state->designs), c.copies) << c.choice;
        // Jobs without media of their own must leave the user's settings alone, so the expected
        // value is the default with the inches setting made above.
        Media expected;
        expected.inches = true;
        EXPECT_EQ(state->media, c.media.value_or(expected)) << c.choice;
        if (c.rotation) {
            EXPECT_EQ(b.window->get_nest_allow_rotation(), *c.rotation);
            EXPECT_EQ(b.window->get_nest_free_rotation(), *c.rotation);
        }
        if (c.media) {
            // The text field has to follow the new media too, written in the unit that those media
            // use.
            EXPECT_EQ(b.window->get_nest_width_text().toStdString(), format_length(c.media->width, c.media->inches));
        }
        // A vector built from a size alone holds null pointers. This checks both that the old
        // source is gone and that the list is again as long as designs.
        EXPECT_EQ(state->design_sources, std::vector<std::shared_ptr<const QueuedDesignSource>>(state->designs.size()));
        // The edit pointed at a design that is no longer queued, so its index may not survive.
        EXPECT_FALSE(state->editing_index);
        EXPECT_EQ(b.window->get_nest_selected_row(), 0);
        // Row 1 was selected before the load, so the quantity has to be rewritten for row 0.
        // Choice 1 has a single design with all 60 copies, so the field reads 60.
        EXPECT_EQ(b.window->get_nest_quantity_text().toStdString(), std::to_string(state->designs[0].copies));
        EXPECT_EQ(b.message(), "Sample job loaded. Choose a search budget and optimise the layout.");
        // Sample media are shown, never saved.
        EXPECT_FALSE(std::filesystem::exists(media_preferences_path(b.env))) << c.choice;
    }
}

TEST_F(NestSamples, LoadingStopsARunningOptimisationForTheJobChange)
{
    {
        // An empty queue would refuse to start, so one blank design is added, with its entry in
        // the parallel source list.
        auto state = bench.nest->borrow_mut();
        state->designs.resize(1);
        state->design_sources.resize(1);
    }
    bench.window->invoke_on_optimise_nest();
    ASSERT_TRUE(bench.running());
    // Taken before the load, so that the flag belonging to this run can still be read after the
    // run has been abandoned.
    const auto stop = bench.nest->borrow()->stop_requested;
    bench.window->set_nest_sample_choice(1);
    bench.window->invoke_on_load_nest_samples();
    EXPECT_FALSE(bench.running());
    EXPECT_TRUE(stop->load());
    const auto messages = bench.window->writes("nest_message");
    ASSERT_GE(messages.size(), 2);
    // The load writes its own message last, so the notice about the stopped run is the one before
    // it. The size check above keeps this index in range.
    EXPECT_EQ(messages[messages.size() - 2].toString().toStdString(),
              "The job changed, so the running optimisation was stopped. Optimise again.");
}

TEST_F(NestSamples, MissingSuppliedArtworkLeavesTheQueueAsItWasAndSaysSo)
{
    // The folder is never created, so the artwork of choice 5 cannot be found.
    bench.options.sample_folder = (bench.scratch / "nothing here").string();
    install_nest_handlers(*bench.window, bench.ctx, bench.nest, bench.options);
    {
        auto state = bench.nest->borrow_mut();
        tracer::NestDesign kept;
        kept.name = "kept";
        state->designs = {kept};
        state->design_sources = {nullptr};
        // A layout is held as well, to show that a failed load leaves the current result in place
        // along with the queue.
        state->smart_layout = testing::named_layout("kept layout", 10);
    }
    // Choice 5 would switch rotation off, as the table above shows, so finding it still on proves
    // that nothing was applied before the failure.
    bench.window->set_nest_allow_rotation(true);
    bench.window->set_nest_sample_choice(5);
    bench.window->invoke_on_load_nest_samples();
    const auto state = bench.nest->borrow();
    EXPECT_EQ(names_of(state->designs), std::vector<std::string>{"kept"});
    EXPECT_EQ(testing::layout_name(state->smart_layout), "kept layout");
    EXPECT_EQ(state->media, Media{});
    EXPECT_TRUE(bench.window->get_nest_allow_rotation());
    EXPECT_TRUE(bench.message().starts_with("The sample job could not be loaded, so the queue is unchanged: "))
        << bench.message();
    // The message must go on after the prefix, with the reason for the failure.
    EXPECT_GT(bench.message().size(), std::string(kSampleMissingPrefix).size());
}

// ---- the nested sheet ----

TEST(NestHotFolderName, EveryCharacterThatIsNoLetterDigitOrUnderscoreBecomesADash)
{
    // Only the first design gives the name, and an empty queue gives "smart". In "Red Fox #2" the
    // first space becomes one dash and the space and # become two, which gives Red-Fox--2. Letters
    // outside ASCII are kept.
    struct Case {
        std::vector<std::string> names;
        std::string first;
    } cases[] = {
        {{"Red Fox #2"}, "Red-Fox--2-nest.pdf"},
        {{"Über_Straße 3"}, "Über_Straße-3-nest.pdf"},
        {{"a.b/c\\d", "second"}, "a-b-c-d-nest.pdf"},
        {{"狐"}, "狐-nest.pdf"},
        {{"😀x"}, "-x-nest.pdf"}, // one dash for one character, however many bytes it takes
        {{}, "smart-nest.pdf"},
    };
    for (const Case& c : cases) {
        std::vector<tracer::NestDesign> designs;
        for (const auto& n : c.names) {
            tracer::NestDesign d;
            d.name = n;
            designs.push_back(d);
        }
        // Candidate 1 is the plain name; numbers are added only from the second candidate on.
        const HotFolderName name = nest_hot_folder_name(designs);
        EXPECT_EQ(name.candidate(1), c.first);
    }
}

// Starts with one design of two copies and a valid layout for it. The folder exists on disk, but
// the settings do not name it until a test calls set_hot_folder().
class NestSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = bench.nest->borrow_mut();
        state->designs.push_back(testing::rectangle_design("Red Fox #2", 20, 10, 2));
        state->design_sources.push_back(nullptr);
        // The layout is made for the media held in the state, so it counts as current. A test
        // makes it stale by changing a media field afterwards.
        const tracer::NestMedia media = testing::media_in_pixels(state->media);
        const auto& d = state->designs[0];
        state->smart_layout = testing::placed_layout(
            state->designs, {testing::instance_at(d, 0, 60, 60), testing::instance_at(d, 0, 300, 60)}, media);
        // An invalid layout would make the tests below fail for the wrong reason, so the setup
        // itself is checked first.
        ASSERT_TRUE(tracer::validate_layout(state->designs, *state->smart_layout));
        folder = bench.scratch / "hot";
        std::filesystem::create_directories(folder);
        // The dialog's nested event loop may run any handler: no borrow of the
        // Varov Azar state may be held across it.
        bench.dialogs->while_open = [this] {
            bench.take_every_borrow();
            auto taken = bench.nest->borrow_mut();
        };
    }
    // Format 0 is used unless a test asks for another; 1 selects EPS. The borrow ends on return,
    // before a handler reads the settings.
    void set_hot_folder(std::optional<std::filesystem::path> dir, int format = 0)
    {
        auto state = bench.ctx.app().state->borrow_mut();
        state->settings.print_cut_dir = std::move(dir);
        state->settings.print_cut_format = format;
    }
    std::vector<std::string> folder_names() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no set order, so they are sorted before being
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    NestBench bench;
    std::filesystem::path folder;
};

TEST_F(NestSheet, ExportWritesThePdfWhereTheDialogSays)
{
    const auto target = bench.scratch / "sheet.pdf";
    // The answer has to be queued before the export is invoked, because the dialog is answered
    // within that call.
    bench.dialogs->answer(target);
    bench.window->invoke_on_export_nest_pdf();
    ASSERT_EQ(bench.dialogs->shown().size(), 1u);
    const FileDialogRequest& request = bench.dialogs->shown()[0].request;
    EXPECT_EQ(request.title, "Export Varov Azar PDF");
    EXPECT_EQ(request.filters, (std::vector<FileFilter>{{"Production PDF", {"pdf"}}}));
    // The dialog proposes a fixed name, unlike the Print & Cut folder, where the first design
    // gives the name.
    EXPECT_EQ(request.proposed_name, "smart-nest.pdf");
    EXPECT_FALSE(request.start_folder);
    EXPECT_EQ(bench.message(), "Exported " + target.string());
    std::ifstream in(target, std::ios::binary);
    // The header "%PDF-1.7" is exactly 8 bytes, so reading that many shows both the file type and
    // its version.
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "%PDF-1.7");
}

TEST_F(NestSheet, TheAutomationPathTakesThePlaceOfTheDialog)
{
    const auto target = bench.scratch / "auto.pdf";
    // No dialog answer is queued, so the target can only come from this variable.
    bench.env.set("TESSAVAL_TEST_NEST_EXPORT", target.string());
    bench.window->invoke_on_export_nest_pdf();
    EXPECT_TRUE(bench.dialogs->shown().empty());
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(bench.message(), "Exported " + target.string());
}

TEST_F(NestSheet, ExportRefusalsAndFailures)
{
    const std::string before = "before";
    // Cancelled: nothing is said.
    bench.window->set_nest_message(before.c_str());
    // With no answer queued the dialog counts as cancelled, and the earlier message must stay as
    // it was.
    bench.window->invoke_on_export_nest_pdf();
    EXPECT_EQ(bench.message(), before);

    // A folder that does not exist: the save error's text, no file.
    const auto nowhere = bench.scratch / "missing" / "sheet.pdf";
    // Only the scratch folder's subfolder is absent. The export must report the error and not
    // create that subfolder.
    bench.dialogs->answer(nowhere);
    bench.window->invoke_on_export_nest_pdf();
    EXPECT_TRUE(bench.message().starts_with("Couldn't save sheet.pdf")) << bench.message();
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    // A design without its prepared page: the writer's sentence.
    bench.nest->borrow_mut()->designs[0].source_pdf.clear();
    // The layout is still in place and the target folder exists, so the failure can only come from
    // the design's cleared page.
    bench.dialogs->answer(bench.scratch / "sheet.pdf");
    bench.window->invoke_on_export_nest_pdf();
    EXPECT_TRUE(bench.message().starts_with("Export failed: ")) << bench.message();
    EXPECT_FALSE(std::filesystem::exists(bench.scratch / "sheet.pdf"));
}

TEST_F(NestSheet, AStaleOrMissingLayoutIsNeitherExportedNorSent)
{
    // With a valid folder set, the refusal to send can only come from the layout.
    set_hot_folder(folder);
    // Only the text field changes; the layout was made for a width of 500 and no longer matches
    // 600.
    bench.window->set_nest_width_text("600");
    bench.window->invoke_on_export_nest_pdf();
    EXPECT_TRUE(bench.message().starts_with("Not exported: The media settings changed")) << bench.message();
    bench.window->invoke_on_send_nest_to_hot_folder();
    EXPECT_TRUE(bench.message().starts_with("Not sent: The media settings changed")) << bench.message();
    // The layout is checked before the user is asked for a file, so no dialog may have appeared.
    EXPECT_TRUE(bench.dialogs->shown().empty());
    EXPECT_TRUE(folder_names().empty());

    // With no layout at all both actions do nothing and say nothing, unlike the stale case above.
    // The message set next would reveal any text they wrote.
    bench.nest->borrow_mut()->smart_layout.reset();
    bench.window->set_nest_message("quiet");
    bench.window->invoke_on_export_nest_pdf();
    bench.window->invoke_on_send_nest_to_hot_folder();
    EXPECT_EQ(bench.message(), "quiet");
    EXPECT_TRUE(bench.dialogs->shown().empty());
}

TEST_F(NestSheet, SendingUsesTheFirstDesignsNameAndTheNextFreeName)
{
    set_hot_folder(folder);
    bench.window->invoke_on_send_nest_to_hot_folder();
    // The same sentence goes to the message, the status and the log, so the user sees it wherever
    // they look.
    const std::string first = "Sent Red-Fox--2-nest.pdf (2 copies) to the Print & Cut folder.";
    EXPECT_EQ(bench.message(), first);
    EXPECT_EQ(bench.last_status(), first);
    EXPECT_EQ(bench.last_log(), first);
    // The layout's length is in pixels and the log gives millimetres with one decimal: 378 px
    // would read 100.0 mm.
    const double length_mm = bench.nest->borrow()->smart_layout->length / kPixelsPerMillimetre;
    char expected_length[32];
    std::snprintf(expected_length, sizeof expected_length, "%.1f", length_mm);
    const auto log = bench.log();
    ASSERT_GE(log.size(), 2u);
    // The line with the full path and length is logged just before the user's sentence, so it is
    // second from the end.
    EXPECT_EQ(log[log.size() - 2], "[print & cut] nested " + (folder / "Red-Fox--2-nest.pdf").string()
                                       + " \u00b7 2 copies \u00b7 " + expected_length + " mm");

    bench.window->invoke_on_send_nest_to_hot_folder();
    // The first file is still in the folder, so sending again takes the next free name, numbered
    // from 2, and overwrites nothing.
    EXPECT_EQ(bench.message(), "Sent Red-Fox--2-nest-2.pdf (2 copies) to the Print & Cut folder.");
    // The numbered file sorts first because '-' comes before '.' in ASCII.
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"Red-Fox--2-nest-2.pdf", "Red-Fox--2-nest.pdf"}));
}

TEST_F(NestSheet, AnEpsFormatSettingStillSendsAPdfAndSaysSo)
{
    set_hot_folder(folder, 1);
    bench.window->invoke_on_send_nest_to_hot_folder();
    // The format setting does not block a nested job; the text gains a sentence explaining why the
    // file is not an EPS.
    EXPECT_EQ(bench.message(),
              "Sent Red-Fox--2-nest.pdf (2 copies) to the Print & Cut folder. Nested jobs are always sent as PDF.");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Red-Fox--2-nest.pdf"});
}

TEST_F(NestSheet, WithoutAFolderTheSettingsStatusIsRefreshedAndTheUserTold)
{
    // A path that was never set and a path that is set but empty both count as no folder. The type
    // is spelled out so that the second entry holds an empty path instead of no value.
    for (std::optional<std::filesystem::path> dir : {std::optional<std::filesystem::path>{},
                                                     std::optional<std::filesystem::path>{""}}) {
        set_hot_folder(dir);
        // Closed again on each pass, so that finding it open proves this send opened the settings.
        bench.window->set_settings_open(false);
        bench.window->invoke_on_send_nest_to_hot_folder();
        EXPECT_EQ(bench.message(), "Set a Print & Cut folder in Settings first.");
        EXPECT_EQ(bench.last_status(), "Set a Print & Cut folder in Settings first.");
        EXPECT_EQ(bench.last_log(), "Set a Print & Cut folder in Settings first.");
        EXPECT_TRUE(bench.window->get_settings_open());
    }
}

TEST_F(NestSheet, AFolderThatCannotTakeTheJobIsNamed)
{
    const auto missing = bench.scratch / "gone";
    // This path is set but was never created. The send must name the problem and must not create
    // the folder, as the last check confirms.
    set_hot_folder(missing);
    bench.window->invoke_on_send_nest_to_hot_folder();
    EXPECT_TRUE(bench.message().starts_with("Nothing was sent: the Print & Cut folder ")) << bench.message();
    EXPECT_NE(bench.message().find("doesn't exist"), std::string::npos);
    EXPECT_EQ(bench.last_status(), bench.message());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The real calls, except that every new file fails as on a full drive.
class FullDrive final : public HotFolderSystem {
public:
    // Every attempt to create a file fails here, before any data can be written. The error code is
    // a standard one, so the handler can recognise its kind, which the log later shows as
    // StorageFull.
    std::expected<int, std::error_code> create_new(const std::filesystem::path&) override
    {
        return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    }
    std::error_code write_all(int fd, std::span<const std::byte> b) override { return real().write_all(fd, b); }
    std::error_code flush(int fd) override { return real().flush(fd); }
    std::error_code close(int fd) override { return real().close(fd); }
    std::error_code link(const std::filesystem::path& a, const std::filesystem::path& b) override
    {
        return real().link(a, b);
    }
    std::error_code move_no_replace(const std::filesystem::path& a, const std::filesystem::path& b) override
    {
        return real().move_no_replace(a, b);
    }
    bool exists(const std::filesystem::path& p) override { return real().exists(p); }
    void remove(const std::filesystem::path& p) override { real().remove(p); }
    long process_id() const override { return real().process_id(); }
    std::uint64_t now_ns() const override { return real().now_ns(); }

private:
    // Refers to the shared system object and owns nothing; the overrides above pass their calls on
    // to it unchanged.
    static HotFolderSystem& real() { return posix_hot_folder_system(); }
};

TEST_F(NestSheet, AFailedWriteIsLoggedWithItsKindAndExplained)
{
    // The options hold a plain pointer to this object, so it has to outlive the send below.
    FullDrive full;
    bench.options.hot_folder = &full;
    install_nest_handlers(*bench.window, bench.ctx, bench.nest, bench.options);
    set_hot_folder(folder);
    bench.window->invoke_on_send_nest_to_hot_folder();
    const auto log = bench.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[log.size() - 2].starts_with("[print & cut] write failed in " + folder.string() + ": "))
        << log[log.size() - 2];
    // The kind of error is expected at the end of the log line, while the user's message gives the
    // reason in words.
    EXPECT_TRUE(log[log.size() - 2].ends_with(" (StorageFull)")) << log[log.size() - 2];
    EXPECT_TRUE(bench.message().starts_with("Nothing was sent: Kestraline couldn't write to the Print & Cut folder "
                                            + folder.string() + " because "))
        << bench.message();
    // The middle of the sentence depends on the system's wording, so only its beginning and its
    // end are compared.
    EXPECT_TRUE(bench.message().ends_with(". Your artwork is still open; send again when the folder is ready."));
    EXPECT_EQ(bench.last_status(), bench.message());
    // A failed send may leave no partial or temporary file behind in the folder.
    EXPECT_TRUE(folder_names().empty());
}

} // namespace
} // namespace kl
