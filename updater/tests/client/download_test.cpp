// Resumable downloads: pieces by range, resumption from the partial file,
// retries on the injected clock, and the signed size as a hard bound.
#include "client_fixture.h"
#include "loopback_server.h"
#include "update/download.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace update;
using namespace update::testing;
using std::chrono::seconds;

namespace {

// One client with its own folder, network and progress list. dir comes before partial because
// members are initialised in declaration order and partial is built from dir.
struct Download {
    ScratchFolder dir;
    RecordedNetwork recorded;
    std::vector<std::uint64_t> progress;
    std::filesystem::path partial = dir / "file.part";

    UpdateResult<void> run(const LoopbackServer& server, std::uint64_t signed_size)
    {
        return download_release(UrlSource{server.base()}, "file", partial, signed_size,
                                [this](std::uint64_t n) { progress.push_back(n); }, recorded.network());
    }
};

std::vector<std::string> ranges(const LoopbackServer& server)
{
    std::vector<std::string> out;
    for (const auto& r : server.requests())
        out.push_back(r.header("range"));
    return out;
}

TEST(DownloadRelease, PiecesOfEightMebibytesFromZero)
{
    // One full piece of 8388608 bytes plus 100000 gives 8488608 bytes. Range ends are inclusive,
    // so the first piece ends at 8388607 and the second at 8488607.
    const std::string content = patterned_bytes(download_piece_size + 100'000);
    LoopbackServer server([&](const HttpRequestSeen& r) { return range_reply(content, r); });
    Download d;
    ASSERT_TRUE(d.run(server, content.size()).has_value());
    EXPECT_EQ(file_text(d.partial), content);
    EXPECT_EQ(ranges(server), (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-8488607"}));
    EXPECT_EQ(server.requests().front().target, "/file");
    EXPECT_EQ(server.requests().front().header("user-agent"), "Tessaval-Updater/1");
    ASSERT_FALSE(d.progress.empty());
    EXPECT_EQ(d.progress.front(), 0u);
    EXPECT_EQ(d.progress.back(), content.size());
    // Equal neighbours pass: progress may repeat a number but not fall back.
    EXPECT_TRUE(std::is_sorted(d.progress.begin(), d.progress.end()));
    EXPECT_TRUE(d.recorded.pauses.empty());
}

struct PartialCase {
    const char* name;
    std::size_t partial_length; // of the right bytes, or junk when longer than the file
    std::vector<std::string> expected_ranges;
};

class ResumeFromPartial : public ::testing::TestWithParam<PartialCase> {};

TEST_P(ResumeFromPartial, ContinuesToTheSignedSize)
{
    const auto& c = GetParam();
    const std::string content = patterned_bytes(300'000, 7);
    LoopbackServer server([&](const HttpRequestSeen& r) { return range_reply(content, r); });
    Download d;
    // Up to the file's length the partial holds correct bytes, so the rest can be added to it. A
    // longer one is filled with 'j', which would show in the final comparison if it were kept.
    put_file(d.partial, c.partial_length <= content.size() ? content.substr(0, c.partial_length)
                                                           : std::string(c.partial_length, 'j'));
    ASSERT_TRUE(d.run(server, content.size()).has_value());
    EXPECT_EQ(file_text(d.partial), content);
    EXPECT_EQ(ranges(server), c.expected_ranges);
    // Progress begins at the resumption point, such as 70001, and at 0 when the partial file was
    // emptied.
    EXPECT_EQ(d.progress.front(), c.partial_length <= content.size() ? c.partial_length : 0u);
}

// 70001 shows that resumption needs no round offset. 300001 is one byte past the signed size, the
// smallest excess, and 300000 is the length at which no request is made.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeFromPartial,
    ::testing::Values(PartialCase{"odd_length", 70'001, {"bytes=70001-299999"}},
                      PartialCase{"longer_than_signed_is_emptied", 300'001, {"bytes=0-299999"}},
                      PartialCase{"complete_asks_nothing", 300'000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 200 answer carries the whole file although the request began at byte 1000. Adding it to the
// partial file would give 201000 bytes, so the client has to start the file over.
TEST(DownloadRelease, ServerIgnoringTheRangeRewritesFromTheStart)
{
    const std::string content = patterned_bytes(200'000, 3);
    LoopbackServer server([&](const HttpRequestSeen&) { return HttpReply{200, content, {}, std::nullopt}; });
    Download d;
    put_file(d.partial, content.substr(0, 1000));
    ASSERT_TRUE(d.run(server, content.size()).has_value());
    EXPECT_EQ(file_text(d.partial), content);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A 200 answer is taken as the whole file even at 5 of 1000 bytes. Asking again would bring the
// same body, so the download ends after one request without a retry.
TEST(DownloadRelease, ShortWholeBodyIsNotAskedForAgainAndAgain)
{
    LoopbackServer server([&](const HttpRequestSeen&) { return HttpReply{200, "short", {}, std::nullopt}; });
    Download d;
    put_file(d.partial, "sh");
    ASSERT_TRUE(d.run(server, 1000).has_value()); // the caller's size check rejects it
    EXPECT_EQ(file_text(d.partial), "short");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DownloadRelease, ShortPieceIsAskedForAgainAfterTwoSeconds)
{
    const std::string content = patterned_bytes(100'000, 4);
    int calls = 0;
    LoopbackServer server([&](const HttpRequestSeen& r) {
        HttpReply reply = range_reply(content, r);
        if (++calls == 1)
            reply.body.resize(reply.body.size() - 10); // a whole but short answer
        return reply;
    });
    Download d;
    ASSERT_TRUE(d.run(server, content.size()).has_value());
    EXPECT_EQ(file_text(d.partial), content);
    // The first answer held 99990 of 100000 bytes, yet the retry asks from 0 again and not from
    // 99990.
    EXPECT_EQ(ranges(server), (std::vector<std::string>{"bytes=0-99999", "bytes=0-99999"}));
    EXPECT_EQ(d.recorded.pauses, (std::vector<seconds>{seconds(2)}));
}

// Five attempts have four pauses between them, each two seconds longer than the one before, and
// none after the fifth. The pauses go to the recorded network, 20 seconds in total that the test
// doesn't wait for.
TEST(DownloadRelease, PieceThatFailsFiveTimesGivesTheFifthError)
{
    LoopbackServer server([&](const HttpRequestSeen&) { return HttpReply{503, "busy", {}, std::nullopt}; });
    Download d;
    auto result = d.run(server, 10);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UpdateError::unreachable("the server answered 503"));
    EXPECT_EQ(server.requests().size(), 5u);
    EXPECT_EQ(d.recorded.pauses, (std::vector<seconds>{seconds(2), seconds(4), seconds(6), seconds(8)}));
    EXPECT_TRUE(std::filesystem::exists(d.partial)); // kept for a later attempt
}

// The body is 50000 bytes too long. More attempts couldn't mend that, so there is one request and
// no pause, in contrast to a 503 or a short piece.
TEST(DownloadRelease, BodyPastTheSignedSizeIsDamagedAtOnce)
{
    const std::string content = patterned_bytes(200'000, 5);
    LoopbackServer server([&](const HttpRequestSeen&) { return HttpReply{200, content, {}, std::nullopt}; });
    Download d;
    auto result = d.run(server, 150'000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UpdateError::damaged("larger than the signed size"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(d.recorded.pauses.empty());
    EXPECT_LE(std::filesystem::file_size(d.partial), 150'000u);
}

TEST(DownloadRelease, CutConnectionResumesFromTheWrittenBlocks)
{
    const std::string content = patterned_bytes(400'000, 6);
    // Stays true through the first run, so its retries are cut as well and the run fails; it is
    // cleared before the second run.
    bool cut = true;
    LoopbackServer server([&](const HttpRequestSeen& r) {
        HttpReply reply = range_reply(content, r);
        if (cut)
            reply.cut_after = 200'000;
        return reply;
    });
    Download first;
    auto failed = first.run(server, content.size());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, UpdateErrorKind::Network);
    // The exact length depends on how the bytes arrived before the cut, so the test fixes just the
    // limits and that the kept bytes are a correct beginning of the file.
    const auto kept = std::filesystem::file_size(first.partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 200'000u);
    EXPECT_EQ(file_text(first.partial), content.substr(0, kept));

    cut = false;
    // A list of its own: first.progress already belongs to the failed run, and front has to show
    // where the second run resumed.
    std::vector<std::uint64_t> progress;
    ASSERT_TRUE(download_release(UrlSource{server.base()}, "file", first.partial, content.size(),
                                 [&](std::uint64_t n) { progress.push_back(n); }, first.recorded.network())
                    .has_value());
    EXPECT_EQ(file_text(first.partial), content);
    EXPECT_EQ(server.requests().back().header("range"), "bytes=" + std::to_string(kept) + "-399999");
    EXPECT_EQ(progress.front(), kept);
}

// A folder source copies from the start and ignores what the partial file holds; resuming would
// keep the stale text at its beginning. The signed size limits it too, as 150000 bytes against
// 1000 show.
TEST(DownloadRelease, FolderSourceCopiesTheWholeFile)
{
    ScratchFolder source;
    const std::string content = patterned_bytes(150'000, 8);
    put_file(source / "blobs/abc", content);
    Download d;
    put_file(d.partial, "stale partial data that is longer than nothing");
    ASSERT_TRUE(download_release(FolderSource{source.path()}, "blobs/abc", d.partial, content.size(), {}).has_value());
    EXPECT_EQ(file_text(d.partial), content);

    auto larger = download_release(FolderSource{source.path()}, "blobs/abc", d.partial, 1000, {});
    EXPECT_EQ(larger.error(), UpdateError::damaged("larger than the signed size"));
    auto missing = download_release(FolderSource{source.path()}, "blobs/none", d.partial, 1000, {});
    EXPECT_EQ(missing.error().kind, UpdateErrorKind::Local);
}

// Covers both sources. Following the link would overwrite the user's file, so the client has to
// put a regular file at the partial name instead.
TEST(DownloadRelease, ALinkAtThePartialFileIsNeverWrittenThrough)
{
    const std::string content = patterned_bytes(5000, 3);
    LoopbackServer server([&](const HttpRequestSeen& r) { return range_reply(content, r); });
    ScratchFolder source;
    put_file(source / "blobs/abc", content);
    for (const bool from_folder : {false, true}) {
        Download d;
        // A file of the user's elsewhere, which a link at the partial name points to.
        const auto outside = d.dir / "outside.txt";
        put_file(outside, "keep");
        // The link's target holds 4 bytes, so taking its length as progress would ask for
        // bytes=4-4999. The folder pass adds no request to the server's list.
        ASSERT_EQ(::symlink(outside.c_str(), d.partial.c_str()), 0);
        const auto result = from_folder
                                ? download_release(FolderSource{source.path()}, "blobs/abc", d.partial, content.size(), {})
                                : d.run(server, content.size());
        ASSERT_TRUE(result.has_value()) << from_folder;
        EXPECT_EQ(file_text(outside), "keep") << from_folder;
        EXPECT_FALSE(std::filesystem::is_symlink(d.partial)) << from_folder;
        EXPECT_EQ(file_text(d.partial), content) << from_folder;
    }
    // The link's target length is no resumption point: the whole file is asked for.
    EXPECT_EQ(ranges(server), (std::vector<std::string>{"bytes=0-4999"}));
}

TEST(DownloadRelease, UnwritablePartialFileIsALocalError)
{
    const std::string content = "abc";
    LoopbackServer server([&](const HttpRequestSeen& r) { return range_reply(content, r); });
    Download d;
    // The parent folder doesn't exist and the client doesn't create it. The failure shows up
    // before the server is contacted, so no request is made.
    const auto target = d.dir / "missing-folder/file.part";
    auto result = download_release(UrlSource{server.base()}, "file", target, 3, {}, d.recorded.network());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Local);
    EXPECT_TRUE(result.error().text.starts_with("can't write " + target.string() + ": ")) << result.error().text;
    EXPECT_TRUE(server.requests().empty());
}

// Fixed digests, because DownloadAndVerify computes its expected digest with sha256_hex itself and
// a mistake in the helper could go unseen there.
TEST(Sha256Hex, KnownDigests)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct VerifyCase {
    const char* name;
    std::string served;
    std::optional<UpdateError> error;
    bool whole_body_as_piece = false; // a 206 that sends more than the asked range
};

class DownloadAndVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(DownloadAndVerify, ChecksSizeAndDigestAndDeletesAFailure)
{
    const auto& c = GetParam();
    const std::string good = patterned_bytes(5000, 9);
    LoopbackServer server([&](const HttpRequestSeen& r) {
        // range_reply stays within the asked range, so the oversized piece needs a hand-made 206.
        return c.whole_body_as_piece ? HttpReply{206, c.served, {}, std::nullopt} : range_reply(c.served, r);
    });
    ScratchFolder dir;
    RecordedNetwork recorded;
    // Size and digest describe good in these cases; what differs is the served content.
    UpdateManifest m{1, "Tessaval", "1.2.0", "", "kestraline", good.size(), sha256_hex(good), ""};
    for (auto& ch : m.sha256)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); // compared in lower case
    const auto target = dir / "kestraline.update";
    auto result = download_and_verify_update(UrlSource{server.base()}, m, target, {}, recorded.network());
    if (!c.error) {
        ASSERT_TRUE(result.has_value()) << result.error().text;
        EXPECT_EQ(file_text(target), good);
        return;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error);
    // A failed check must leave nothing under the final name, where it could be taken for a
    // finished update.
    EXPECT_FALSE(std::filesystem::exists(target));
}

// other_digest has the right length, so just the digest can refuse it. short_body comes as a
// partial answer and fails as an incomplete piece, not as a size or digest mismatch of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadAndVerify,
    ::testing::Values(VerifyCase{"good", patterned_bytes(5000, 9), std::nullopt},
                      VerifyCase{"other_digest", patterned_bytes(5000, 10), UpdateError::damaged("SHA-256 mismatch")},
                      VerifyCase{"short_body", patterned_bytes(4000, 9),
                                 UpdateError::unreachable("piece ended at 4000 of 5000")},
                      VerifyCase{"piece_longer_than_asked", patterned_bytes(6000, 9),
                                 UpdateError::damaged("larger than the signed size"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// As a 200 answer, the four bytes pass for a whole file and the download itself succeeds. The
// digest wouldn't match either, so the expected error shows that the size is compared first.
TEST(DownloadAndVerify, WholeShortFileIsTheSizeMismatch)
{
    LoopbackServer server([&](const HttpRequestSeen&) { return HttpReply{200, "tiny", {}, std::nullopt}; });
    ScratchFolder dir;
    RecordedNetwork recorded;
    UpdateManifest m{1, "Tessaval", "1.2.0", "", "kestraline", 10, std::string(64, 'a'), ""};
    auto result = download_and_verify_update(UrlSource{server.base()}, m, dir / "k.update", {}, recorded.network());
    EXPECT_EQ(result.error(), UpdateError::damaged("4 bytes instead of 10"));
    EXPECT_EQ(update_error_text(result.error()), "the download was damaged (4 bytes instead of 10); nothing was changed");
}

} // namespace
