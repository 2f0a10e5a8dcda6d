/*
 * Drives the updater's entry point, updater_main, inside the test process and checks what a run
 * leaves behind: exit code, installed files, log lines, last-result record, message boxes and
 * restarts. Before each Updater test the fixture installs 1.3.0 in a sandbox and stages a signed
 * 1.4.0; the test then scripts FakeSystem, calls run() and reads back what FakeSystem recorded.
 * Files are really written and replaced, while waiting, elevation, messages and program starts go
 * no further than the fake. The tests after the fixture's own call the install lock, the staging
 * deletion and the result log directly.
 */
#include "update/program_names.h"
#include "update/journaled_apply.h"
#include "update/result_log.h"
#include "updater_program.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>

using namespace update;
using namespace update::testing;

namespace {

// A system whose every answer the test scripts and whose every request it records.
class FakeSystem : public UpdaterSystem {
public:
    FakeSystem(std::filesystem::path program, std::filesystem::path temp, std::filesystem::path updates)
        : program_(std::move(program)), temp_(std::move(temp)), updates_(std::move(updates))
    {
    }

    // A std::string is an exact match for the variant's second alternative, so own_path_error
    // comes back as an error and isn't converted to a path. An empty own_path_error means the path
    // is known.
    std::variant<std::filesystem::path, std::string> own_program_path() override
    {
        if (!own_path_error.empty())
            return own_path_error;
        return program_;
    }
    // Answers at once from process_exits, so a test of the 60 second limit takes no time. The
    // limit itself is checked on each call.
    bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) override
    {
        waited.push_back(pid);
        EXPECT_EQ(timeout, std::chrono::milliseconds(60000));
        return process_exits;
    }
    // Records the arguments before answering, so they can be checked even when the scripted answer
    // is a failure. The program to elevate must be the updater's own path, not the main program.
    ElevationResult relaunch_elevated(const std::filesystem::path& program, const std::vector<std::string>& args) override
    {
        elevations.push_back(args);
        EXPECT_EQ(program, program_);
        return elevation ? elevation(args) : ElevationResult{ElevationDeclined{}};
    }
    // The title is checked here and not recorded, which leaves tests to compare only the text and
    // the warning flag.
    void show_update_message(std::string_view title, std::string_view text, bool warning) override
    {
        EXPECT_EQ(title, "Kestraline update");
        messages.push_back({std::string(text), warning});
    }
    void start_detached(const std::filesystem::path& program, const std::filesystem::path& folder) override
    {
        started.push_back(program);
        started_in.push_back(folder);
    }
    std::filesystem::path temporary_folder() override { return temp_; }
    std::filesystem::path updates_folder() override { return updates_; }

    struct Message {
        std::string text;
        bool warning;
        // Lets a test compare the whole vector of messages at once, so an extra, missing or
        // reordered message fails as well as a wrong text.
        friend bool operator==(const Message&, const Message&) = default;
    };
    bool process_exits = true;
    std::string own_path_error;
    // Left empty, it makes relaunch_elevated answer that the user declined. A test that needs
    // another outcome assigns a function, which may also carry out the elevated run itself.
    std::function<ElevationResult(const std::vector<std::string>&)> elevation;
    std::vector<std::uint32_t> waited;
    std::vector<std::vector<std::string>> elevations;
    std::vector<Message> messages;
    std::vector<std::filesystem::path> started;
    std::vector<std::filesystem::path> started_in;

private:
    std::filesystem::path program_, temp_, updates_;
};

// Each entry is component, path and content. Both files differ between the two lists, so an update
// from old_files to new_files has to replace both of them.
const std::vector<StagedFile> old_files = {{"app", "kestraline", "old program"}, {"app", "lib/a.dll", "a"}};
const std::vector<StagedFile> new_files = {{"app", "kestraline", "new program"}, {"app", "lib/a.dll", "a2"}};

// These texts are compared in full with the message box, the log and the last result, so a change
// of wording in the updater has to be made here too.
const std::string nothing_to_do =
    "This program installs Kestraline updates and is started by Kestraline. There is nothing to do.";
const std::string updated = "Kestraline was updated to version 1.4.0.";
const std::string refused = "The downloaded update didn't pass its signature or integrity check, so nothing was installed.";
const std::string not_restored = "The update failed and the previous version couldn't be fully restored. Please run the "
                                 "complete Kestraline installer; your settings and documents are safe.";

