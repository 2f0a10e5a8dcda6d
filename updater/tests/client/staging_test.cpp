// Staging a release: blobs under their digests, checked, resumable, and the
// release files written only after every blob is in place.
#include "client_fixture.h"
#include "loopback_server.h"
#include "update/staging.h"

#include <gtest/gtest.h>

using namespace update;
using namespace update::testing;

namespace {

// Neither text has to be a real release or signature. The tests only expect both to reach the disk
// byte for byte.
const std::string release_bytes = "{\"release\":true}\n";
const std::string signature_bytes = "c2lnbmF0dXJl\n";

// One file of a release. The path goes into the plan and shows up in error messages, while the
// size and digest are worked out from the content.
struct Blob {
    std::string path;
    std::string content;
};

// A server of "blobs/<digest>" for the given contents.
struct BlobServer {
    std::map<std::string, std::string> by_path;
    // Runs after the normal reply has been built, so a test can change one field of it or replace
    // it entirely. The default leaves it alone.
    std::function<void(HttpReply&, const HttpRequestSeen&)> tamper = [](HttpReply&, const HttpRequestSeen&) {};
    // The handler uses by_path and tamper through this, so the server is declared after them: it
    // is built last and destroyed first. For the same reason a BlobServer has to stay at one
    // address while it is serving.
    LoopbackServer server{[this](const HttpRequestSeen& r) {
        auto it = by_path.find(r.path());
        HttpReply reply = it == by_path.end() ? HttpReply{404, "", {}, std::nullopt} : range_reply(it->second, r);
        tamper(reply, r);
        return reply;
    }};
    void add(const std::string& content) { by_path["/blobs/" + sha256_hex(content)] = content; }
    // Counts every request the server has seen, whatever its path. That equals the blob requests
    // only because staging asks this server for nothing else.
    std::size_t blob_requests() const { return server.requests().size(); }
};

UpdatePlan plan_of(const std::vector<Blob>& blobs)
{
    UpdatePlan plan;
    for (const auto& b : blobs) {
        plan.replace.push_back({b.path, b.content.size(), sha256_hex(b.content)});
        // A content listed twice is counted twice. For files of 90000, 1000 and again 90000 bytes
        // the total is 181000, although only 91000 different bytes exist.
        plan.bytes_to_write += b.content.size();
    }
    return plan;
}

// Holds what one staging run needs. The same object can be run twice on the same folder, which is
// how resuming is tested.
struct Staging {
    ScratchFolder dir;
    RecordedNetwork recorded;
    // Values are appended across runs, so a test that looks at a second run alone has to clear
    // this first.
    std::vector<std::uint64_t> progress;
    // Built from dir, which must therefore be declared before it. Nothing here creates the two
    // levels below dir; that is left to stage_release.
    std::filesystem::path folder = dir / "updates/1.2.0";

