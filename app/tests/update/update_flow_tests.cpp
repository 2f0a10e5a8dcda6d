// The update check and install tasks as the program runs them, and what an
// update leaves for the next start. The window's side of both, their polls and
// texts, is tested with the handlers.
#include "app/update_flow.h"
#include "app/update_recovery.h"

#include "client_fixture.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace kl;
using update::testing::ScopedEnv;
using update::testing::TestSigner;

// One key pair serves all tests here: setup_for hands out its public side, and records signed with
// it are accepted by any setup built there.
const TestSigner signer;

// A window with its context and no files on disk; the context is initialised from the window, so
// their order matters.
struct Window {
    std::shared_ptr<MainWindow> window = std::make_shared<MainWindow>();
    AppContext context = make_app_context(window, Settings{});
};

// The program path is optional because a setup may lack one. The updates folder is passed in,
// which keeps staging and recovery files inside the test's own folders.
UpdateTaskSetup setup_for(std::optional<std::filesystem::path> program, const std::filesystem::path& updates)
{
    UpdateTaskSetup s;
    s.program_file = std::move(program);
    s.key = signer.key();
    s.updates_folder = updates;
    // Waits asked of the network settings return at once, so a retry does not slow the tests.
    s.network.sleep = [](std::chrono::seconds) {};
    return s;
}

// An installed program: manifest, updater and program file in one folder.
struct Installed {
    // The box and the file list are both complete before the constructor body installs them as
    // version 1.1.1, which makes a 1.2.0 release newer than the installed one.
    update::testing::Sandbox box{"1.2.0"};
    std::vector<update::testing::StagedFile> files{{"app", "kestraline", "#!/bin/sh\necho A\n"}};
    Installed()
    {
        box.install_files("1.1.1", files);
        update::testing::write_file(box.install / "kestraline-updater", "updater", 0755);
    }
    std::filesystem::path program() const { return box.install / "kestraline"; }
};

TEST(UpdateSummary, NamesSizeAndComponents)
{
    update::UpdatePlan plan;
    // Sizes are divided by 1,048,576 and shown with one decimal: 157,286,400 bytes give 150.0 MB,
    // and 1,572,864 further down give 1.5 MB.
    plan.bytes_to_write = 157'286'400;
    plan.changed = {"app", "sam2"};
    EXPECT_EQ(format_update_summary(StagedReleaseOffer{plan, {}, {}, {}}), "150.0 MB · Kestraline, Smart Select model");
    // Without the model among the changed components, the summary adds that it is already
    // installed. With sam2 in the list above, that addition is absent.
    plan.changed = {"ai-helper", "onnxruntime-gpu"};
    plan.bytes_to_write = 1'572'864;
    EXPECT_EQ(format_update_summary(StagedReleaseOffer{plan, {}, {}, {}}),
              "1.5 MB · Smart Select helper, Smart Select runtime (Smart Select model already installed)");
    update::UpdateManifest m;
    m.size = 52'428'800;
    // A single-file offer has no component list, so its summary is the size alone.
    EXPECT_EQ(format_update_summary(ProgramFileOffer{m}), "50.0 MB");

    // sam gets the same name as sam2 above, and onnxruntime the same as onnxruntime-gpu. The
    // shorter sa and onnx match neither and come back unchanged, so an unknown id is still shown
    // as something.
    for (auto [id, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"app", "Kestraline"}, {"vc-runtime", "Visual C++ runtime"}, {"sam", "Smart Select model"},
             {"sa", "sa"}, {"onnxruntime", "Smart Select runtime"}, {"onnx", "onnx"}})
        EXPECT_EQ(component_display_name(id), name) << id;
}

TEST(UpdateProgress, NeverDividesByZeroOrPassesOne)
{
    EXPECT_EQ(update_progress_fraction(0, 0), 0.0f);
    // With a total of zero, any bytes written count as complete, while 0 of 0 counts as not
    // started.
    EXPECT_EQ(update_progress_fraction(5, 0), 1.0f);
    EXPECT_EQ(update_progress_fraction(50, 200), 0.25f);
    // 300 of 200 would be 1.5; the result is capped at 1 so that a progress bar cannot overrun.
    EXPECT_EQ(update_progress_fraction(300, 200), 1.0f);
}

TEST(FindInstallationDir, BothFilesMustBeRegularFiles)
{
    Installed inst;
    EXPECT_EQ(find_installation_dir(inst.program()), inst.box.install);
    EXPECT_EQ(find_installation_dir(std::nullopt), std::nullopt);
    std::filesystem::remove(inst.box.install / "kestraline-updater");
    // The real file has to go first, since a link cannot be created over an existing name. The
    // link then has the right name but is not itself a regular file, so the folder no longer
    // counts as an installation.
    std::filesystem::create_symlink(inst.box.outside / "keep.txt", inst.box.install / "kestraline-updater");
    EXPECT_EQ(find_installation_dir(inst.program()), std::nullopt);
}

