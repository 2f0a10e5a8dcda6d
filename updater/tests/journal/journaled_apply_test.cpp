/*
 * Checks the file-level steps of an update: retried renames, writing the journal, replacing one
 * file, restoring from a journal and clearing the work folder. Each test lays out a state on disk
 * inside a Sandbox, runs the operation and compares file contents, errors or whole snapshots.
 * Where refusals, order or waits matter, a Hooks object is installed for part of the test and sees
 * the changes before they are made. The journal decides what may be undone or cleared: without one
 * there is nothing to restore and leftovers may go; with one the backups have to stay.
 */
#include "update/journaled_apply.h"
#include "update/mutation_hooks.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

using namespace update;
using namespace update::testing;

namespace {

// Hooks that fail the changes `refuse` picks and count the waits instead of sleeping.
class Hooks {
public:
    // Both lambdas capture `this`, and the address of `hooks_` is registered globally, so the
    // object must stay where it was built until its destructor has run. With no `refuse` given,
    // the empty function is tested before the call and the change proceeds.
    explicit Hooks(std::function<bool(const Mutation&)> refuse = {}) : refuse_(std::move(refuse))
    {
        hooks_.before = [this](const Mutation& m) {
            // Counted before the verdict, so refused changes are included.
            ++changes;
            return refuse_ && refuse_(m) ? MutationVerdict::Fail : MutationVerdict::Proceed;
        };
        // Recording the wait without sleeping keeps the retry tests fast and lets them check the
        // length of each wait.
        hooks_.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        set_mutation_hooks(&hooks_);
    }
    // Runs before the members are destroyed, so no later change can reach a dead object. It sets
    // null and does not bring back earlier hooks, so two Hooks objects must not overlap.
    ~Hooks() { set_mutation_hooks(nullptr); }

    int changes = 0;
    std::vector<std::chrono::milliseconds> sleeps;

private:
    std::function<bool(const Mutation&)> refuse_;
    MutationHooks hooks_;
};

TEST(Paths, PendingAndJoined)
{
    // The suffix goes after the whole name, extension included, so the pending file lies in the
    // same folder as its target.
    EXPECT_EQ(pending_path("/opt/k/Kestraline.exe"), "/opt/k/Kestraline.exe.kestraline-new");
    // Release paths may use either slash; both separate folders in the result.
    EXPECT_EQ(join_release_path("/opt/k", "lib\\sub/x.dll"), "/opt/k/lib/sub/x.dll");
    EXPECT_EQ(join_release_path("/opt/k", "payload-manifest.json"), "/opt/k/payload-manifest.json");
}

TEST(RenameWithRetry, TwentyAttemptsEachFollowedByAWait)
{
    Sandbox box;
    write_file(box.root / "a", "a");
    int attempts = 0;
    {
        // Refuses attempts 1 and 2 (1 < 3, 2 < 3) and lets the third through: three attempts, with
        // a wait after each of the two failures.
        Hooks h([&](const Mutation&) { return ++attempts < 3; });
        EXPECT_TRUE(rename_with_retry(box.root / "a", box.root / "b").has_value());
        EXPECT_EQ(attempts, 3);
        EXPECT_EQ(h.sleeps.size(), 2u);
    }
    // Built after the block above has closed; the destructor of the first object would otherwise
    // remove these hooks.
    Hooks h;
    // The hook lets this proceed, so the error comes from the file system itself. A missing source
    // is retried like other failures, and the last attempt is followed by a wait too: 20 attempts
    // and 20 waits of 150 ms, 3 seconds in real use.
    auto r = rename_with_retry(box.root / "absent", box.root / "c");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(h.changes, 20);
    EXPECT_EQ(h.sleeps, std::vector<std::chrono::milliseconds>(20, std::chrono::milliseconds(150)));
}

TEST(WriteJournal, StoresTheRenderedTextUnderItsFinalName)
{
    Sandbox box;
    std::filesystem::create_directories(work_folder(box.install));
    const UpdateJournal j{"1.4.0", {{"Kestraline.exe", true}, {"payload-manifest.json", true}}};
    ASSERT_TRUE(write_journal(box.install, j).has_value());
    EXPECT_EQ(read_file(journal_path(box.install)), render_journal(j));
    EXPECT_FALSE(std::filesystem::exists(work_folder(box.install) / "journal.tmp-write"));
    EXPECT_TRUE(journal_exists(box.install));
}

// Gives each test a new Sandbox. `journal` writes the rendered text directly and not through
// write_journal, so a test can also store pairs with unsafe paths.
class Restore : public ::testing::Test {
protected:
    void journal(const UpdateJournal& j) const { write_file(journal_path(box.install), render_journal(j)); }
    void backup(std::string_view path, std::string_view content) const
    {
        // Backups keep the relative path of the installed file, so lib/x.dll lies under lib in the
        // backup folder too.
        write_file(join_release_path(backup_folder(box.install), path), content);
    }
    Sandbox box;
};

TEST_F(Restore, NothingToRestoreCreatesNothing)
{
    // Taken from the root, so that a work folder created by a mere look for the journal would show
    // up.
    const auto before = snapshot(box.root);
    EXPECT_TRUE(restore_from_journal(box.install).has_value());
    EXPECT_EQ(snapshot(box.root), before);
}

TEST_F(Restore, DamagedOrUnreadableJournalTouchesNothing)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string text;
    };
    const std::string reinstall = "; reinstall Kestraline with the complete installer";
    // The truncated text has 29 characters and ends after a comma where a value is due, hence
    // column 29. In outside_path the first pair is harmless, but one unsafe path is enough to
    // reject the whole journal.
    const Case cases[] = {
        {"empty_object", [&] { write_file(journal_path(box.install), "{}"); },
         "the update journal is damaged (missing field `version` at line 1 column 2)" + reinstall},
        {"truncated", [&] { write_file(journal_path(box.install), R"({"version":"1","files":[["a",)"); },
         "the update journal is damaged (EOF while parsing a value at line 1 column 29)" + reinstall},
        {"outside_path", [&] { journal({"1", {{"a.dll", false}, {"../outside/keep.txt", false}}}); },
         "the update journal is damaged (unsafe file path ../outside/keep.txt)" + reinstall},
        {"unreadable", [&] { std::filesystem::create_directories(journal_path(box.install)); },
         "the update journal can't be read (Is a directory)" + reinstall},
    };
    for (const auto& c : cases) {
        // Clears what the case before left at the journal path, since the last case needs a folder
        // there in place of a file.
        std::filesystem::remove_all(work_folder(box.install));
        // The outside_path journal lists this file as added, so a restore that acted on that pair
        // would delete it.
        write_file(box.install / "a.dll", "added by the update");
        c.make();
        // Taken after the journal is made, so the damaged journal itself must survive as well.
        const auto before = snapshot(box.root);
        auto r = restore_from_journal(box.install);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), UpdateError::failed(c.text)) << c.name;
        EXPECT_EQ(snapshot(box.root), before) << c.name;
    }
}

