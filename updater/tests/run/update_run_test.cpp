/*
 * Runs run_update on sandboxed installations and checks the files it leaves, then tests the
 * planning step and the file hash by themselves. The fixture installs 1.3.0 and stages a signed
 * 1.4.0; tests that need another starting point build their own Sandbox. Refused and failed
 * updates are judged by comparing a snapshot of the install folder from before the run with one
 * from after it. A failing rename is injected through a process-wide hook, which has to be cleared
 * before the hook object goes away.
 */
#include "update/journaled_apply.h"
#include "update/mutation_hooks.h"
#include "update/update_run.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

using namespace update;
using namespace update::testing;

namespace {

// The old installation and the release that updates it, shared by the tests below.
const std::vector<StagedFile> old_files = {
    {"app", "kestraline", "old program"},
    {"app", "lib/a.dll", "library a"},
    {"app", "lib/b.dll", "old library b"},
};
// Only lib/a.dll is the same as in old_files, so an update replaces or adds four of the five.
const std::vector<StagedFile> new_files = {
    {"app", "kestraline", "new program"},
    {"app", "lib/a.dll", "library a"},             // in place
    {"app", "lib/b.dll", "new library b"},
    {"ai", "plugins/deep/new.dll", "same bytes"},  // added, in new folders
    {"ai", "lib/copy.dll", "same bytes"},          // shares its blob
};

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.install_files("1.3.0", old_files);
        // A file that no manifest lists, there to show that an update leaves it alone.
        write_file(box.install / "user.cfg", "not in any release");
        box.stage("1.4.0", new_files, signer);
    }

    UpdateResult<UpdateRunResult> run(UpdateChannel channel = UpdateChannel::Production)
    {
        return run_update(box.install, box.staging, signer.key(), channel);
    }

    TestSigner signer;
    Sandbox box;
};

TEST_F(UpdateRun, InstallsOnlyWhatChangedAndRewritesTheManifest)
{
    // Read before the run, which overwrites this file; the expected new manifest is worked out
    // from the old one and the release.
    const auto old_manifest = parse_payload_manifest(read_file(box.install / "payload-manifest.json"));
    const auto staging_before = snapshot(box.staging);
    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->version, "1.4.0");
    // Two changed files and two added ones. The manifest is replaced too but isn't counted.
    EXPECT_EQ(r->files_replaced, 4u);

    for (const auto& f : new_files)
        EXPECT_EQ(read_file(join_release_path(box.install, f.path)), f.content) << f.path;
    EXPECT_EQ(read_file(box.install / "user.cfg"), "not in any release");
    const auto release = parse_release(read_file(box.staging / "release.json"));
    EXPECT_EQ(read_file(box.install / "payload-manifest.json"), render_payload_manifest(*old_manifest, *release));

    auto after = snapshot(box.install);
    EXPECT_EQ(after.at("kestraline").mode, 0755u); // a replaced file keeps its permissions
    EXPECT_EQ(after.at("plugins/deep/new.dll").mode, 0644u);
    // Neither pending files, which end in .kestraline-new, nor the working folder may outlive a
    // successful run.
    for (const auto& [path, entry] : after)
        EXPECT_FALSE(path.ends_with(".kestraline-new") || path.starts_with(".kestraline-update")) << path;
    // run_update only reads the staging folder; deleting it is the caller's business.
    EXPECT_EQ(snapshot(box.staging), staging_before);
}

TEST_F(UpdateRun, ReleaseThatMatchesEverythingReplacesOnlyTheManifest)
{
    Sandbox same;
    same.install_files("1.3.0", old_files);
    // The version has to be higher than 1.3.0 although the files are equal, because an equal
    // version is rejected.
    same.stage("1.3.1", old_files, signer);
    auto r = run_update(same.install, same.staging, signer.key(), UpdateChannel::Production);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->files_replaced, 0u);
    auto m = read_payload_manifest(same.install);
    EXPECT_EQ((*m)->version, "1.3.1");
}

