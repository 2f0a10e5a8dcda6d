// Saving the prepared design with one click: one file per preparation under the
// first free name, the output folder made when missing, and a failed write that
// leaves nothing and says why.
#include "document/save_design.h"

#include "../export/export_fixtures.h"
#include "document/apply_open.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using testing::DocFixture;
using testing::folder_entries;

// Without a source image, or when the path ends in a slash and so has no file name, the stem is
// "trace". One extension comes off at most, so archive.tar.gz keeps its .tar, and a leading dot
// does not start an extension. A byte that is not valid UTF-8 comes back as the three bytes of the
// replacement character, which keeps the stem valid text.
TEST(SourceFileStem, LastExtensionOffOrTrace)
{
    const struct {
        std::optional<std::filesystem::path> source;
        const char* stem;
    } cases[] = {
        {std::nullopt, "trace"},           {"/p/logo.png", "logo"},        {"/p/archive.tar.gz", "archive.tar"},
        {"/p/.hidden", ".hidden"},         {"/p/noext", "noext"},          {"/p/dir/", "trace"},
        {"/p/caf\xC3\xA9.pdf", "caf\xC3\xA9"}, {"/p/bad\xFF.png", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        PreviewDrawings drawings;
        // An empty optional leaves source_image unset, which is a different case from an image
        // whose path has no file name, though both end in "trace".
        if (c.source) {
            drawings.source_image.emplace();
            drawings.source_image->path = *c.source;
        }
        EXPECT_EQ(source_file_stem(drawings), c.stem) << (c.source ? c.source->string() : "none");
    }
}

// One call gives two texts: the sentence for the user, with the bare file name and a remedy, and a
// log line with the full path, the system's own message and a category name.
TEST(ReportSaveError, ReasonByCategory)
{
    // Category and reason are mapped separately. A used-up quota is logged under its own category
    // but reads to the user like a full drive, and file_exists keeps its category while falling
    // back to the general drive error.
    const struct {
        std::errc error;
        const char* category;
        const char* reason;
    } cases[] = {
        {std::errc::no_such_file_or_directory, "NotFound", "the folder is no longer there. Choose another folder"},
        {std::errc::permission_denied, "PermissionDenied",
         "access was refused. The file may be open in another program (close it there), or the folder may be "
         "read-only (choose another folder)"},
        {std::errc::read_only_file_system, "ReadOnlyFilesystem", "the drive is read-only. Choose another folder"},
        {std::errc::no_space_on_device, "StorageFull", "the drive is full. Free some space or choose another drive"},
        {std::errc(EDQUOT), "QuotaExceeded", "the drive is full. Free some space or choose another drive"},
        {std::errc::io_error, "Other", "the drive reported an error. Try again, or choose another folder"},
        {std::errc::file_exists, "AlreadyExists", "the drive reported an error. Try again, or choose another folder"},
    };
    for (const auto& c : cases) {
        // The whole log is compared below, so each case needs a fixture whose log is still empty.
        DocFixture f;
        const auto error = std::make_error_code(c.error);
        EXPECT_EQ(report_save_error(f.ctx, "/out/logo-cut.svg", error),
                  std::string("Couldn't save logo-cut.svg: ") + c.reason + ". Nothing was written.");
        EXPECT_EQ(f.log(), std::vector<std::string>{"[export] write failed for /out/logo-cut.svg: " + error.message()
                                                     + " (" + c.category + ")"});
    }
}

// Opens artwork named logo.pdf, so the saves are named after "logo". The output folder is not made
// here: the first successful save has to create it.
class SaveDesign : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.open_artwork(testing::import_artwork({}), f.dir / "logo.pdf");
        out = f.dir / "out";
    }
    // What the view refresh does when a setting changes: a new output scene, and
    // the saved design forgotten.
    void new_preparation()
    {
        // This scene is a traced job while the opened document is still artwork, and later saves
        // are still named logo-cut. The suffix therefore does not follow the kind of output scene.
        f.set_output(testing::traced_job(200, 100));
        // While this path is set and its file exists, a save answers with that file again.
        // Clearing it sends the next save to look for a free name.
        f.ctx.app.state->borrow_mut()->saved_design_path.reset();
    }

    DocFixture f;
    std::filesystem::path out;
};

// Covers the three ways a name is settled: the recorded file is reused, a taken name gets a
// number, and a recorded file that has vanished starts the search again.
TEST_F(SaveDesign, SecondSaveFindsTheSameFileUntilThePreparationChanges)
{
    const auto first = save_prepared_design(f.ctx);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, out / "logo-cut.svg");
    EXPECT_EQ(f.status(), "Saved logo-cut.svg");
    // The status line has the bare file name, while both path fields and the log carry the full
    // path.
    EXPECT_EQ(f.window->get_saved_path_note().toStdString(), first->string());
    EXPECT_EQ(f.window->get_saved_file_text().toStdString(), first->string());
    EXPECT_EQ(f.log(), std::vector<std::string>{"[save] " + first->string()});
    EXPECT_TRUE(testing::read_bytes(*first).ends_with("</svg>") || testing::read_bytes(*first).ends_with("</svg>\n"));

    EXPECT_EQ(save_prepared_design(f.ctx), first);
    // The listing shows that the repeated save added no numbered copy and left no temporary file
    // behind.
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"logo-cut.svg"});

    new_preparation();
    // The earlier preparation's file still holds logo-cut.svg and is not overwritten, so the
    // numbering begins at 2.
    EXPECT_EQ(save_prepared_design(f.ctx), out / "logo-cut-2.svg");

    // Deleting the saved file and saving again takes the first free name.
    std::filesystem::remove(out / "logo-cut.svg");
    // This is the file the state still records. With it gone the record no longer counts, although
    // nothing reset it, and the search begins again at the plain name.
    std::filesystem::remove(out / "logo-cut-2.svg");
    EXPECT_EQ(save_prepared_design(f.ctx), out / "logo-cut.svg");
}