TEST_F(Restore, UndoesEachStateOfAReplacement)
{
    // Replaced: new content in place, old in the backup.
    write_file(box.install / "replaced.dll", "new");
    backup("replaced.dll", "old");
    // Stopped between the two renames: only the backup.
    backup("lib/between.dll", "old between");
    std::filesystem::create_directories(box.install / "lib");
    // Not yet replaced: the old file and its pending file.
    write_file(box.install / "waiting.dll", "old waiting");
    write_file(box.install / "waiting.dll.kestraline-new", "new waiting");
    // Added by the update, no backup.
    write_file(box.install / "added.dll", "new only");
    // Listed as added but never moved into place.
    write_file(box.install / "never.dll.kestraline-new", "pending");
    // The flag tells whether an old file existed. waiting.dll has true but no backup, so it was
    // never moved and the installed file is the old one, to be left alone. added.dll has false, so
    // its installed file is removed.
    journal({"1.4.0",
             {{"replaced.dll", true}, {"lib/between.dll", true}, {"waiting.dll", true}, {"added.dll", false},
              {"never.dll", false}}});

    auto r = restore_from_journal(box.install);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    Snapshot now = snapshot(box.install);
    EXPECT_EQ(read_file(box.install / "replaced.dll"), "old");
    EXPECT_EQ(read_file(box.install / "lib/between.dll"), "old between");
    EXPECT_EQ(read_file(box.install / "waiting.dll"), "old waiting");
    EXPECT_FALSE(now.contains("added.dll"));
    EXPECT_FALSE(now.contains("never.dll.kestraline-new"));
    EXPECT_FALSE(now.contains("waiting.dll.kestraline-new"));
    EXPECT_FALSE(now.contains(".kestraline-update"));
}

TEST_F(Restore, UndoesFromTheLastPairToTheFirst)
{
    write_file(box.install / "Kestraline.exe", "new");
    write_file(box.install / "payload-manifest.json", "new manifest");
    backup("Kestraline.exe", "old");
    backup("payload-manifest.json", "old manifest");
    journal({"1.4.0", {{"Kestraline.exe", true}, {"payload-manifest.json", true}}});
    std::vector<std::filesystem::path> restored;
    // Watches without refusing. Filtering on the backup folder as source leaves out the renames
    // that move new files away.
    Hooks h([&](const Mutation& m) {
        if (m.kind == MutationKind::Rename && m.path.string().find("/backup/") != std::string::npos)
            restored.push_back(m.to.filename());
        return false;
    });
    ASSERT_TRUE(restore_from_journal(box.install).has_value());
    EXPECT_EQ(restored, (std::vector<std::filesystem::path>{"payload-manifest.json", "Kestraline.exe"}));
}