    UpdateResult<void> run(const BlobServer& s, const UpdatePlan& plan)
    {
        return stage_release(UrlSource{s.server.base()}, plan, release_bytes, signature_bytes, folder,
                             [this](std::uint64_t n) { progress.push_back(n); }, recorded.network());
    }
    // As release.json is written after the blobs, its presence marks a finished staging folder.
    bool complete() const { return std::filesystem::exists(folder / "release.json"); }
};

TEST(StageRelease, EmptyPlanWritesOnlyTheReleaseFiles)
{
    BlobServer s;
    Staging st;
    ASSERT_TRUE(st.run(s, UpdatePlan{}).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(st.folder / "blobs"));
    EXPECT_TRUE(std::filesystem::is_empty(st.folder / "blobs"));
    EXPECT_EQ(file_text(st.folder / "release.json"), release_bytes);
    EXPECT_EQ(file_text(st.folder / "release.json.sig"), signature_bytes);
    EXPECT_TRUE(st.progress.empty());
    // The three entries are blobs, release.json and release.json.sig, so no temporary file may be
    // left beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(st.folder), {}), 3);
}

TEST(StageRelease, StoresEachDigestOnceInLowerCase)
{
    const Blob a{"kestraline", patterned_bytes(90'000, 1)};
    const Blob b{"lib/a.so", patterned_bytes(1000, 2)};
    const Blob a_again{"copy/of/kestraline", a.content};
    BlobServer s;
    s.add(a.content);
    s.add(b.content);
    UpdatePlan plan = plan_of({a, b, a_again});
    // Only the plan's first digest is turned to upper case. The file name on disk and the request
    // path are compared with the sha256_hex form below, so both must have been normalised.
    for (auto& ch : plan.replace[0].sha256)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Staging st;
    ASSERT_TRUE(st.run(s, plan).has_value());
    EXPECT_EQ(file_text(st.folder / "blobs" / sha256_hex(a.content)), a.content);
    EXPECT_EQ(file_text(st.folder / "blobs" / sha256_hex(b.content)), b.content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(st.folder / "blobs"), {}), 2);
    EXPECT_EQ(s.blob_requests(), 2u); // the second copy of a was found present
    EXPECT_EQ(s.server.requests().front().path(), "/blobs/" + sha256_hex(a.content));
    // The repeated file counts towards progress although it isn't downloaded again: 2 * 90000 +
    // 1000 = 181000, the same as the plan's bytes_to_write.
    EXPECT_EQ(st.progress.back(), 2 * a.content.size() + b.content.size());
    // Equal neighbours pass this check, so a value may be reported twice, but progress may not go
    // backwards.
    EXPECT_TRUE(std::is_sorted(st.progress.begin(), st.progress.end()));
    EXPECT_TRUE(st.complete());
}

TEST(StageRelease, NetworkFailureKeepsWhatWasDoneAndASecondCallContinues)
{
    const Blob a{"kestraline", patterned_bytes(100'000, 3)};
    const Blob b{"data/model.bin", patterned_bytes(300'000, 4)};
    BlobServer s;
    s.add(a.content);
    s.add(b.content);
    bool cut = true;
    // Only the reply for b is cut short, so a is complete when the first run fails. The flag is
    // captured by reference, and clearing it later lets the second run through.
    s.tamper = [&](HttpReply& reply, const HttpRequestSeen& r) {
        if (cut && r.path().ends_with(sha256_hex(b.content)))
            reply.cut_after = 150'000;
    };
    const UpdatePlan plan = plan_of({a, b});
    Staging st;
    auto failed = st.run(s, plan);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, UpdateErrorKind::Network);
    EXPECT_FALSE(st.complete());
    const auto partial = st.folder / "blobs" / (sha256_hex(b.content) + ".part");
    ASSERT_TRUE(std::filesystem::exists(partial));
    // The size is read from the disk and not assumed to be 150000. The test asks only that
    // something was kept, then uses the real number for the range expected below.
    const auto kept = std::filesystem::file_size(partial);
    EXPECT_GT(kept, 0u);

    cut = false;
    const auto before = s.blob_requests();
    st.progress.clear();
    ASSERT_TRUE(st.run(s, plan).has_value());
    const auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), before + 1); // nothing asked for the finished blob
    // The end of a byte range is inclusive, so a blob of 300000 bytes ends at 299999. Had 150000
    // bytes been kept, the header would read bytes=150000-299999.
    EXPECT_EQ(requests.back().header("range"), "bytes=" + std::to_string(kept) + "-299999");
    // The finished blob a is counted at once without a download, so the first value reported by
    // the second run is 100000.
    EXPECT_EQ(st.progress.front(), a.content.size());
    EXPECT_EQ(file_text(st.folder / "blobs" / sha256_hex(b.content)), b.content);
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_TRUE(st.complete());
}

TEST(StageRelease, BlobOfTheRightSizeButAnotherDigestIsFetchedAgain)
{
    const Blob a{"kestraline", patterned_bytes(5000, 5)};
    BlobServer s;
    s.add(a.content);
    Staging st;
    // The file already there has the expected 5000 bytes but other content, so a check of the size
    // alone would accept it.
    put_file(st.folder / "blobs" / sha256_hex(a.content), patterned_bytes(5000, 6));
    ASSERT_TRUE(st.run(s, plan_of({a})).has_value());
    EXPECT_EQ(file_text(st.folder / "blobs" / sha256_hex(a.content)), a.content);
    EXPECT_EQ(s.blob_requests(), 1u);
}

TEST(StageRelease, WrongDigestFromTheServerIsRefused)
{
    const Blob a{"lib/a.so", patterned_bytes(5000, 7)};
    BlobServer s;
    // Other content of the same length is served under a's digest. The size check passes and only
    // the digest can reveal the difference.
    s.by_path["/blobs/" + sha256_hex(a.content)] = patterned_bytes(5000, 8);
    Staging st;
    auto result = st.run(s, plan_of({a}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UpdateError::damaged("lib/a.so: SHA-256 mismatch"));
    EXPECT_EQ(update_error_text(result.error()), "the download was damaged (lib/a.so: SHA-256 mismatch); nothing was changed");
    // Neither the blob nor a .part file may remain, or a later run could continue from the bad
    // bytes.
    EXPECT_TRUE(std::filesystem::is_empty(st.folder / "blobs"));
    EXPECT_FALSE(st.complete());
}

TEST(StageRelease, ShortWholeBodyIsTheSizeMismatch)
{
    const Blob a{"lib/a.so", patterned_bytes(5000, 7)};
    BlobServer s;
    // Nothing was added to by_path, so the normal reply would be 404. It is replaced by a
    // successful one of 5 bytes, and the error must give the sizes, not a digest mismatch.
    s.tamper = [](HttpReply& reply, const HttpRequestSeen&) {
        reply = HttpReply{200, "short", {}, std::nullopt};
    };
    Staging st;
    auto result = st.run(s, plan_of({a}));
    EXPECT_EQ(result.error(), UpdateError::damaged("lib/a.so: 5 bytes instead of 5000"));
    EXPECT_TRUE(std::filesystem::is_empty(st.folder / "blobs"));
}

TEST(StageRelease, StagingFolderThatCannotBeMade)
{
    ScratchFolder dir;
    put_file(dir / "updates", "a file where the folder should be");
    const auto folder = dir / "updates/1.2.0";
    // The plan is empty, so no blob can be the cause of the failure: a regular file stands where
    // the parent folder is needed.
    auto result = stage_release(FolderSource{dir.path()}, UpdatePlan{}, release_bytes, signature_bytes, folder, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Local);
    EXPECT_TRUE(result.error().text.starts_with("can't write the update to " + folder.string() + ": "));
}

} // namespace