TEST_F(UpdateRun, RefusalsChangeNothing)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below can't capture anything and work only on
        // the sandbox and signer they are given.
        void (*prepare)(const Sandbox&, const TestSigner&);
        UpdateError error;
    };
    // Versions are compared number by number: 1.10.0 is newer than 1.4.0 because 10 is greater
    // than 4, although it sorts first as text. An installed version that can't be read, such as
    // "latest", also refuses the update instead of being taken for an old one.
    const Case cases[] = {
        {"no_signature", [](const Sandbox& b, const TestSigner&) { std::filesystem::remove(b.staging / "release.json.sig"); },
         UpdateError::signature()},
        {"signature_not_utf8", [](const Sandbox& b, const TestSigner&) { write_file(b.staging / "release.json.sig", "\xFF"); },
         UpdateError::signature()},
        {"no_release", [](const Sandbox& b, const TestSigner&) { std::filesystem::remove(b.staging / "release.json"); },
         UpdateError::failed("the downloaded update is incomplete (No such file or directory)")},
        {"no_manifest", [](const Sandbox& b, const TestSigner&) { std::filesystem::remove(b.install / "payload-manifest.json"); },
         UpdateError::rejected("this folder is not a Kestraline installation")},
        {"damaged_manifest", [](const Sandbox& b, const TestSigner&) { write_file(b.install / "payload-manifest.json", "{"); },
         UpdateError::failed("payload-manifest.json is damaged (EOF while parsing an object at line 1 column 1); reinstall Kestraline")},
        {"same_version", [](const Sandbox& b, const TestSigner&) { b.install_files("1.4.0", old_files); },
         UpdateError::rejected("version 1.4.0 is not newer than the installed 1.4.0; nothing was changed")},
        {"numeric_comparison", [](const Sandbox& b, const TestSigner&) { b.install_files("1.10.0", old_files); },
         UpdateError::rejected("version 1.4.0 is not newer than the installed 1.10.0; nothing was changed")},
        {"installed_version_unreadable", [](const Sandbox& b, const TestSigner&) { b.install_files("latest", old_files); },
         UpdateError::rejected("version 1.4.0 is not newer than the installed latest; nothing was changed")},
        {"missing_blob", [](const Sandbox& b, const TestSigner&) {
             // Two files share this blob. The error names plugins/deep/new.dll, the one the
             // release lists first.
             std::filesystem::remove(b.staging / "blobs" / sha256_hex("same bytes"));
         }, UpdateError::failed("plugins/deep/new.dll: No such file or directory")},
        {"blob_with_other_content", [](const Sandbox& b, const TestSigner&) {
             // The blob keeps the name of the expected digest, so only reading its content shows
             // the difference.
             write_file(b.staging / "blobs" / sha256_hex("new library b"), "tampered");
         }, UpdateError::damaged("lib/b.dll doesn't match the signed release")},
        {"blob_is_a_link", [](const Sandbox& b, const TestSigner&) {
             const auto blob = b.staging / "blobs" / sha256_hex("new library b");
             // The link leads to the genuine content, so a digest check alone would accept it; it
             // is refused for being a link.
             std::filesystem::rename(blob, b.outside / "real");
             std::filesystem::create_symlink(b.outside / "real", blob);
         }, UpdateError::damaged("lib/b.dll: the downloaded file is a link, not a file")},
        {"install_folder_is_a_link", [](const Sandbox& b, const TestSigner&) {
             // The linked folder still holds the right files. lib/a.dll needs no replacement, so
             // the error names lib/b.dll, the first file that would be written through the link.
             std::filesystem::rename(b.install / "lib", b.outside / "lib");
             std::filesystem::create_directory_symlink(b.outside / "lib", b.install / "lib");
         }, UpdateError::rejected("lib/b.dll lies in the folder lib, which is a link; nothing was changed")},
        {"deeper_install_folder_is_a_link", [](const Sandbox& b, const TestSigner&) {
             std::filesystem::create_directories(b.outside / "deep");
             // Here plugins is a real folder and only the one inside it is a link, so each folder
             // on the way to the file has to be looked at, not just the first.
             std::filesystem::create_directories(b.install / "plugins");
             std::filesystem::create_directory_symlink(b.outside / "deep", b.install / "plugins" / "deep");
         }, UpdateError::rejected("plugins/deep/new.dll lies in the folder plugins/deep, which is a link; nothing was changed")},
        {"blob_is_a_folder", [](const Sandbox& b, const TestSigner&) {
             const auto blob = b.staging / "blobs" / sha256_hex("new library b");
             std::filesystem::remove(blob);
             std::filesystem::create_directory(blob);
         }, UpdateError::failed("lib/b.dll: not a regular file")},
    };
    for (const auto& c : cases) {
        Sandbox b;
        b.install_files("1.3.0", old_files);
        b.stage("1.4.0", new_files, signer);
        // Runs last because it damages what the two calls above have laid out, or installs another
        // version over it.
        c.prepare(b, signer);
        // Taken after the preparation, so the damage done on purpose doesn't count as a change
        // made by the update.
        const auto before = snapshot(b.install);
        const auto outside_before = snapshot(b.outside);
        auto r = run_update(b.install, b.staging, signer.key(), UpdateChannel::Production);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(snapshot(b.install), before) << c.name; // pending files and new folders are gone again
        EXPECT_EQ(snapshot(b.outside), outside_before) << c.name; // nothing was written through a link
    }
}