class Updater : public ::testing::Test {
protected:
    // The channel falls back to this environment variable when no option gives one. A value
    // inherited from the shell would change the result of every test that passes no --channel, so
    // it is cleared before anything runs.
    void SetUp() override
    {
        ::unsetenv("TESSAVAL_UPDATE_CHANNEL");
        box.install_files("1.3.0", old_files);
        box.stage("1.4.0", new_files, signer);
    }
    // The environment belongs to the whole process, so a value set by one test would otherwise
    // reach the tests after it.
    void TearDown() override { ::unsetenv("TESSAVAL_UPDATE_CHANNEL"); }

    // Passes the public key of the signer that signed the staged release; with another key each
    // install would be refused.
    int run(std::vector<std::string> args) { return updater_main(args, system, signer.key()); }

    // The logged texts, without their time stamps.
    std::vector<std::string> log_lines(const std::filesystem::path& folder) const
    {
        std::vector<std::string> out;
        std::istringstream in(read_file(folder / "update.log"));
        // Splits a line such as "[1700000000] --run: done" into the stamp and "--run: done". The
        // stamp changes with each run, so only its form is checked and the rest is returned.
        const std::regex stamped(R"(^\[\d+\] (.*)$)");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            // A line without a stamp fails the test and is printed. That includes the second line
            // of a message with a line break, so this helper suits single-line messages only.
            EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
            out.push_back(m[1]);
        }
        return out;
    }
    std::string staging() const { return box.staging.string(); }
    // A folder that takes this name makes the updater treat the installation as unwritable and ask
    // for elevation. Unlike permission bits, which don't hold back root, this works under any
    // account.
    void make_install_unwritable() const { std::filesystem::create_directory(box.install / ".kestraline-write-test"); }

    // The order of these members matters: system is initialised from paths in box, so box has to
    // be declared, and so constructed, before it.
    TestSigner signer;
    Sandbox box;
    FakeSystem system{box.install / "kestraline-updater", box.root / "tmp", box.updates};
};

TEST_F(Updater, NothingToDoWithoutAnAction)
{
    // Covers no arguments, an action in the wrong case, and options without an action. --no-ui
    // doesn't silence this message, although it does silence the outcome of --run and --recover.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--RUN"}, {"--no-ui"}, {"--staging", staging()}}) {
        // The fake collects messages across runs, so without this the second round would find two.
        system.messages.clear();
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(system.messages, (std::vector<FakeSystem::Message>{{nothing_to_do, false}}));
    }
    EXPECT_FALSE(std::filesystem::exists(box.updates / "update.log"));
    EXPECT_TRUE(system.started.empty());
}

TEST_F(Updater, InstallsRecordsDeletesTheStagingAndRestarts)
{
    EXPECT_EQ(run({"--run", "--staging", staging(), "--pid", "4242", "--channel", "production"}), 0);
    EXPECT_EQ(system.waited, (std::vector<std::uint32_t>{4242}));
    EXPECT_EQ(read_file(box.install / "kestraline"), "new program");
    // The outcome is logged with the action in front of it, while the last result below holds the
    // bare message.
    EXPECT_EQ(log_lines(box.updates), (std::vector<std::string>{"--run: " + updated}));
    EXPECT_EQ(read_file(box.updates / "last-result.json"), render_last_result(true, "1.4.0", updated));
    EXPECT_FALSE(std::filesystem::exists(box.staging));
    // A successful update shows no box; the restarted program is the only visible sign.
    EXPECT_TRUE(system.messages.empty());
    EXPECT_EQ(system.started, (std::vector<std::filesystem::path>{box.install / std::string(native_program_names.program)}));
    EXPECT_EQ(system.started_in, (std::vector<std::filesystem::path>{box.install}));
}

TEST_F(Updater, RefusedReleaseIsReportedAndTheProgramRestarted)
{
    // The file is present and holds base64, here of 64 zero bytes, so this reaches the signature
    // check and isn't just the case of a missing file.
    write_file(box.staging / "release.json.sig", TestSigner::base64(std::array<unsigned char, 64>{}));
    // --run returns 0 even for a refused update. Its outcome is told through the message, the log
    // and the last result; only the --apply and --recover-apply actions put it in the exit code.
    EXPECT_EQ(run({"--run", "--staging", staging()}), 0);
    EXPECT_EQ(read_file(box.install / "kestraline"), "old program");
    EXPECT_EQ(log_lines(box.updates), (std::vector<std::string>{"--run: " + refused}));
    EXPECT_EQ(system.messages, (std::vector<FakeSystem::Message>{{refused, true}}));
    // The installed version is untouched and had been closed for the update, so it is started
    // again.
    EXPECT_EQ(system.started.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(box.staging)); // kept for another attempt
}