TEST(UpdateCheck, InstalledProgramFallsBackToTheSingleFileRecord)
{
    Installed inst;
    update::testing::ScratchFolder source;
    // The update address is a local folder here, so publishing a record means writing a file into
    // it.
    ScopedEnv url("TESSAVAL_UPDATE_URL", source.path().string());
    ScopedEnv channel("TESSAVAL_UPDATE_CHANNEL", std::nullopt);
    const auto setup = setup_for(inst.program(), inst.box.updates);

    // An empty source is reported as nothing published, not as a failure.
    EXPECT_TRUE(std::holds_alternative<check_report::NothingPublished>(run_update_check(setup)));

    update::testing::ManifestText m;
    update::testing::put_file(source / "latest.json", m.render());
    // The signature covers the exact text, so both render calls must produce the same bytes.
    update::testing::put_file(source / "latest.json.sig", signer.sign(m.render()));
    auto report = run_update_check(setup);
    ASSERT_TRUE(std::holds_alternative<check_report::Available>(report));
    // There is no release.json in the source, so even a program with an updater beside it is
    // offered the single-file update.
    EXPECT_TRUE(std::holds_alternative<ProgramFileOffer>(std::get<check_report::Available>(report).offer));
}

TEST(UpdateCheck, ReleaseRecordOfAnInstalledProgram)
{
    Installed inst;
    update::testing::ScratchFolder source;
    ScopedEnv url("TESSAVAL_UPDATE_URL", source.path().string());
    ScopedEnv channel("TESSAVAL_UPDATE_CHANNEL", std::nullopt);
    const auto setup = setup_for(inst.program(), inst.box.updates);
    const std::vector<update::testing::StagedFile> b{{"app", "kestraline", "#!/bin/sh\necho B\n"}};

    // Without its signature: refused before the installation record is read.
    const std::string newer = update::testing::Sandbox::release_text("1.2.0", b);
    update::testing::put_file(source / "release.json", newer);
    // The damaged record is a probe: had it been read before the signature check, the failure
    // would not carry the signature text expected below.
    update::testing::write_file(inst.box.install / "payload-manifest.json", "{damaged");
    auto unsigned_report = run_update_check(setup);
    ASSERT_TRUE(std::holds_alternative<check_report::Failed>(unsigned_report));
    EXPECT_EQ(std::get<check_report::Failed>(unsigned_report).text,
              "the update information isn't signed by Kestraline, so it was ignored");
    // Puts a readable installation record back; the remaining checks compare the release with it.
    inst.box.install_files("1.1.1", inst.files);

    // The release carries the installed version number but different file content. The answer is
    // still up to date, so the version decides and not the content.
    const std::string same = update::testing::Sandbox::release_text("1.1.1", b);
    update::testing::put_file(source / "release.json", same);
    update::testing::put_file(source / "release.json.sig", signer.sign(same));
    EXPECT_TRUE(std::holds_alternative<check_report::UpToDate>(run_update_check(setup)));

    // Record and signature are replaced together, because the old signature does not match the new
    // text.
    update::testing::put_file(source / "release.json", newer);
    update::testing::put_file(source / "release.json.sig", signer.sign(newer));
    auto report = run_update_check(setup);
    ASSERT_TRUE(std::holds_alternative<check_report::Available>(report));
    const auto& offer = std::get<StagedReleaseOffer>(std::get<check_report::Available>(report).offer);
    // The offer keeps the release text byte for byte as it was signed, which is what staging later
    // writes out.
    EXPECT_EQ(offer.release_bytes, newer);
    EXPECT_EQ(offer.plan.changed, (std::vector<std::string>{"app"}));
    // One changed file of 17 bytes, so the plan has 17 bytes to write.
    EXPECT_EQ(offer.plan.bytes_to_write, b[0].content.size());
}