TEST_F(UpdateRun, StopsBeforeTheWorkFolderWhenUnsigned)
{
    // A leftover working folder without a journal. Clearing it is already a change to the
    // installation, so the signature has to be checked first.
    std::filesystem::create_directories(work_folder(box.install) / "backup");
    std::filesystem::remove(box.staging / "release.json.sig");
    const auto before = snapshot(box.install);
    EXPECT_EQ(run().error(), UpdateError::signature());
    EXPECT_EQ(snapshot(box.install), before); // not even the stale working folder went
}

TEST_F(UpdateRun, RollsBackAnEarlierUpdateFirst)
{
    // A journal of an update that had replaced kestraline when it stopped.
    std::filesystem::create_directories(backup_folder(box.install));
    std::filesystem::rename(box.install / "kestraline", backup_folder(box.install) / "kestraline");
    write_file(box.install / "kestraline", "half-installed");
    // The journal also lists payload-manifest.json, which has no backup because the update stopped
    // before replacing it. The rollback has to cope with an entry whose file is still the
    // original.
    write_file(journal_path(box.install), render_journal({"1.3.5", {{"kestraline", true}, {"payload-manifest.json", true}}}));

    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(read_file(box.install / "kestraline"), "new program");

    // When that rollback fails, the new release is not looked at.
    Sandbox b;
    b.install_files("1.3.0", old_files);
    b.stage("1.4.0", new_files, signer);
    // An empty object has no version, so the journal can't be read. Installing anyway could cover
    // up a half-finished update, hence the error and the untouched program below.
    write_file(journal_path(b.install), "{}");
    auto refused = run_update(b.install, b.staging, signer.key(), UpdateChannel::Production);
    EXPECT_EQ(refused.error(), UpdateError::failed("the update journal is damaged (missing field `version` at line 1 "
                                                   "column 2); reinstall Kestraline with the complete installer"));
    EXPECT_EQ(read_file(b.install / "kestraline"), "old program");
}

// Makes the replacement of one file fail for as long as the object lives. Only a rename from a
// pending .kestraline-new file onto the target is stopped; a rename that brings the backup back to
// the same target goes through, so the rollback can succeed. The hooks capture this and are
// registered by address, so the object must stay where it was built.
class FailingRename {
public:
    explicit FailingRename(std::filesystem::path target) : target_(std::move(target))
    {
        hooks_.before = [this](const Mutation& m) {
            if (m.kind == MutationKind::Rename && m.to == target_ && m.path.string().ends_with(".kestraline-new"))
                return MutationVerdict::Fail;
            return MutationVerdict::Proceed;
        };
        // Adds up the waits instead of sleeping, so the retries cost no time and their total can
        // be checked.
        hooks_.sleep = [this](std::chrono::milliseconds d) { slept_ += d; };
        set_mutation_hooks(&hooks_);
    }
    // The registered pointer would dangle once hooks_ is destroyed, and later tests would run into
    // it.
    ~FailingRename() { set_mutation_hooks(nullptr); }
    [[nodiscard]] std::chrono::milliseconds slept() const { return slept_; }

private:
    std::filesystem::path target_;
    MutationHooks hooks_;
    std::chrono::milliseconds slept_{0};
};