TEST_F(Updater, ProcessIdForms)
{
    struct Case {
        const char* value;
        bool waits;
    };
    // A plus sign and leading zeros are accepted. 4294967295 is the largest 32-bit value;
    // 4294967296 is one more and has to be rejected, not wrapped round to 0. An unreadable value
    // means no wait, not an error.
    for (const Case& c : {Case{"+42", true}, Case{"0042", true}, Case{"4294967295", true}, Case{"-42", false},
                          Case{"42x", false}, Case{"", false}, Case{"+", false}, Case{"4294967296", false}}) {
        system.waited.clear();
        // With "42x" first, falling through to the 7 would leave one entry in waited and fail the
        // check below.
        EXPECT_EQ(run({"--run", "--pid", c.value, "--pid", "7"}), 0); // only the first --pid counts
        EXPECT_EQ(system.waited.empty(), !c.waits) << c.value;
    }
    EXPECT_FALSE(std::filesystem::exists(box.updates / "update.log")); // --run without --staging writes nothing
    EXPECT_TRUE(system.started.empty());
}

TEST_F(Updater, MainProgramThatDoesNotClose)
{
    // The wait ends with the program still open, so the updater has to give up before it touches a
    // file.
    system.process_exits = false;
    const std::string message = "Kestraline didn't close, so the update was not installed. Nothing was changed.";
    EXPECT_EQ(run({"--run", "--staging", staging(), "--pid", "9"}), 0);
    EXPECT_EQ(log_lines(box.updates), (std::vector<std::string>{message}));
    // The version is empty here although a staging folder was given, and the log line above
    // carries no "--run: " prefix: the run stops before its action begins.
    EXPECT_EQ(read_file(box.updates / "last-result.json"), render_last_result(false, "", message));
    EXPECT_EQ(system.messages, (std::vector<FakeSystem::Message>{{message, true}}));
    // The old program is still running, so a start would open it a second time.
    EXPECT_TRUE(system.started.empty());
    EXPECT_EQ(read_file(box.install / "kestraline"), "old program");
}

TEST_F(Updater, ApplyIsTheElevatedInstallAndNothingElse)
{
    // Without a staging folder there is nothing to install. Neither this refusal nor the next may
    // change the installation or the staging, because the third call installs from them.
    EXPECT_EQ(run({"--apply", "--pid", "5"}), Refused);
    // The staged release is for production, so asking for the development channel refuses it even
    // though its signature is good.
    EXPECT_EQ(run({"--apply", "--staging", staging(), "--pid", "5", "--channel", "development"}), Refused);
    EXPECT_EQ(run({"--apply", "--staging", staging()}), Installed);
    EXPECT_EQ(read_file(box.install / "kestraline"), "new program");
    // Waiting, messages, restart, log and removal of the staging folder are left to the --run
    // instance that asked for elevation. Doing them here as well would do them twice.
    EXPECT_TRUE(system.waited.empty());
    EXPECT_TRUE(system.messages.empty());
    EXPECT_TRUE(system.started.empty());
    EXPECT_FALSE(std::filesystem::exists(box.updates / "update.log"));
    EXPECT_TRUE(std::filesystem::exists(box.staging));
}

TEST_F(Updater, ChannelFromTheOptionOrTheEnvironment)
{
    Sandbox dev;
    dev.install_files("1.3.0", old_files);
    // The staging is laid out by hand, each blob named by the SHA-256 of its content, because this
    // release has to name the development channel.
    for (const auto& f : new_files)
        write_file(dev.staging / "blobs" / sha256_hex(f.content), f.content);
    const std::string text = Sandbox::release_text("1.4.0", new_files, "development");
    write_file(dev.staging / "release.json", text);
    // The signature covers the exact bytes of the text and comes from the accepted signer, so the
    // channel is the only ground for the refusals below.
    write_file(dev.staging / "release.json.sig", signer.sign(text));

    // An unreadable option falls back to the environment, which says production here.
    EXPECT_EQ(updater_main({"--apply", "--staging", dev.staging.string(), "--channel", "beta"}, system, signer.key()), Refused);
    // An option at the end of the arguments with no value counts as unreadable too and doesn't
    // stop the run by itself.
    EXPECT_EQ(updater_main({"--apply", "--staging", dev.staging.string(), "--channel"}, system, signer.key()), Refused);
    ::setenv("TESSAVAL_UPDATE_CHANNEL", "Dev", 1);
    // "Dev" is accepted for development, capital letter included. The same arguments were refused
    // above, so the environment alone makes the difference.
    EXPECT_EQ(updater_main({"--apply", "--staging", dev.staging.string(), "--channel", "beta"}, system, signer.key()), Installed);
}

