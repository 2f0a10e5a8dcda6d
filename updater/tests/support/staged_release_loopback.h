// A whole staged update as the main program meets it: version A (1.1.1) installed in
// a sandbox with its payload manifest and a kestraline-updater that trusts the tests'
// key, a loopback server publishing version B (1.2.0) as a signed release with its
// blobs, and the environment pointed at that server and at the sandbox's local
// application-data folder, with no display so that the updater shows no window.
// Each version's program writes "started-A" or "started-B" into its folder when run.
#pragma once

#include "client_fixture.h"
#include "loopback_server.h"
#include "test_signing.h"
#include "update_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace update::testing {

class StagedReleaseLoopback {
public:
    // `updater`: the built kestraline-updater that trusts the tests' key.
    explicit StagedReleaseLoopback(const std::filesystem::path& updater)
    {
        box.install_files("1.1.1", version_a);
        std::filesystem::copy_file(updater, box.install / "kestraline-updater");
        std::filesystem::permissions(box.install / "kestraline-updater", static_cast<std::filesystem::perms>(0755));
    }

    Sandbox box;
    const TestSigner signer;
    const std::filesystem::path local = box.root / "local";
    // Where the program keeps its staging folders under `local`.
    const std::filesystem::path updates = local / "Tessaval" / "updates";
    const std::vector<StagedFile> version_a{{"app", "kestraline", "#!/bin/sh\necho A > started-A\n"},
                                            {"app", "lib/data.txt", "shared data"}};
    const std::vector<StagedFile> version_b{{"app", "kestraline", "#!/bin/sh\necho B > started-B\n"},
                                            {"app", "lib/data.txt", "shared data"}};
    const std::string release = Sandbox::release_text("1.2.0", version_b);
    const std::string signature = signer.sign(release);

    std::filesystem::path program() const { return box.install / "kestraline"; }

    // Whether that version's program has been run in the installation folder.
    bool version_b_started() const { return std::filesystem::exists(box.install / "started-B"); }
    bool version_a_started() const { return std::filesystem::exists(box.install / "started-A"); }

private:
    LoopbackServer server_{[this](const HttpRequestSeen& r) { return reply(r); }};
    ScopedEnv url_{"TESSAVAL_UPDATE_URL", server_.base()};
    ScopedEnv channel_{"TESSAVAL_UPDATE_CHANNEL", std::nullopt};
    ScopedEnv local_data_{"LOCALAPPDATA", local.string()};
    ScopedEnv display_{"DISPLAY", std::nullopt};
    ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};

    HttpReply reply(const HttpRequestSeen& r) const
    {
        if (r.path() == "/release.json")
            return {200, release, {}, std::nullopt};
        if (r.path() == "/release.json.sig")
            return {200, signature, {}, std::nullopt};
        for (const auto& f : version_b)
            if (r.path() == "/blobs/" + sha256_hex(f.content))
                return range_reply(f.content, r);
        return {404, "", {}, std::nullopt};
    }
};

// The id of a process that has already ended, for "--pid": the updater need not wait.
inline long ended_process_id()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Polls `done` every 50 ms until it holds or `limit` has passed.
inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
}

} // namespace update::testing