TEST_F(UpdateRun, AFailedReplacementRestoresThePreviousVersion)
{
    const auto before = snapshot(box.install);
    // Failing at the very end means the other files have already been replaced, so all of them
    // have to be brought back, and the added files and folders removed.
    FailingRename failing(box.install / "payload-manifest.json"); // the last replacement
    auto r = run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), UpdateError::failed("couldn't replace payload-manifest.json (Input/output error); the previous "
                                             "version was restored"));
    EXPECT_EQ(snapshot(box.install), before);
    // That is 3000 ms in all. The rollback adds no wait of its own, or the sum would be higher.
    EXPECT_EQ(failing.slept(), std::chrono::milliseconds(20 * 150)); // 20 attempts, each followed by a wait
}

TEST(PlanUpdate, InPlaceNeedsManifestAndDiskToAgree)
{
    Sandbox box;
    // The manifest records lengths of 4, 2 and 3 bytes; the steps below then make the disk
    // disagree with it in different ways.
    box.install_files("1.0.0", {{"app", "same.dll", "1234"}, {"app", "short.dll", "12"}, {"app", "Link.dll", "abc"}});
    std::filesystem::remove(box.install / "Link.dll");
    // The manifest entry for Link.dll still matches the release, but a link in the file's place
    // doesn't count as the file.
    std::filesystem::create_symlink(box.install / "same.dll", box.install / "Link.dll");
    // The content is what the release wants, yet without a manifest entry the file can't count as
    // in place.
    write_file(box.install / "unlisted.dll", "xyz");
    write_file(box.install / "short.dll", "1"); // wrong length on disk
    auto manifest = parse_payload_manifest(read_file(box.install / "payload-manifest.json"));
    ASSERT_TRUE(manifest.has_value());

    auto release = parse_release(Sandbox::release_text(
        "1.1.0", {{"z", "same.dll", "1234"}, {"b", "short.dll", "12"}, {"a", "Link.dll", "abc"}, {"b", "unlisted.dll", "xyz"}}));
    ASSERT_TRUE(release.has_value());
    // The recorded digest is compared without regard to case, the installed content not at all.
    for (auto& c : release->components)
        for (auto& f : c.files)
            if (f.path == "same.dll")
                for (char& ch : f.sha256)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Planning trusts the recorded digest and the length on disk and doesn't hash installed files,
    // so this change goes unnoticed.
    write_file(box.install / "same.dll", "4321"); // same length, other content: still in place

    const UpdatePlan plan = plan_update(*release, box.install, *manifest);
    std::vector<std::string> replaced;
    for (const auto& f : plan.replace)
        replaced.push_back(f.path);
    // The order is that of the release: component b with its two files, then a. z adds nothing
    // because same.dll is in place.
    EXPECT_EQ(replaced, (std::vector<std::string>{"short.dll", "unlisted.dll", "Link.dll"}));
    // Sorted by name and without repeats: b is listed once for two files, and z is absent.
    EXPECT_EQ(plan.changed, (std::vector<std::string>{"a", "b"}));
    // short.dll counts with the 2 bytes it has in the release, not the 1 on disk; unlisted.dll and
    // Link.dll add 3 each, 8 in all.
    EXPECT_EQ(plan.bytes_to_write, 2u + 3u + 3u);
    EXPECT_EQ(plan.bytes_in_place, 4u);
    EXPECT_EQ(plan.release, *release);
}

TEST(HashFile, DigestAndErrors)
{
    Sandbox box;
    write_file(box.root / "abc", "abc");
    auto d = hash_file(box.root / "abc");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (FileDigest{3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));

    // 2097169 bytes, 17 more than 2 MiB, so a hash that dropped or padded the short last read
    // would differ from the one taken in memory.
    const std::string big((1 << 20) * 2 + 17, 'q'); // several chunks, the last one short
    write_file(box.root / "big", big);
    EXPECT_EQ(hash_file(box.root / "big")->sha256, sha256_hex(big));
    // A file that can't be opened gives an error value that compares with std::errc, not an
    // exception.
    EXPECT_EQ(hash_file(box.root / "absent").error(), std::errc::no_such_file_or_directory);
}

} // namespace