TEST_F(Restore, FilesThatCannotMoveAreReportedAndTheJournalStays)
{
    for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
        write_file(box.install / name, "new");
        backup(name, "old");
    }
    journal({"1.4.0", {{"a.dll", true}, {"b.dll", true}, {"c.dll", true}}});
    // The two refusals hit different halves of the undo: a.dll fails while the new file is moved
    // away, c.dll when the old one should return. b.dll stands between them in the journal and
    // must still be restored, so one failure may not end the loop.
    Hooks h([&](const Mutation& m) {
        if (m.kind != MutationKind::Rename)
            return false;
        // a.dll cannot go to the discard folder; c.dll's backup cannot come back.
        return (m.path == box.install / "a.dll") || (m.to == box.install / "c.dll");
    });
    auto r = restore_from_journal(box.install);
    ASSERT_FALSE(r.has_value());
    // Failures are listed in the order of undoing, last pair first, so c.dll comes before a.dll.
    EXPECT_EQ(r.error(), UpdateError::failed("the previous version couldn't be fully restored (c.dll: Input/output error; "
                                             "a.dll: Input/output error); reinstall Kestraline with the complete installer "
                                             "(your settings are kept)"));
    EXPECT_EQ(read_file(box.install / "a.dll"), "new");
    EXPECT_EQ(read_file(join_release_path(backup_folder(box.install), "a.dll")), "old");
    EXPECT_EQ(read_file(box.install / "b.dll"), "old");
    // With the journal and the remaining backup kept, the restore can be run again.
    EXPECT_TRUE(journal_exists(box.install));
}

TEST_F(Restore, RemovesTheFoldersTheUpdateCreated)
{
    // Must come first: lib then exists before create_install_folders is called, so only new and
    // deeper count as created by the update.
    write_file(box.install / "lib/kept.dll", "x");
    ASSERT_TRUE(create_install_folders(box.install, box.install / "lib/new/deeper").has_value());
    ASSERT_TRUE(create_install_folders(box.install, box.install / "other").has_value());
    write_file(box.install / "other/user-file.txt", "placed there meanwhile");
    // The restore has to remove this file before its folders, because a folder with content stays.
    write_file(box.install / "lib/new/deeper/x.dll", "added");
    journal({"1.4.0", {{"lib/new/deeper/x.dll", false}}});
    ASSERT_TRUE(restore_from_journal(box.install).has_value());
    Snapshot now = snapshot(box.install);
    EXPECT_FALSE(now.contains("lib/new"));
    EXPECT_TRUE(now.contains("lib/kept.dll"));
    EXPECT_TRUE(now.contains("other/user-file.txt")); // a folder with content stays
}

TEST(WorkFolder, StaleFolderGoesAJournalKeepsIt)
{
    Sandbox box;
    write_file(backup_folder(box.install) / "x.dll", "old");
    // Lies outside the work folder, yet has to be cleared along with it.
    write_file(box.install / "lib/x.dll.kestraline-new", "stray");
    write_file(box.install / "lib/x.dll", "installed");
    clear_stale_work_folder(box.install);
    // The expected entries are taken from the present snapshot, so this compares which paths
    // remain.
    EXPECT_EQ(snapshot(box.install), (Snapshot{{"lib", snapshot(box.install).at("lib")},
                                               {"lib/x.dll", snapshot(box.install).at("lib/x.dll")}}));

    // The content is no valid journal, but its mere existence must keep the folder.
    write_file(journal_path(box.install), "{}");
    clear_stale_work_folder(box.install);
    EXPECT_TRUE(journal_exists(box.install));

    Hooks h;
    // With the journal in place this gives up after 15 waits of 300 ms, 4.5 seconds in real use.
    remove_work_folder(box.install);
    EXPECT_TRUE(journal_exists(box.install));
    EXPECT_EQ(h.sleeps, std::vector<std::chrono::milliseconds>(15, std::chrono::milliseconds(300)));
}

TEST(ReplaceFile, MovesTheOldFileToTheBackup)
{
    Sandbox box;
    write_file(box.install / "lib/x.dll", "old");
    write_file(box.install / "lib/x.dll.kestraline-new", "new");
    // A backup from before must give way to the file being replaced now, or a restore would bring
    // back the wrong content.
    write_file(backup_folder(box.install) / "lib/x.dll", "older backup");
    ASSERT_TRUE(replace_file(box.install / "lib/x.dll", box.install / "lib/x.dll.kestraline-new",
                             backup_folder(box.install), "lib\\x.dll")
                    .has_value());
    EXPECT_EQ(read_file(box.install / "lib/x.dll"), "new");
    EXPECT_EQ(read_file(backup_folder(box.install) / "lib/x.dll"), "old");

    write_file(box.install / "fresh.dll.kestraline-new", "added");
    ASSERT_TRUE(replace_file(box.install / "fresh.dll", box.install / "fresh.dll.kestraline-new",
                             backup_folder(box.install), "fresh.dll")
                    .has_value());
    EXPECT_EQ(read_file(box.install / "fresh.dll"), "added");
    // No old file, no backup: this matches a journal pair with the flag false.
    EXPECT_FALSE(std::filesystem::exists(backup_folder(box.install) / "fresh.dll"));
}

} // namespace
