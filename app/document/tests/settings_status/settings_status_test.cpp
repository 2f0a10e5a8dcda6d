// The Settings window's status lines: what the file system says about each path
// field (trimmed, links followed), Ghostscript found by the search when the field
// is empty, and opening the window with fresh values from the saved settings.
#include "document/settings_status.h"

#include "../export/export_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace kl {
namespace {

using testing::DocFixture;

// A folder with a directory, a file, a link to the directory and a program file
// in a versioned install layout.
struct Paths {
    // Declared first because the paths below are built from it, and members are initialised in
    // order of declaration.
    testing::ScratchDir dir;
    std::filesystem::path folder = dir / "folder";
    std::filesystem::path file = dir / "file.txt";
    std::filesystem::path link = dir / "link";
    // The folder two levels above the program carries the version, and the status line takes its
    // "Found" name from there.
    std::filesystem::path gs = dir / "gs10.03.1" / "bin" / "gs";
    Paths()
    {
        std::filesystem::create_directories(folder);
        testing::write_bytes(file, "x");
        std::filesystem::create_symlink(folder, link);
        std::filesystem::create_directories(gs.parent_path());
        testing::write_bytes(gs, "#!/bin/sh\n");
        ::chmod(gs.c_str(), 0755);
    }
};

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A folder that does not exist yet still counts as good, since a save can make it. An empty or
// blank field and a path to a plain file do not.
TEST(SettingsStatus, OutputFolder)
{
    // One set of paths serves all the cases. "new/deeper" is reported as something to be created,
    // and the check itself is not the step that creates it.
    Paths p;
    const struct {
        QString text;
        const char* status;
        bool good;
    } cases[] = {
        {"", "Required", false},
        {"   ", "Required", false},
        {q(p.folder), "Exists", true},
        {"  " + q(p.folder) + "\t", "Exists", true},
        {q(p.link), "Exists", true},
        {q(p.dir / "new" / "deeper"), "Will be created", true},
        {q(p.file / "sub"), "Will be created", true}, // the query fails: counts as creatable
        {q(p.file), "Not a folder", false},
    };
    for (const auto& c : cases) {
        DocFixture f;
        f.window->set_settings_output_dir(c.text);
        // The returned value and the window's own flag have to agree, so a caller can rely on the
        // result without reading the window back.
        EXPECT_EQ(refresh_output_folder_status(f.ctx.app.ui_thread, f.ctx.app.window), c.good) << c.text.toStdString();
        EXPECT_EQ(f.window->get_settings_output_dir_status().toStdString(), c.status) << c.text.toStdString();
        EXPECT_EQ(f.window->get_settings_output_dir_ok(), c.good) << c.text.toStdString();
    }
}

// Unlike the output folder, this one is not promised to be created: an absent path is an error. A
// blank field is not good either, but its text says that it is optional.
TEST(SettingsStatus, PrintAndCutFolder)
{
    Paths p;
    // A path to a plain file and a path to nothing share this message.
    const char* missing = "Not found. Choose the folder VersaWorks watches";
    const struct {
        QString text;
        const char* status;
        bool good;
    } cases[] = {
        {" ", "Not set (optional)", false},   {q(p.folder), "OK", true},         {q(p.link), "OK", true},
        {q(p.file), missing, false},          {q(p.dir / "gone"), missing, false},
    };
    for (const auto& c : cases) {
        DocFixture f;
        f.window->set_settings_print_cut_dir(c.text);
        refresh_hot_folder_status(f.ctx.app.ui_thread, f.ctx.app.window);
        EXPECT_EQ(f.window->get_settings_print_cut_status().toStdString(), c.status) << c.text.toStdString();
        EXPECT_EQ(f.window->get_settings_print_cut_ok(), c.good) << c.text.toStdString();
    }
}

// A path in the field is judged by itself, and the search runs when the field is empty. The
// "missing" case shows this: its variable names a working program, yet the answer is still "File
// not found".
TEST(SettingsStatus, Ghostscript)
{
    Paths p;
    // The search path entry is .../tools/bin, so the name found for its gs is "tools", the folder
    // above bin.
    const auto on_path = p.dir / "tools" / "bin";
    std::filesystem::create_directories(on_path);
    testing::write_bytes(on_path / "gs", "#!/bin/sh\n");
    ::chmod((on_path / "gs").c_str(), 0755);
    const struct {
        const char* name;
        QString text;
        // Each case brings its own environment, so a Ghostscript installed on the machine running
        // the tests can't change the answers.
        platform::FixedEnvironment env;
        std::string status;
        bool good;
    } cases[] = {
        {"program file", q(p.gs), {}, "OK", true},
        {"padded", "  " + q(p.gs) + " ", {}, "OK", true},
        {"a folder", q(p.folder), {}, "File not found", false},
        {"missing", q(p.dir / "nope"), {{"TESSAVAL_GS", p.gs.string()}}, "File not found", false},
        {"found by the variable", "", {{"TESSAVAL_GS", p.gs.string()}, {"PATH", ""}}, "Found gs10.03.1", true},
        {"found on the search path", "", {{"PATH", on_path.string()}}, "Found tools", true},
        {"none installed", "", {{"PATH", (p.dir / "empty").string()}}, "Not installed (optional)", false},
        // The gate of the exports does not apply here.
        {"dev tools irrelevant", "", {{"TESSAVAL_GS", p.gs.string()}, {"TESSAVAL_DEV_TOOLS", "1"}}, "Found gs10.03.1",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocFixture f;
        f.window->set_settings_ghostscript(c.text);
        refresh_ghostscript_status(f.ctx.app.ui_thread, f.ctx.app.window, c.env);
        EXPECT_EQ(f.window->get_settings_ghostscript_status().toStdString(), c.status);
        EXPECT_EQ(f.window->get_settings_ghostscript_ok(), c.good);
    }
}

// The name is that of the program's grandparent folder: /usr/bin/gs gives "usr". Where that folder
// has no name, as with /bin/gs under the root or the relative bin/gs, the program's own file name
// is used instead.
TEST(SettingsStatus, FoundNameIsTheVersionFolder)
{
    const struct {
        const char* program;
        const char* name;
    } cases[] = {{"/x/gs10.03.1/bin/gs", "gs10.03.1"}, {"/usr/bin/gs", "usr"}, {"/bin/gs", "gs"}, {"bin/gs", "gs"},
                 {"gs", "gs"}};
    for (const auto& c : cases)
        EXPECT_EQ(ghostscript_found_name(c.program), c.name) << c.program;
}

// The fields hold valid paths, so a refresh that did run would have something to write. Silence
// therefore comes from the thread or window check and not from empty input.
TEST(SettingsStatus, NothingHappensOffTheUiThreadOrWithoutAWindow)
{
    Paths p;
    DocFixture f;
    f.window->set_settings_output_dir(q(p.folder));
    f.window->set_settings_print_cut_dir(q(p.folder));
    f.window->set_settings_ghostscript(q(p.gs));
    // The setters above were recorded as events too; they are dropped so that the transcript holds
    // just what the refreshes do.
    f.window->clear();
    // Starts true, so the false expected below has to come from the call.
    bool usable = true;
    std::thread([&] {
        usable = refresh_output_folder_status(f.ctx.app.ui_thread, f.ctx.app.window);
        refresh_hot_folder_status(f.ctx.app.ui_thread, f.ctx.app.window);
        refresh_ghostscript_status(f.ctx.app.ui_thread, f.ctx.app.window);
    }).join();
    EXPECT_FALSE(usable);
    EXPECT_TRUE(f.window->events().empty()) << f.window->transcript().join("\n").toStdString();

    std::weak_ptr<MainWindow> gone;
    {
        auto w = std::make_shared<RecordingMainWindow>();
        // The window is destroyed at the end of this block, which leaves the weak pointer expired.
        gone = w;
    }
    // The thread is the right one here, so the missing window alone makes the answer false.
    EXPECT_FALSE(refresh_output_folder_status(std::this_thread::get_id(), gone));
}

// Saved values are copied into the fields, then the statuses are worked out from those fields,
// then the package page is refreshed, and the window opens last.
TEST(SettingsStatus, OpeningTheWindowStartsFromTheSavedSettings)
{
    Paths p;
    DocFixture f;
    {
        // The borrow ends with this block, before the refresh needs the state itself.
        auto state = f.ctx.app.state->borrow_mut();
        state->settings.output_dir = p.folder;
        // A file in place of a folder gives this field an error text, which can't be mistaken for
        // the good status of the output folder.
        state->settings.print_cut_dir = p.file;
        state->settings.ghostscript = std::nullopt;
        state->settings.print_cut_format = 1;
    }
    f.env.set("TESSAVAL_GS", p.gs.string());
    // Unsaved edits from an earlier opening are replaced.
    f.window->set_settings_ghostscript("/edited/but/not/saved");
    std::vector<std::string> seen_by_package_page;
    // This step stands in for the package page and notes what the window shows at the moment it is
    // called. Finding all three statuses filled in and the window still closed proves the order.
    f.ctx.steps->refresh_ai_package_page = [&](const DocumentContext& ctx) {
        const auto w = ctx.window_here();
        seen_by_package_page = {w->get_settings_print_cut_status().toStdString(),
                                w->get_settings_output_dir_status().toStdString(),
                                w->get_settings_ghostscript_status().toStdString(),
                                w->get_settings_open() ? "open" : "closed"};
    };
    refresh_settings_status(f.ctx);
    EXPECT_EQ(f.window->get_settings_output_dir().toStdString(), p.folder.string());
    EXPECT_EQ(f.window->get_settings_print_cut_dir().toStdString(), p.file.string());
    // The unsaved edit is gone and the field stays empty. The program found by the search shows up
    // in the status and is not written into the field as if it had been chosen.
    EXPECT_EQ(f.window->get_settings_ghostscript().toStdString(), "");
    EXPECT_EQ(f.window->get_settings_print_cut_format(), 1);
    EXPECT_EQ(seen_by_package_page, (std::vector<std::string>{"Not found. Choose the folder VersaWorks watches",
                                                              "Exists", "Found gs10.03.1", "closed"}));
    EXPECT_TRUE(f.window->get_settings_open());
}

} // namespace
} // namespace kl