TEST_F(Updater, AnUnsafeEntryOfTheInstalledManifestIsLeftOutAndLogged)
{
    std::string manifest = read_file(box.install / "payload-manifest.json");
    const std::string list = R"("files":[)";
    // Puts the entry right behind the opening bracket. Its trailing comma is valid JSON only
    // because old_files leaves other entries after it.
    manifest.insert(manifest.find(list) + list.size(), R"({"path":"../outside/keep.txt","size":4,"sha256":"00"},)");
    write_file(box.install / "payload-manifest.json", manifest);

    EXPECT_EQ(run({"--run", "--staging", staging(), "--no-ui"}), 0);
    EXPECT_EQ(read_file(box.install / "kestraline"), "new program");
    const std::string rewritten = read_file(box.install / "payload-manifest.json");
    // The bad entry doesn't stop the update, but it must not be carried over from the old manifest
    // into the new one.
    EXPECT_EQ(rewritten.find("outside"), std::string::npos) << rewritten;
    EXPECT_EQ(log_lines(box.updates),
              (std::vector<std::string>{"payload-manifest.json listed ../outside/keep.txt, which is outside the "
                                        "install folder or one of the updater's own files; the new manifest leaves "
                                        "it out",
                                        "--run: " + updated}));
}

TEST_F(Updater, ElevationWhenTheInstallFolderIsNotWritable)
{
    make_install_unwritable();
    // The elevated instance is this same program, run with the arguments it is given.
    system.elevation = [&](const std::vector<std::string>& args) -> ElevationResult {
        // A separate fake keeps the two instances apart: what the elevated one shows or starts
        // isn't mixed with the records of the one that asked.
        FakeSystem elevated(box.install / "kestraline-updater", box.root / "tmp", box.updates);
        // Stands for the rights gained by elevation: with the folder gone, the elevated run can
        // write to the installation.
        std::filesystem::remove(box.install / ".kestraline-write-test");
        const int code = updater_main(args, elevated, signer.key());
        EXPECT_TRUE(elevated.messages.empty());
        return static_cast<std::uint32_t>(code);
    };
    EXPECT_EQ(run({"--run", "--staging", staging(), "--pid", "3", "--no-ui", "--channel", "production"}), 0);
    ASSERT_EQ(system.elevations.size(), 1u);
    // --pid and --no-ui aren't passed on, since the first instance has already waited and does the
    // reporting. The channel and staging have to be, or the elevated run could choose differently.
    EXPECT_EQ(system.elevations[0], (std::vector<std::string>{"--apply", "--channel", "production", "--staging", staging()}));
    // Both lines come from the first instance; the elevated one shares the updates folder but
    // writes no log.
    EXPECT_EQ(log_lines(box.updates), (std::vector<std::string>{"requesting Windows permission for --apply", "--run: " + updated}));
    EXPECT_EQ(read_file(box.install / "kestraline"), "new program");
    EXPECT_TRUE(system.started.empty()); // --no-ui: no restart
}

