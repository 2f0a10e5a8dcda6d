// The payload manifest written at install time is one the update route plans
// against: an update keeps every file the manifest records as installed and
// fetches only what differs; a folder the updater could not manage is refused.
#include "update/records.h"
#include "update/update_run.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace update;
using namespace update::testing;

namespace {

// Runs the tool through the shell and gives its exit code, or -1 when it did not exit normally,
// for example when a signal ended it.
int write_manifest(const std::filesystem::path& folder, const std::string& version)
{
    const std::string command =
        std::string(KL_PAYLOAD_MANIFEST_TOOL) + " '" + folder.string() + "' '" + version + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // system() gives a wait status rather than the exit code, so a tool that returned 1 has to be
    // unpacked before it can be compared with 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Component, path and content of each file. The first test redraws the entry at index 3 and checks
// the size of the badge, so a change to the order or the texts must be carried over there.
const std::vector<StagedFile> installed = {
    {"app", "kestraline", "the program"},
    {"updater", "kestraline-updater", "the updater"},
    {"resources", "nest_samples/Badge.eps", "%!PS badge"},
    {"resources", "nest_samples/deep/ring.eps", "%!PS ring"},
};

TEST(PayloadManifest, AnUpdateFetchesOnlyWhatDiffersFromTheInstalledFiles)
{
    Sandbox box;
    for (const auto& f : installed)
        write_file(join_release_path(box.install, f.path), f.content);
    // Left over from an earlier run and the updater's work: neither is a payload file.
    write_file(box.install / "payload-manifest.json", "{\"files\": [{\"path\": \"gone\"}]}");
    write_file(box.install / ".kestraline-update" / "journal.json", "{}");
    ASSERT_EQ(write_manifest(box.install, "1.1.1"), 0);

    const auto manifest = read_payload_manifest(box.install);
    // Two layers are checked: the read can fail with an error, or succeed and find no manifest,
    // which is reported as "none".
    ASSERT_TRUE(manifest && *manifest) << (manifest ? "none" : manifest.error());
    EXPECT_EQ((*manifest)->version, "1.1.1");
    std::vector<std::string> keys;
    for (const auto& [key, file] : (*manifest)->files)
        keys.push_back(key);
    // Keys are folded to lower case, so Badge.eps is found under badge.eps, and they come out
    // sorted. The old manifest, its "gone" entry and the journal must not show up.
    EXPECT_EQ(keys, (std::vector<std::string>{"kestraline", "kestraline-updater", "nest_samples/badge.eps",
                                              "nest_samples/deep/ring.eps"}));
    EXPECT_EQ((*manifest)->files.at("nest_samples/badge.eps").sha256, sha256_hex("%!PS badge"));
    EXPECT_EQ((*manifest)->files.at("nest_samples/badge.eps").size, 10u);

    std::vector<StagedFile> next = installed;
    // Only ring.eps gets new content, so the plan must hold that one file and name "resources"
    // alone; the app and updater components stay out of it.
    next[3].content = "%!PS ring, redrawn";
    const auto release = parse_release(Sandbox::release_text("1.1.2", next));
    ASSERT_TRUE(release) << release.error();
    const UpdatePlan plan = plan_update(*release, box.install, **manifest);
    ASSERT_EQ(plan.replace.size(), 1u);
    EXPECT_EQ(plan.replace[0].path, "nest_samples/deep/ring.eps");
    EXPECT_EQ(plan.changed, std::vector<std::string>{"resources"});
}

TEST(PayloadManifest, AFolderTheUpdaterCouldNotManageIsRefused)
{
    // Each case adds one unacceptable entry to a folder that would otherwise pass, so the refusal
    // can only come from that entry.
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path& folder);
    } cases[] = {
        {"a link", [](const std::filesystem::path& f) { std::filesystem::create_symlink("kestraline", f / "launcher"); }},
        {"names one key apart",
         [](const std::filesystem::path& f) { write_file(f / "nest_samples" / "BADGE.EPS", "another badge"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        for (const auto& f : installed)
            write_file(join_release_path(box.install, f.path), f.content);
        c.make(box.install);
        EXPECT_EQ(write_manifest(box.install, "1.1.1"), 1);
        // The tool writes its manifest only after every entry has passed, so a refusal leaves none
        // behind.
        EXPECT_FALSE(std::filesystem::exists(box.install / "payload-manifest.json"));
    }
}

} // namespace
