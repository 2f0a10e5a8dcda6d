// The Settings window's handlers through the recording window: Save with its checks,
// trimming and Wizard/Advanced rule, failed writes kept in memory, the three Browse
// dialogs with their titles, filters and start folders, the theme switch and the EPS
// reader choice, and what still happens once the window is gone.
#include "handlers/settings_handlers.h"
#include "handlers/testing/handler_bench.h"

#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kl {
namespace {

using testing::HandlerBench;
using testing::ScriptedDialogs;

// Owns one temporary folder: the constructor makes it and the destructor removes it with all it
// holds.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and
        // path_ is taken from it only after the call.
        char pattern[] = "/tmp/kl-settings-handlers-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("no temporary folder");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // With an error code, a failed removal is not thrown. An exception leaving a destructor
        // would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read as soon as the function returns. An existing file is overwritten.
    std::ofstream(path, std::ios::binary) << text;
}

std::string text(const QString& q) { return q.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// Gives each test its own folder, environment, window and installed handlers. dir is declared
// before bench, so it is built first and removed last, after the bench has gone.
struct SettingsBench {
    ScratchDir dir;
    HandlerBench bench;
    std::vector<bool> themes; // what the theme hook was told

    // The theme hook holds this, so a bench has to stay where it was built and must not be copied
    // or moved.
    SettingsBench()
    {
        bench.env.set("APPDATA", (dir / "roaming").string());
        SettingsHandlerHooks hooks;
        hooks.set_theme_dark = [this](bool dark) { themes.push_back(dark); };
        install_settings_handlers(*bench.window, bench.ctx, hooks);
        // "out" is the ready-made valid output folder. "roaming" is not created here, which lets
        // tests take a missing settings file as proof that nothing was saved.
        std::filesystem::create_directories(dir / "out");
    }
    MainWindow& w() { return *bench.window; }
    // Returns a copy, so a test can keep the state from before a callback and compare it
    // afterwards.
    Settings settings() const { return bench.ctx.app().state->borrow()->settings; }
    void set_settings(const Settings& s) { bench.ctx.app().state->borrow_mut()->settings = s; }
    // Reads back what is on disk, independent of the settings in memory. A missing file and one
    // that does not parse both give nullopt, so comparing the result with the kept settings fails
    // in either case.
    std::optional<Settings> written() const
    {
        std::ifstream in(settings_path(bench.env), std::ios::binary);
        if (!in)
            return std::nullopt;
        const std::string body{std::istreambuf_iterator<char>(in), {}};
        auto parsed = parse_settings_json(body, Settings{});
        return parsed ? std::optional<Settings>(*parsed) : std::nullopt;
    }
    // Makes every settings write fail: the settings folder cannot be created.
    void break_the_settings_folder()
    {
        // A plain file stands where the settings folder's parent should be. Creating a folder
        // below a file fails whatever the user's rights, which removing write permission would not
        // ensure.
        write_file(dir / "not-a-folder", "x");
        bench.env.set("APPDATA", (dir / "not-a-folder").string());
    }
    // Takes effect on the next write, because the settings path is worked out from the environment
    // again each time.
    void mend_the_settings_folder() { bench.env.set("APPDATA", (dir / "roaming").string()); }
};

TEST(SaveSettings, RefusesAnOutputFolderThatIsNotValid)
{
    struct Case {
        const char* name;
        std::string field; // "{dir}" is the scratch folder
        std::string status;
    };
    // The blank cases must end up like the empty one, so trimming has to know more than ASCII: the
    // third field holds an ideographic space, a no-break space, a paragraph separator and a
    // next-line character.
    const std::vector<Case> cases = {
        {"empty", "", "Required"},
        {"ASCII white space only", " \t\r\n\v\f ", "Required"},
        {"Unicode white space only", "\u3000\u00a0\u2029\u0085", "Required"},
        {"a file", "{dir}/plain.txt", "Not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, so no settings file or status is carried over from the one
        // before.
        SettingsBench s;
        write_file(s.dir / "plain.txt", "x");
        std::string field = c.field;
        // The folder's name is known only now, so the five characters of "{dir}" are replaced
        // here: "{dir}/plain.txt" becomes the scratch path followed by "/plain.txt".
        if (auto at = field.find("{dir}"); at != std::string::npos)
            field.replace(at, 5, s.dir.path().string());
        const Settings before = s.settings();
        s.w().set_settings_open(true);
        s.w().set_settings_output_dir(q(field));
        s.w().invoke_on_save_settings();
        // The general message is the same for all cases. The status beside the field tells the
        // reasons apart.
        EXPECT_EQ(s.bench.last_status(), "Choose a valid output folder.");
        EXPECT_EQ(text(s.w().get_settings_output_dir_status()), c.status);
        EXPECT_TRUE(s.w().get_settings_open());
        EXPECT_EQ(s.settings(), before);
        // A refused Save leaves memory, disk and the open window as they were.
        EXPECT_FALSE(std::filesystem::exists(settings_path(s.bench.env)));
    }
}

TEST(SaveSettings, StoresTheTrimmedFieldsAndClosesTheWindow)
{
    SettingsBench s;
    const std::filesystem::path output = s.dir / "not-yet";
    s.w().set_settings_open(true);
    // Blanks on both ends, including an ideographic space and a newline. The stored path must
    // equal the bare one exactly.
    s.w().set_settings_output_dir(q("  " + output.string() + "\u3000\n"));
    // Blank optional fields are stored as not set, whereas a blank output folder is refused.
    s.w().set_settings_ghostscript(q(" \t "));
    s.w().set_settings_print_cut_dir(q("\u2003"));
    s.w().set_settings_print_cut_format(1);
    // Starts with an old hot folder showing, so the checks below prove that Save clears it and not
    // merely that it was never set.
    s.w().set_print_cut_dir_set(true);
    s.w().set_print_cut_dir("/old/hot");

    s.w().invoke_on_save_settings();
    EXPECT_EQ(s.bench.last_status(), "Settings saved.");
    EXPECT_EQ(text(s.w().get_settings_output_dir_status()), "Will be created");
    EXPECT_FALSE(s.w().get_settings_open());
    EXPECT_EQ(text(s.w().get_output_dir()), output.string());
    EXPECT_FALSE(s.w().get_print_cut_dir_set());
    EXPECT_EQ(text(s.w().get_print_cut_dir()), "");
    EXPECT_FALSE(std::filesystem::exists(output)); // accepted, not created

    const Settings kept = s.settings();
    EXPECT_EQ(kept.output_dir, output);
    EXPECT_EQ(kept.ghostscript, std::nullopt);
    EXPECT_EQ(kept.print_cut_dir, std::nullopt);
    EXPECT_EQ(kept.print_cut_format, 1);
    // Compares the whole Settings value, so a field lost on the way to disk and back would show up
    // here too.
    EXPECT_EQ(s.written(), kept);
}

TEST(SaveSettings, KeepsTheGhostscriptAndPrintCutPaths)
{
    SettingsBench s;
    std::filesystem::create_directories(s.dir / "hot");
    s.w().set_settings_output_dir(q((s.dir / "out").string()));
    // Nothing in this test creates this program, so the path has to be kept whether or not the
    // machine has it.
    s.w().set_settings_ghostscript(q(" /usr/bin/gs "));
    s.w().set_settings_print_cut_dir(q("\t" + (s.dir / "hot").string() + " "));
    s.w().invoke_on_save_settings();
    EXPECT_EQ(s.settings().ghostscript, std::filesystem::path("/usr/bin/gs"));
    EXPECT_EQ(s.settings().print_cut_dir, s.dir / "hot");
    EXPECT_TRUE(s.w().get_print_cut_dir_set());
    EXPECT_EQ(text(s.w().get_print_cut_dir()), (s.dir / "hot").string());
}

TEST(SaveSettings, TakesTheDocumentOptionsOnlyInAdvancedMode)
{
    for (const bool wizard : {true, false}) {
        SCOPED_TRACE(wizard ? "Wizard" : "Advanced");
        SettingsBench s;
        Settings stored = s.settings();
        // The stored values differ from those put in the window below, so each result shows which
        // side it came from: an offset of 1.0 means the stored one was kept, 2.5 that the window's
        // was taken.
        stored.cut_offset_mm = 1.0;
        stored.ink_white = false;
        stored.ai_feather_px = 1.0;
        s.set_settings(stored);
        s.w().set_wizard_mode(wizard);
        // 2.5 and 3.0 are exact as float, so they still compare equal once stored as double. A
        // value like 2.1f would not.
        s.w().set_cut_offset_mm(2.5f);
        s.w().set_ink_white(true);
        s.w().set_ai_feather_px(3.0f);
        s.w().set_settings_output_dir(q((s.dir / "out").string()));
        s.w().invoke_on_save_settings();
        const Settings kept = s.settings();
        // In Wizard mode Save leaves the document options alone but still stores the output
        // folder.
        EXPECT_EQ(kept.cut_offset_mm, wizard ? 1.0 : 2.5);
        EXPECT_EQ(kept.ink_white, !wizard);
        EXPECT_EQ(kept.ai_feather_px, wizard ? 1.0 : 3.0);
        EXPECT_EQ(s.written(), kept);
    }
}

TEST(SaveSettings, AFailedWriteKeepsTheNewSettingsForTheNextWrite)
{
    SettingsBench s;
    s.break_the_settings_folder();
    s.w().set_settings_open(true);
    s.w().set_settings_output_dir(q((s.dir / "out").string()));
    s.w().invoke_on_save_settings();
    const std::string status = s.bench.last_status();
    EXPECT_TRUE(status.starts_with("Could not save settings: ")) << status;
    // Some reason has to follow the prefix. Its wording depends on the system, so only the length
    // is checked.
    EXPECT_GT(status.size(), std::string("Could not save settings: ").size());
    // A failed write does not count as a refusal: the window closes and the new settings stay in
    // memory, unlike with an invalid output folder.
    EXPECT_FALSE(s.w().get_settings_open());
    EXPECT_EQ(s.settings().output_dir, s.dir / "out");

    // The theme's own write takes the saved-over settings along.
    s.mend_the_settings_folder();
    // The argument means dark, so false stores light_theme as true.
    s.w().invoke_on_window_setting_toggled(false);
    ASSERT_TRUE(s.written().has_value());
    EXPECT_EQ(s.written()->output_dir, s.dir / "out");
    EXPECT_TRUE(s.written()->light_theme);
}

TEST(OpenSettings, FillsTheFieldsFromTheSettingsAndChecksThem)
{
    SettingsBench s;
    // One example for each outcome: a folder that exists, a program that is missing and an
    // optional folder that is not set.
    Settings stored = s.settings();
    stored.output_dir = s.dir / "out";
    stored.ghostscript = s.dir / "no-gs";
    stored.print_cut_dir = std::nullopt;
    stored.print_cut_format = 1;
    s.set_settings(stored);
    s.w().invoke_on_open_settings();
    EXPECT_TRUE(s.w().get_settings_open());
    EXPECT_EQ(text(s.w().get_settings_output_dir()), (s.dir / "out").string());
    EXPECT_EQ(text(s.w().get_settings_output_dir_status()), "Exists");
    EXPECT_EQ(text(s.w().get_settings_ghostscript_status()), "File not found");
    EXPECT_EQ(text(s.w().get_settings_print_cut_status()), "Not set (optional)");
    EXPECT_EQ(s.w().get_settings_print_cut_format(), 1);

    // Edits are checked as they are typed.
    write_file(s.dir / "gs", "#!/bin/sh\n");
    // The setter only fills the field; raising the callback runs the check. The file is written
    // without execute permission, so "OK" does not depend on that.
    s.w().set_settings_ghostscript(q((s.dir / "gs").string()));
    s.w().invoke_on_ghostscript_path_edited();
    EXPECT_EQ(text(s.w().get_settings_ghostscript_status()), "OK");
    s.w().set_settings_print_cut_dir(q((s.dir / "nowhere").string()));
    s.w().invoke_on_hot_folder_edited();
    EXPECT_EQ(text(s.w().get_settings_print_cut_status()), "Not found. Choose the folder VersaWorks watches");
}

TEST(BrowseOutputFolder, StartsInTheFieldsFolderAndTakesThePick)
{
    SettingsBench s;
    std::filesystem::create_symlink(s.dir / "out", s.dir / "link");
    struct Case {
        std::string field;
        std::optional<std::filesystem::path> start;
    };
    // Only a real folder named exactly by the field becomes the start folder. The leading blank in
    // the last case turns the absolute path into a relative one that does not exist, so no start
    // folder is given.
    const std::vector<Case> cases = {
        {(s.dir / "out").string(), s.dir / "out"},
        {(s.dir / "link").string(), std::nullopt}, // a link to a folder is not followed
        {(s.dir / "missing").string(), std::nullopt},
        {" " + (s.dir / "out").string(), std::nullopt}, // the field as it stands, untrimmed
    };
    for (const auto& c : cases) {
        s.w().set_settings_output_dir(q(c.field));
        // The answer has to be queued before the callback is raised, because the dialog is
        // answered while the handler runs.
        s.bench.dialogs->answer(std::nullopt); // cancelled: nothing changes
        s.w().invoke_on_browse_output_folder();
        // Stops the test here if no dialog was shown, since back() on an empty list is undefined.
        ASSERT_FALSE(s.bench.dialogs->shown().empty());
        const auto& shown = s.bench.dialogs->shown().back();
        EXPECT_EQ(shown.kind, ScriptedDialogs::Kind::choose_folder);
        EXPECT_EQ(shown.request.title, "Output folder");
        EXPECT_EQ(shown.request.start_folder, c.start) << c.field;
        EXPECT_EQ(text(s.w().get_settings_output_dir()), c.field);
    }

    // This folder is never created. The pick is still accepted, and the status says so in the same
    // words as Save does.
    s.bench.dialogs->answer(s.dir / "picked");
    s.w().invoke_on_browse_output_folder();
    EXPECT_EQ(text(s.w().get_settings_output_dir()), (s.dir / "picked").string());
    EXPECT_EQ(text(s.w().get_settings_output_dir_status()), "Will be created");
    EXPECT_TRUE(s.w().get_settings_output_dir_ok());
    EXPECT_FALSE(std::filesystem::exists(settings_path(s.bench.env))); // nothing stored before Save
}

TEST(BrowseHotFolder, StartsInTheTrimmedFieldAndChecksThePick)
{
    SettingsBench s;
    std::filesystem::create_directories(s.dir / "hot");
    // Unlike the output folder's Browse, this one trims the field before looking for the start
    // folder, so the blanks do no harm.
    s.w().set_settings_print_cut_dir(q("  " + (s.dir / "hot").string() + "\t"));
    s.bench.dialogs->answer(s.dir / "hot");
    s.w().invoke_on_browse_hot_folder();
    ASSERT_EQ(s.bench.dialogs->shown().size(), 1u);
    const auto& shown = s.bench.dialogs->shown()[0];
    EXPECT_EQ(shown.kind, ScriptedDialogs::Kind::choose_folder);
    EXPECT_EQ(shown.request.title, "Print & Cut folder (the folder your RIP watches)");
    EXPECT_EQ(shown.request.start_folder, s.dir / "hot");
    EXPECT_EQ(text(s.w().get_settings_print_cut_dir()), (s.dir / "hot").string());
    EXPECT_EQ(text(s.w().get_settings_print_cut_status()), "OK");

    // The single queued answer was used up above, and a dialog with no answer left counts as
    // cancelled. The field keeps its value.
    s.w().invoke_on_browse_hot_folder(); // cancelled
    EXPECT_EQ(text(s.w().get_settings_print_cut_dir()), (s.dir / "hot").string());
}

TEST(BrowseGhostscript, OffersProgramsFromTheProgramFilesFolder)
{
    SettingsBench s;
    s.bench.env.set("ProgramFiles", s.dir.path().string());
    // Run before the "gs" folder exists, so the first request must carry no start folder and the
    // second one must.
    s.w().invoke_on_browse_ghostscript(); // no "gs" folder there yet; cancelled
    std::filesystem::create_directories(s.dir / "gs");
    write_file(s.dir / "gs" / "gswin64c", "#!/bin/sh\n");
    s.bench.dialogs->answer(s.dir / "gs" / "gswin64c");
    s.w().invoke_on_browse_ghostscript();

    const auto& shown = s.bench.dialogs->shown();
    // Both entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].request.start_folder, std::nullopt);
    EXPECT_EQ(shown[1].kind, ScriptedDialogs::Kind::open_file);
    EXPECT_EQ(shown[1].request.title, "Ghostscript console executable (gswin64c.exe)");
    ASSERT_EQ(shown[1].request.filters.size(), 1u);
    EXPECT_EQ(shown[1].request.filters[0].name, "Programs");
    EXPECT_EQ(shown[1].request.start_folder, s.dir / "gs");
    EXPECT_EQ(text(s.w().get_settings_ghostscript()), (s.dir / "gs" / "gswin64c").string());
    EXPECT_EQ(text(s.w().get_settings_ghostscript_status()), "OK");
}

TEST(ThemeAndEpsReader, SwitchAndStoreEveryTime)
{
    SettingsBench s;
    s.w().invoke_on_window_setting_toggled(true);
    EXPECT_EQ(s.themes, std::vector<bool>{true});
    EXPECT_FALSE(s.settings().light_theme);
    ASSERT_TRUE(s.written().has_value());
    EXPECT_FALSE(s.written()->light_theme);

    // The theme already in force is written again.
    std::filesystem::remove(settings_path(s.bench.env));
    s.w().invoke_on_window_setting_toggled(true);
    // The file was deleted just before, so its presence proves a new write although the theme did
    // not change.
    EXPECT_TRUE(std::filesystem::exists(settings_path(s.bench.env)));

    s.w().invoke_on_eps_reader_chosen(true);
    EXPECT_TRUE(s.w().get_native_eps());
    EXPECT_TRUE(s.settings().native_eps);
    EXPECT_TRUE(s.written()->native_eps);
    // Successful writes are silent. Only a failure puts a message in the status.
    EXPECT_EQ(s.bench.last_status(), "");
}

TEST(ThemeAndEpsReader, AFailedWriteIsToldAndTheChoiceStays)
{
    struct Case {
        // Each case pairs a message with the action that causes it and with the setting that must
        // still change in memory.
        const char* prefix;
        std::function<void(MainWindow&)> press;
        std::function<bool(const Settings&)> kept;
    };
    const std::vector<Case> cases = {
        {"Could not remember the theme: ", [](MainWindow& w) { w.invoke_on_window_setting_toggled(false); },
         [](const Settings& st) { return st.light_theme; }},
        {"Could not remember the EPS reader: ", [](MainWindow& w) { w.invoke_on_eps_reader_chosen(true); },
         [](const Settings& st) { return st.native_eps; }},
    };
    for (const auto& c : cases) {
        SettingsBench s;
        s.break_the_settings_folder();
        c.press(s.w());
        const std::string status = s.bench.last_status();
        EXPECT_TRUE(status.starts_with(c.prefix)) << status;
        EXPECT_GT(status.size(), std::string(c.prefix).size());
        EXPECT_TRUE(c.kept(s.settings()));
    }
}

TEST(SettingsWithoutTheWindow, NoDialogsNoSaveButTheThemeAndReaderAreStored)
{
    SettingsBench s;
    // The handlers on a second window raise them after the context's window went.
    auto raiser = std::make_shared<RecordingMainWindow>();
    SettingsHandlerHooks hooks;
    hooks.set_theme_dark = [&](bool dark) { s.themes.push_back(dark); };
    // These handlers hang on the second window but use the bench's context. Dropping the bench's
    // window leaves them callable while the window they work on is gone.
    install_settings_handlers(*raiser, s.bench.ctx, hooks);
    s.bench.drop_window();
    const Settings before = s.settings();

    // Queued so that a dialog opened by mistake would return a real pick and not pass for a
    // cancelled one.
    s.bench.dialogs->answer(s.dir / "picked");
    raiser->invoke_on_browse_output_folder();
    raiser->invoke_on_browse_hot_folder();
    raiser->invoke_on_browse_ghostscript();
    EXPECT_TRUE(s.bench.dialogs->shown().empty());
    raiser->invoke_on_save_settings();
    EXPECT_EQ(s.settings(), before);
    // Has to be checked before the next two callbacks, which do write the file.
    EXPECT_FALSE(std::filesystem::exists(settings_path(s.bench.env)));

    // These two need no field from the window, since the choice comes with the callback, so they
    // are stored all the same.
    raiser->invoke_on_window_setting_toggled(false);
    raiser->invoke_on_eps_reader_chosen(true);
    EXPECT_TRUE(s.themes.empty()); // no window, no theme to switch
    ASSERT_TRUE(s.written().has_value());
    EXPECT_TRUE(s.written()->light_theme);
    EXPECT_TRUE(s.written()->native_eps);
}

} // namespace
} // namespace kl