TEST_F(Updater, ElevationOutcomes)
{
    struct Case {
        const char* name;
        ElevationResult result;
        std::string message;
        bool restarts;
    };
    const std::string declined = "Windows permission was not given, so the update was not installed. Your current "
                                 "version is unchanged; choose Install again from the update button when you are ready.";
    // Exit codes 2 and 3 have meanings of their own, and others are reported as an unexpected
    // stop. The code is shown as a signed number: 0xFFFFFFFE is 4294967294, and less 4294967296
    // that gives -2. Only the case that couldn't restore the old version skips the restart,
    // because the installation may be incomplete.
    const Case cases[] = {
        {"declined", ElevationDeclined{}, declined, true},
        {"failed", ElevationFailed{"No such file or directory (os error 2)"},
         "the updater couldn't start with administrator permission (No such file or directory (os error 2)). Your "
         "current version is unchanged.",
         true},
        {"rolled_back", std::uint32_t{2},
         "The update couldn't be installed, so your previous version was restored. Nothing else was changed.", true},
        {"not_restored", std::uint32_t{3}, not_restored, false},
        {"unreadable_exit_code", std::uint32_t{1}, "The updater stopped unexpectedly (code 1). Nothing was installed.", true},
        {"top_bit_set", std::uint32_t{0xFFFFFFFEu}, "The updater stopped unexpectedly (code -2). Nothing was installed.", true},
    };
    // Once is enough for all cases, since the scripted answers install nothing and leave this
    // folder where it is.
    make_install_unwritable();
    for (const auto& c : cases) {
        // The log is appended to, so it has to go before each case; the last result is overwritten
        // and can stay.
        std::filesystem::remove(box.updates / "update.log");
        system.messages.clear();
        system.started.clear();
        system.elevation = [&](const std::vector<std::string>&) { return c.result; };
        EXPECT_EQ(run({"--run", "--staging", staging()}), 0) << c.name;
        EXPECT_EQ(log_lines(box.updates), (std::vector<std::string>{"requesting Windows permission for --apply", "--run: " + c.message}))
            << c.name;
        EXPECT_EQ(read_file(box.updates / "last-result.json"), render_last_result(false, "1.4.0", c.message)) << c.name;
        EXPECT_EQ(system.messages, (std::vector<FakeSystem::Message>{{c.message, true}})) << c.name;
        EXPECT_EQ(system.started.size(), c.restarts ? 1u : 0u) << c.name;
    }

    // Without its own path the updater works in the current folder, and cannot elevate.
    system.own_path_error = "Permission denied (os error 13)";
    std::filesystem::remove(box.updates / "update.log");
    // The current folder is shared by the whole process, so it is put back right after the run.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(box.install);
    EXPECT_EQ(run({"--run", "--staging", staging()}), 0);
    std::filesystem::current_path(here);
    // The installation is still unwritable, so elevation is needed, but there is no program path
    // to relaunch. The line about requesting permission is missing because the request is never
    // made.
    EXPECT_EQ(log_lines(box.updates), (std::vector<std::string>{"--run: Permission denied (os error 13)"}));
}

TEST_F(Updater, RecoveryUndoesAnInterruptedUpdate)
{
    const auto recovery = box.updates / "recovery";
    std::filesystem::create_directories(recovery);
    std::filesystem::create_directories(backup_folder(box.install));
    // Builds the state of an update stopped midway: the original in the backup folder, a partial
    // file in its place and a journal that names it.
    std::filesystem::rename(box.install / "kestraline", backup_folder(box.install) / "kestraline");
    write_file(box.install / "kestraline", "half-installed");
    write_file(journal_path(box.install), render_journal({"1.4.0", {{"kestraline", true}}}));

    EXPECT_EQ(run({"--recover", "--staging", recovery.string(), "--pid", "1"}), 0);
    const std::string message = "The interrupted update was undone; your previous version is restored.";
    EXPECT_EQ(read_file(box.install / "kestraline"), "old program");
    // The version field is the last part of the --staging path, here the folder name "recovery".
    EXPECT_EQ(read_file(box.updates / "last-result.json"), render_last_result(true, "recovery", message));
    EXPECT_FALSE(std::filesystem::exists(recovery));
    EXPECT_EQ(system.started.size(), 1u);

    // A journal that cannot be undone: outcome 3, and with --no-ui neither a box nor a restart.
    write_file(journal_path(box.install), "{}");
    // The first recovery recorded one start, which would hide whether the second adds another.
    system.started.clear();
    EXPECT_EQ(run({"--recover", "--no-ui"}), 0);
    // Without --staging there is no updates folder to derive, so the log goes to a folder below
    // the temporary one.
    EXPECT_EQ(log_lines(box.root / "tmp" / "Kestraline update"), (std::vector<std::string>{"--recover: " + not_restored}));
    // Messages were not cleared in between, so this also shows that the successful recovery opened
    // no box.
    EXPECT_TRUE(system.messages.empty());
    EXPECT_TRUE(system.started.empty());
    EXPECT_EQ(updater_main({"--recover-apply"}, system, signer.key()), NotRestored);
}