TEST_F(SaveDesign, MissingOutputFolderIsCreatedWithItsParents)
{
    // Three levels are missing, so making just the last folder would fail.
    const auto deep = f.dir / "a" / "b" / "c";
    f.ctx.app.state->borrow_mut()->settings.output_dir = deep;
    EXPECT_EQ(save_prepared_design(f.ctx), deep / "logo-cut.svg");

    // Under a file, the folder can't be made: said, nothing logged.
    testing::write_bytes(f.dir / "file", "x");
    // A regular file stands where a parent folder would be needed, so creating the folder fails
    // with "Not a directory".
    f.ctx.app.state->borrow_mut()->settings.output_dir = f.dir / "file" / "out";
    f.ctx.app.state->borrow_mut()->log_lines.clear();
    // The first save's file still exists and is recorded. Without this reset the save could answer
    // with it and not reach the folder step.
    new_preparation();
    EXPECT_EQ(save_prepared_design(f.ctx), std::nullopt);
    EXPECT_EQ(f.status(), "Could not create " + (f.dir / "file" / "out").string() + ": Not a directory");
    EXPECT_TRUE(f.log().empty());
}

// The failure comes from an injected writer, after a name has been chosen: the message speaks of
// logo-cut-2.svg because the first save holds the plain name.
TEST_F(SaveDesign, FullDriveWritesNothingAndKeepsThePreviousSave)
{
    const auto first = save_prepared_design(f.ctx);
    ASSERT_TRUE(first);
    new_preparation();
    // A recorded path with no file behind it can't be reused, so a write is attempted. Being a set
    // value, it also lets the last check tell a record left alone from one that was cleared.
    f.ctx.app.state->borrow_mut()->saved_design_path = f.dir / "gone.svg"; // no longer there
    testing::FailingWrites full(std::errc::no_space_on_device);
    EXPECT_EQ(save_prepared_design(f.ctx, full), std::nullopt);
    EXPECT_EQ(f.status(),
              "Couldn't save logo-cut-2.svg: the drive is full. Free some space or choose another drive. Nothing was "
              "written.");
    // The failed name must not appear, not even as an empty file, and the earlier save must
    // survive.
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"logo-cut.svg"});
    EXPECT_EQ(f.ctx.app.state->borrow()->saved_design_path, f.dir / "gone.svg");
}

// The missing scene is noticed before the output folder is made, so neither a folder nor a status
// text results.
TEST_F(SaveDesign, NothingToSaveIsSilent)
{
    f.ctx.document->borrow_mut()->output_scene.reset();
    EXPECT_EQ(save_prepared_design(f.ctx), std::nullopt);
    EXPECT_EQ(f.status(), "");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The traced picture is measured in pixels and the file in CSS pixels, 96 to the inch. At 300
// pixels to the inch, 3000 x 1500 is 10 x 5 inches, which gives 960 x 480.
TEST(SaveDesignScale, TracedPhotoIsSavedAtItsPrintSizeUnderTheTraceLabel)
{
    DocFixture f;
    f.open_source(f.dir / "photo.jpg", 300);
    f.set_output(testing::traced_job(3000, 1500));
    const auto saved = save_prepared_design(f.ctx);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filename(), "photo-trace.svg");
    const std::string svg = testing::read_bytes(*saved);
    EXPECT_NE(svg.find("width=\"960\""), std::string::npos) << svg.substr(0, 300);
    EXPECT_NE(svg.find("height=\"480\""), std::string::npos) << svg.substr(0, 300);
}

// The window texts and the log line come with either call, but the path enters the state only when
// there is an output scene that it can stand for.
TEST(NoteSavedFile, RecordedOnlyWithAnOutputScene)
{
    DocFixture f;
    note_saved_file(f.ctx, "/out/a.svg");
    EXPECT_EQ(f.ctx.app.state->borrow()->saved_design_path, std::nullopt);
    EXPECT_EQ(f.window->get_saved_path_note().toStdString(), "/out/a.svg");
    EXPECT_EQ(f.window->get_saved_file_text().toStdString(), "/out/a.svg");
    f.set_output(testing::traced_job(10, 10));
    note_saved_file(f.ctx, "/out/b.svg");
    EXPECT_EQ(f.ctx.app.state->borrow()->saved_design_path, std::filesystem::path("/out/b.svg"));
    EXPECT_EQ(f.log(), (std::vector<std::string>{"[save] /out/a.svg", "[save] /out/b.svg"}));
}

TEST(ErrorCard, ShownOnlyOnTheUiThread)
{
    DocFixture f;
    // The thread's id differs from the UI thread's, so the call must leave the window alone.
    // Joining first makes sure it has finished before the card is read.
    std::thread([&] { show_error_card(f.ctx.app.ui_thread, f.ctx.app.window, "Tracing failed", "m", "d"); }).join();
    EXPECT_FALSE(f.window->get_notice_card().shown);
    show_error_card(f.ctx.app.ui_thread, f.ctx.app.window, "Tracing failed", "The traced SVG could not be parsed.",
                    "bad token");
    const NoticeCard card = f.window->get_notice_card();
    EXPECT_TRUE(card.shown);
    EXPECT_EQ(card.title.toStdString(), "Tracing failed");
    EXPECT_EQ(card.message.toStdString(), "The traced SVG could not be parsed.");
    EXPECT_EQ(card.detail.toStdString(), "bad token");
    // The card's title is also put in the notice line.
    EXPECT_EQ(f.window->get_notice_text().toStdString(), "Tracing failed");
}

} // namespace
} // namespace kl