TEST(UpdateInstall, ProgramFileRoute)
{
    update::testing::ScratchFolder dir;
    update::testing::ScratchFolder source;
    ScopedEnv url("TESSAVAL_UPDATE_URL", source.path().string());
    const std::string b = "#!/bin/sh\necho B\n";
    update::testing::put_file(source / "kestraline", b);
    // Size and hash are taken from the published bytes, so the download passes its checks.
    update::UpdateManifest m{1, "Tessaval", "1.2.0", "", "kestraline", b.size(), update::testing::sha256_hex(b), ""};
    const ProgramFileOffer offer{m};

    // A folder that cannot be written: nothing is downloaded.
    const auto locked = dir / "protected" / "kestraline";
    // The folder "protected" is not created anywhere in this test, so a write there must fail. The
    // null progress pointer shows that a caller may leave progress out.
    auto refused = run_update_install(offer, setup_for(locked, dir / "updates"), nullptr);
    ASSERT_TRUE(std::holds_alternative<install_report::Failed>(refused));
    EXPECT_EQ(std::get<install_report::Failed>(refused).text,
              "This installation in " + (dir / "protected").string() +
                  " is protected by Windows. Close Kestraline and run the newer complete Kestraline installer as "
                  "administrator; it preserves your settings and bundled models. The portable update kestraline "
                  "cannot replace this installation without administrator permission.");

    const auto program = dir / "kestraline";
    // The old program has to exist at the target, because the install keeps it under the .old name
    // while the new content takes its place.
    update::testing::write_file(program, "#!/bin/sh\necho A\n", 0755);
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto report = run_update_install(offer, setup_for(program, dir / "updates"), progress);
    ASSERT_TRUE(std::holds_alternative<install_report::Installed>(report));
    EXPECT_EQ(update::testing::file_text(program), b);
    // Progress ends at the full file size, 17 bytes, so a display based on it reaches the end.
    EXPECT_EQ(progress->load(), b.size());
    EXPECT_TRUE(std::filesystem::exists(dir / "kestraline.old"));

    // The .old file outlives the install itself and is removed by this separate cleanup step.
    cleanup_after_update_task(program);
    EXPECT_FALSE(std::filesystem::exists(dir / "kestraline.old"));
}

TEST(UpdateInstall, StagedReleaseNeedsTheUpdaterStill)
{
    Installed inst;
    StagedReleaseOffer offer;
    // The version alone is filled in; the install is refused before it needs the rest of the
    // offer.
    offer.plan.release.version = "1.2.0";
    // The folder is removed beforehand so that its absence at the end proves the refusal came
    // before any staging began.
    std::filesystem::remove_all(inst.box.updates);
    std::filesystem::remove(inst.box.install / "kestraline-updater");
    auto report = run_update_install(offer, setup_for(inst.program(), inst.box.updates), nullptr);
    ASSERT_TRUE(std::holds_alternative<install_report::Failed>(report));
    EXPECT_EQ(std::get<install_report::Failed>(report).text,
              "the Kestraline updater is missing; install the update with the complete installer");
    EXPECT_FALSE(std::filesystem::exists(inst.box.updates));
}

// --- recovery at start-up

struct Recovery {
    // Order matters: setup is initialised from inst, so inst comes first. The callback captures
    // this object's address, so a copied Recovery would go on recording into the original.
    Installed inst;
    std::vector<std::vector<std::string>> started;
    // The default value means success; a test assigns a failure to imitate an updater that cannot
    // start.
    tracer::Result<void> start_result;
    RecoverySetup setup{inst.program(), inst.box.updates, 777,
                        [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& folder) -> tracer::Result<void> {
                            // The callback records the arguments instead of starting a process. It
                            // also checks each time that the updater is taken from the
                            // installation folder and started there.
                            EXPECT_EQ(program, inst.box.install / "kestraline-updater");
                            EXPECT_EQ(folder, inst.box.install);
                            started.push_back(args);
                            return start_result;
                        }};
    std::filesystem::path journal() const { return inst.box.install / ".kestraline-update" / "journal.json"; }
    // Holds the time stamp of the journal that recovery was last offered for. Comparing it with
    // the current journal's stamp is what limits the offer to once per journal.
    std::filesystem::path marker() const { return inst.box.updates / "recovery-offered"; }
};