TEST_F(Updater, VersionTextIsTheStagingFolderName)
{
    // The byte 0xFF can't occur in UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, so that
    // the JSON stays valid text.
    const auto odd = box.updates / "rec\xFFx";
    std::filesystem::create_directories(odd);
    // There is no journal here, and a recovery with nothing to undo reports the same success as
    // one that restored files.
    EXPECT_EQ(run({"--recover", "--staging", odd.string(), "--no-ui"}), 0);
    const std::string message = "The interrupted update was undone; your previous version is restored.";
    EXPECT_EQ(read_file(box.updates / "last-result.json"), render_last_result(true, "rec\xEF\xBF\xBDx", message));
}

TEST(InstallLock, ASecondUpdaterWaitsForTheFirst)
{
    Sandbox box;
    box.install_files("1.3.0", old_files);
    // The lock is taken on the install folder itself, so it needs no lock file.
    int fd = ::open(box.install.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // as a running updater holds it
    // A child process is used because its recovery opens the folder afresh and so competes for the
    // lock. If it kept the inherited descriptor, the parent's close below would not release the
    // lock and the child would wait for good.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fd); // the inherited descriptor shares the parent's lock
        ::_exit(recover_interrupted_update(box.install));
    }
    // Gives the child time to reach the lock. A slow child can't fail the next check, as it is
    // still running either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0); // still waiting
    ::close(fd);
    // Blocks until the child ends, which it can do once the descriptor above is closed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == Installed);
}

TEST(StagingDeletion, OnlyAFolderOfTheUpdatesFolderAndOnlyItsKnownFiles)
{
    Sandbox box;
    // Lays out the files a staging folder may hold: the release, its signature, a blob named by 64
    // hex digits and a partly downloaded one.
    auto stage_files = [](const std::filesystem::path& folder) {
        write_file(folder / "release.json", "r");
        write_file(folder / "release.json.sig", "s");
        write_file(folder / "blobs" / std::string(64, 'a'), "blob");
        write_file(folder / "blobs" / (std::string(64, 'b') + ".part"), "partial");
    };
    stage_files(box.staging);
    delete_staging_folder(box.staging, box.updates);
    EXPECT_FALSE(std::filesystem::exists(box.staging));

    stage_files(box.staging);
    // One unknown file is enough to keep the folder, while the known files around it are still
    // deleted.
    write_file(box.staging / "notes.txt", "the user's");
    delete_staging_folder(box.staging, box.updates);
    EXPECT_EQ(snapshot(box.staging).size(), 1u); // only notes.txt is left
    EXPECT_TRUE(std::filesystem::exists(box.staging / "notes.txt"));

    // A folder elsewhere, or a link into the updates folder, is never emptied.
    stage_files(box.outside / "1.4.0");
    // The contents are exactly those of a staging folder, so only the location can protect them.
    delete_staging_folder(box.outside / "1.4.0", box.updates);
    std::filesystem::create_directory_symlink(box.outside / "1.4.0", box.updates / "linked");
    delete_staging_folder(box.updates / "linked", box.updates);
    // The updates folder itself and its parent, written with "..", are no staging folders either.
    delete_staging_folder(box.updates, box.updates);
    delete_staging_folder(box.updates / "..", box.updates);
    EXPECT_TRUE(std::filesystem::exists(box.outside / "1.4.0" / "release.json"));
    EXPECT_TRUE(std::filesystem::exists(box.outside / "keep.txt"));
}

TEST(ResultRecord, LayoutEscapesAndAppending)
{
    Sandbox box;
    // Neither level exists yet, so the first append has to create both.
    const auto folder = box.root / "new" / "log";
    const std::string message = "a \"quoted\" back\\slash\nand a line";
    append_update_log(folder, message);
    append_update_log(folder, "second");
    write_last_result(folder, true, "1.4.0", "first run");
    write_last_result(folder, false, "", message);
    // The second write replaced the first. The text is compared exactly: keys in alphabetical
    // order, two spaces of indent, no line break at the end, and the break in the message escaped.
    EXPECT_EQ(read_file(folder / "last-result.json"),
              "{\n  \"message\": \"a \\\"quoted\\\" back\\\\slash\\nand a line\",\n  \"ok\": false,\n  \"version\": \"\"\n}");
    const std::string log = read_file(folder / "update.log");
    // In the log the line break stays as it is, so the first entry spans two lines and only its
    // first line is stamped.
    EXPECT_TRUE(std::regex_match(log, std::regex("\\[\\d+\\] a \"quoted\" back\\\\slash\nand a line\n\\[\\d+\\] second\n")))
        << log;
}

} // namespace
