// The reliability proof of the journaled update: the process is stopped dead
// before each file change in turn, during the install and during its rollback,
// and recovered; the installation is then exactly the old or the new version.
#include "update/journaled_apply.h"
#include "update/mutation_hooks.h"
#include "update/update_run.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace update;
using namespace update::testing;

namespace {

constexpr int crashed_code = 77;

const std::vector<StagedFile> old_files = {
    {"app", "kestraline", "old program"},
    {"app", "lib/a.dll", "library a"},
    {"app", "lib/b.dll", "old library b"},
    {"app", "docs/gone-later.txt", "kept: releases never delete"},
};
const std::vector<StagedFile> new_files = {
    {"app", "kestraline", "new program"},
    {"app", "lib/a.dll", "library a"},
    {"app", "lib/b.dll", "new library b, longer than before"},
    {"ai", "plugins/deep/new.dll", "same bytes"},
    {"ai", "lib/copy.dll", "same bytes"},
};

struct World {
    TestSigner signer;
    Sandbox box;

    World()
    {
        box.install_files("1.3.0", old_files);
        write_file(box.install / "user.cfg", "the user's own file");
        box.stage("1.4.0", new_files, signer);
    }
};

enum class Child { Crashed, Finished };

// Runs `body` in a forked child that stops dead, without any clean-up, right
// before its `n`-th file change (1-based). Renames onto `failing_target`, when
// given, fail as a held-open file would.
Child run_in_child(int n, const std::function<void()>& body, const std::filesystem::path& failing_target = {})
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int count = 0;
        MutationHooks hooks;
        hooks.before = [&](const Mutation& m) {
            if (++count == n)
                ::_exit(crashed_code);
            if (!failing_target.empty() && m.kind == MutationKind::Rename && m.to == failing_target &&
                m.path.string().ends_with(".kestraline-new"))
                return MutationVerdict::Fail;
            return MutationVerdict::Proceed;
        };
        hooks.sleep = [](std::chrono::milliseconds) {};
        set_mutation_hooks(&hooks);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != crashed_code))
        ADD_FAILURE() << "the child ended abnormally, status " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == crashed_code ? Child::Crashed : Child::Finished;
}

// What the updater's recover action does.
void recover(const std::filesystem::path& install)
{
    auto r = restore_from_journal(install);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    clear_stale_work_folder(install);
}

void install(const World& w)
{
    (void)run_update(w.box.install, w.box.staging, w.signer.key(), UpdateChannel::Production);
}

struct Reference {
    Snapshot old_install, new_install, staging, outside;
};

Reference reference()
{
    World w;
    Reference r{snapshot(w.box.install), {}, snapshot(w.box.staging), snapshot(w.box.outside)};
    // A complete run, watched: every change it makes lies inside the install folder.
    std::vector<Mutation> seen;
    MutationHooks hooks;
    hooks.before = [&](const Mutation& m) {
        seen.push_back(m);
        return MutationVerdict::Proceed;
    };
    set_mutation_hooks(&hooks);
    auto result = run_update(w.box.install, w.box.staging, w.signer.key(), UpdateChannel::Production);
    set_mutation_hooks(nullptr);
    EXPECT_TRUE(result.has_value()) << result.error().text;
    for (const auto& m : seen) {
        for (const auto& p : {m.path, m.to}) {
            if (!p.empty()) {
                EXPECT_NE(p.lexically_relative(w.box.install).begin()->string(), "..") << p;
            }
        }
    }
    EXPECT_GT(seen.size(), 10u);
    r.new_install = snapshot(w.box.install);
    EXPECT_NE(r.old_install, r.new_install);
    return r;
}

// The state after a stop and a recovery: one of the two versions, nothing left over.
void expect_whole_version(const World& w, const Reference& ref, const std::string& where, bool old_only = false)
{
    const Snapshot now = snapshot(w.box.install);
    if (old_only) {
        EXPECT_EQ(now, ref.old_install) << where;
    } else {
        EXPECT_TRUE(now == ref.old_install || now == ref.new_install) << where << now;
    }
    for (const auto& [path, entry] : now)
        EXPECT_FALSE(path.ends_with(".kestraline-new")) << where << " " << path;
    EXPECT_EQ(snapshot(w.box.staging), ref.staging) << where;
    EXPECT_EQ(snapshot(w.box.outside), ref.outside) << where;
    EXPECT_EQ(snapshot(w.box.root).size(), ref.staging.size() + ref.outside.size() + now.size() + 4) << where;
}

TEST(CrashRecovery, EveryStopDuringAnInstallRecoversToOneVersion)
{
    const Reference ref = reference();
    int points = 0;
    bool saw_old = false;
    bool saw_new = false;
    for (int n = 1;; ++n) {
        World w;
        if (run_in_child(n, [&] { install(w); }) == Child::Finished) {
            recover(w.box.install); // after a complete install there is nothing to undo
            EXPECT_EQ(snapshot(w.box.install), ref.new_install);
            break;
        }
        ++points;
        const bool journaled = journal_exists(w.box.install);
        recover(w.box.install);
        expect_whole_version(w, ref, "stop before change " + std::to_string(n));
        const Snapshot now = snapshot(w.box.install);
        saw_old = saw_old || now == ref.old_install;
        saw_new = saw_new || now == ref.new_install;
        // A stop with the journal in place always goes back to the old version.
        if (journaled) {
            EXPECT_EQ(now, ref.old_install) << n;
        }
        ASSERT_LT(n, 500) << "the install never finished";
    }
    EXPECT_GT(points, 20);
    EXPECT_TRUE(saw_old);
    EXPECT_TRUE(saw_new);
}

TEST(CrashRecovery, AStoppedRecoveryCanBeRecoveredAgain)
{
    const Reference ref = reference();
    for (int n = 1;; ++n) {
        World probe;
        if (run_in_child(n, [&] { install(probe); }) == Child::Finished)
            break;
        if (!journal_exists(probe.box.install))
            continue;
        for (int m = 1;; ++m) {
            World w;
            ASSERT_EQ(run_in_child(n, [&] { install(w); }), Child::Crashed);
            const Child second = run_in_child(m, [&] { recover(w.box.install); });
            recover(w.box.install);
            expect_whole_version(w, ref, "install stopped before " + std::to_string(n) + ", recovery before " +
                                             std::to_string(m), true);
            if (second == Child::Finished)
                break;
        }
    }
}

TEST(CrashRecovery, EveryStopDuringARollbackRecoversToTheOldVersion)
{
    const Reference ref = reference();
    int points = 0;
    for (int n = 1;; ++n) {
        World w;
        // The manifest is replaced last, so the rollback has every other file to undo.
        const auto manifest = w.box.install / "payload-manifest.json";
        const Child child = run_in_child(n, [&] { install(w); }, manifest);
        if (child == Child::Finished) {
            expect_whole_version(w, ref, "failed install, rolled back", true);
            EXPECT_FALSE(std::filesystem::exists(work_folder(w.box.install)));
            break;
        }
        ++points;
        recover(w.box.install);
        expect_whole_version(w, ref, "stop before change " + std::to_string(n) + " of a failing install", true);
        ASSERT_LT(n, 2000) << "the rollback never finished";
    }
    EXPECT_GT(points, 40);
}

} // namespace