TEST(UpdateRecovery, OncePerJournal)
{
    Recovery r;
    EXPECT_FALSE(offer_update_recovery(r.setup)); // no journal
    update::testing::write_file(r.journal(), "{}");
    const std::string stamp = journal_time_stamp(r.journal());
    // An empty stamp would make the comparison with the marker below meaningless, so the test
    // stops here.
    ASSERT_FALSE(stamp.empty());

    EXPECT_TRUE(offer_update_recovery(r.setup));
    EXPECT_EQ(update::testing::file_text(r.marker()), stamp);
    ASSERT_EQ(r.started.size(), 1u);
    // The staging argument names a folder of its own under the updates folder, and 777 is the
    // process id given in the setup.
    EXPECT_EQ(r.started[0], (std::vector<std::string>{"--recover", "--staging", (r.inst.box.updates / "recovery").string(),
                                                      "--pid", "777"}));

    EXPECT_FALSE(offer_update_recovery(r.setup)); // the same journal again
    EXPECT_EQ(r.started.size(), 1u);

    // A new journal time, and an updater that cannot start: offered, not repeated.
    update::testing::put_file(r.marker(), "1");
    // The marker now holds "1" instead of the journal's stamp, which looks the same as a journal
    // written since the last offer.
    r.start_result = tracer::fail("Permission denied");
    EXPECT_FALSE(offer_update_recovery(r.setup));
    EXPECT_EQ(r.started.size(), 2u);
    // The marker is written although the start failed, so an updater that cannot run is not tried
    // again at each start.
    EXPECT_EQ(update::testing::file_text(r.marker()), stamp);
    EXPECT_FALSE(offer_update_recovery(r.setup));
    EXPECT_EQ(r.started.size(), 2u);
}

TEST(UpdateRecovery, NotWhileAnUpdaterWorksOrWithoutTheUpdater)
{
    Recovery r;
    update::testing::write_file(r.journal(), "{}");
    {
        const int fd = ::open(r.inst.box.install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Takes the lock a working updater would hold. flock locks belong to the open file
        // description, so a second open of the folder conflicts even within this same process.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_FALSE(offer_update_recovery(r.setup));
        ::close(fd);
    }
    EXPECT_TRUE(r.started.empty());
    // No marker is left while the folder is locked, so the journal can still be offered at a later
    // start.
    EXPECT_FALSE(std::filesystem::exists(r.marker()));

    std::filesystem::remove(r.inst.box.install / "kestraline-updater");
    // The lock went with the closed descriptor, so the missing updater is the one reason left to
    // refuse.
    EXPECT_FALSE(offer_update_recovery(r.setup));
    EXPECT_TRUE(r.started.empty());
}

// One record file and what reading it must give: the message, or none if the record is unusable,
// and whether the file is gone afterwards. The name becomes part of the test's name.
struct ResultCase {
    const char* name;
    std::string record;
    std::optional<UpdateResultMessage> shown;
    bool deleted;
};

class UpdateResultRecord : public ::testing::TestWithParam<ResultCase> {};

TEST_P(UpdateResultRecord, IsReadOnce)
{
    const auto& c = GetParam();
    update::testing::ScratchFolder updates;
    update::testing::put_file(updates / "last-result.json", c.record);
    EXPECT_EQ(take_update_result(updates.path()), c.shown);
    // Deletion does not depend on a usable message: valid JSON of the wrong shape is removed too,
    // while text that cannot be parsed, as in cut_off, stays on disk.
    EXPECT_EQ(!std::filesystem::exists(updates / "last-result.json"), c.deleted);
}

// The text "true" is not accepted as a boolean, and an array is not accepted as a record. Case
// names use underscores because GoogleTest allows letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateResultRecord,
    ::testing::Values(
        ResultCase{"ok", "{\"ok\":true,\"message\":\"Updated to 1.2.0.\"}\n", UpdateResultMessage{true, "Updated to 1.2.0."}, true},
        ResultCase{"failed", "{\"message\":\"Rolled back.\",\"ok\":false,\"version\":\"1.2.0\"}", UpdateResultMessage{false, "Rolled back."}, true},
        ResultCase{"ok_as_text", "{\"ok\":\"true\",\"message\":\"x\"}", std::nullopt, true},
        ResultCase{"not_an_object", "[true,\"x\"]", std::nullopt, true},
        ResultCase{"cut_off", "{\"ok\":true,\"mess", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateResultDisplay, StatusLineWhenOkProblemTextOtherwise)
{
    // Each outcome gets its own window, so a text left by the first cannot hide a missing or
    // misplaced one in the second.
    Window ok;
    show_update_result(ok.context, {true, "Kestraline was updated to 1.2.0."});
    EXPECT_EQ(ok.window->get_status_text(), "Kestraline was updated to 1.2.0.");
    EXPECT_TRUE(ok.window->get_update_problem_text().isEmpty());
    // The log line carries the [update] tag, which the status line does not show.
    EXPECT_EQ(ok.context.state->borrow()->log_lines.back(), "[update] Kestraline was updated to 1.2.0.");

    Window failed;
    show_update_result(failed.context, {false, "The update failed."});
    EXPECT_EQ(failed.window->get_update_problem_text(), "The update failed.");
    // A failure goes to the problem text and leaves the status line empty, so the two places do
    // not repeat each other.
    EXPECT_TRUE(failed.window->get_status_text().isEmpty());
}

} // namespace
