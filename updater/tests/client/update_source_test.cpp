// Choosing the update source and fetching the small files of the update information.
#include "client_fixture.h"
#include "loopback_server.h"
#include "update/update_source.h"

#include <gtest/gtest.h>

using namespace update;
using namespace update::testing;

namespace {

// One value of the environment variable and the source expected for it, once for production and
// once for development.
struct OverrideCase {
    const char* name;
    std::optional<std::string> value;
    UpdateSource production;
    UpdateSource development;
};

class UpdateOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(UpdateOverride, ChoosesTheSource)
{
    const auto& c = GetParam();
    // The object has a name so that it lives until the end of the test; an unnamed temporary would
    // be gone before the calls below.
    ScopedEnv env("TESSAVAL_UPDATE_URL", c.value);
    EXPECT_EQ(update_base_url(false), c.production);
    // The variant without an argument must choose the same source as production.
    EXPECT_EQ(update_base_url_or_default(), c.production);
    EXPECT_EQ(update_base_url(true), c.development);
}

// Kept as a std::string so that the cases can append "/dev" to it.
const std::string built_in(built_in_update_address());

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateOverride,
    ::testing::Values(
        OverrideCase{"unset", std::nullopt, UrlSource{built_in}, UrlSource{built_in + "/dev"}},
        OverrideCase{"empty", std::string(), UrlSource{built_in}, UrlSource{built_in + "/dev"}},
        OverrideCase{"not_utf8", std::string("/srv/\xff\xfe"), UrlSource{built_in}, UrlSource{built_in + "/dev"}},
        OverrideCase{"address_with_slashes", std::string("https://mirror.example/k///"),
                     UrlSource{"https://mirror.example/k"}, UrlSource{"https://mirror.example/k"}},
        OverrideCase{"plain_http", std::string("http://127.0.0.1:9/u"), UrlSource{"http://127.0.0.1:9/u"},
                     UrlSource{"http://127.0.0.1:9/u"}},
        OverrideCase{"upper_case_scheme_is_a_folder", std::string("HTTPS://mirror.example/"),
                     FolderSource{"HTTPS://mirror.example/"}, FolderSource{"HTTPS://mirror.example/"}},
        OverrideCase{"folder", std::string("/srv/updates"), FolderSource{"/srv/updates"}, FolderSource{"/srv/updates"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateSource, BuiltInAddressIsHttpsWithoutTrailingSlash)
{
    EXPECT_TRUE(built_in.starts_with("https://"));
    // The development address is made by appending "/dev", so a slash at the end here would give a
    // double one.
    EXPECT_FALSE(built_in.ends_with("/"));
}

TEST(FetchUpdateFile, FolderSourceReadsTheFileAndAMissingOneIsAbsent)
{
    ScratchFolder dir;
    put_file(dir / "latest.json", "{\"a\":1}");
    const UpdateSource source = FolderSource{dir.path()};
    auto found = fetch_update_file(source, "latest.json");
    ASSERT_TRUE(found.has_value());
    // There are two layers: the outer result tells whether the fetch worked, the inner optional
    // whether the file exists. A missing file is thus a success with nothing inside.
    EXPECT_EQ(found->value_or("none"), "{\"a\":1}");
    auto missing = fetch_update_file(source, "latest.json.sig");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    std::filesystem::create_directories(dir / "release.json"); // a folder cannot be read as a file
    // Something that exists but can't be read must be an error and not count as absent, or a
    // broken folder would look like one with nothing published.
    auto broken = fetch_update_file(source, "release.json");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, UpdateErrorKind::Local);
}

TEST(FetchUpdateFile, ServerAnswers)
{
    // Exactly the largest size accepted. The "over" reply adds one byte to it, so the two cases
    // meet at the limit.
    const std::string at_limit(update_file_limit, 'x');
    // Replies are chosen by r.path(), which leaves out the query. The fetch adds a t parameter, so
    // comparing r.target would match none of these names.
    LoopbackServer server([&](const HttpRequestSeen& r) -> HttpReply {
        if (r.path() == "/u/latest.json")
            return {200, "{}", {}, std::nullopt};
        if (r.path() == "/u/forbidden")
            return {403, "no", {}, std::nullopt};
        if (r.path() == "/u/limit")
            return {200, at_limit, {}, std::nullopt};
        if (r.path() == "/u/over")
            return {200, at_limit + "y", {}, std::nullopt};
        if (r.path() == "/u/moved")
            return {302, "", {{"Location", "/u/latest.json"}}, std::nullopt};
        return {404, "not here", {}, std::nullopt};
    });
    RecordedNetwork recorded;
    const UpdateNetwork net = recorded.network();
    const UpdateSource source = UrlSource{server.base() + "/u"};

    auto found = fetch_update_file(source, "latest.json", net);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->value_or(""), "{}");
    // Copied out of the list, so it stays valid while later fetches add more requests.
    const auto first = server.requests().at(0);
    EXPECT_EQ(first.target, "/u/latest.json?t=1700000000");
    EXPECT_EQ(first.header("user-agent"), "Tessaval-Updater/1");

    // The handler answers 404 with a body, and that body must not be taken for the file's content.
    auto missing = fetch_update_file(source, "latest.json.sig", net);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    // Unlike 404, a 403 says nothing about whether the file exists, so it is reported as an error
    // with the status in its text.
    EXPECT_EQ(fetch_update_file(source, "forbidden", net).error(), UpdateError::unreachable("the server answered 403"));
    EXPECT_EQ(update_error_text(fetch_update_file(source, "forbidden", net).error()),
              "couldn't reach the update server (the server answered 403)");

    auto limit = fetch_update_file(source, "limit", net);
    ASSERT_TRUE(limit.has_value());
    EXPECT_EQ(limit->value_or("").size(), update_file_limit);
    auto over = fetch_update_file(source, "over", net);
    ASSERT_FALSE(over.has_value());
    // A reply that is too long is refused as a whole; it isn't cut to the limit and returned.
    EXPECT_EQ(over.error().kind, UpdateErrorKind::Network);

    auto moved = fetch_update_file(source, "moved", net);
    ASSERT_TRUE(moved.has_value());
    // The redirect leads to latest.json on the same server, so getting its content proves that it
    // was followed.
    EXPECT_EQ(moved->value_or(""), "{}");
}

TEST(FetchUpdateFile, UnreachableServerIsANetworkErrorWithTheClientsWords)
{
    int port = 0;
    {
        // The server lives only in this inner block. Its port is known to have been usable and has
        // no listener once the block ends.
        LoopbackServer closed([](const HttpRequestSeen&) { return HttpReply{}; });
        port = std::stoi(closed.base().substr(closed.base().rfind(':') + 1));
    }
    auto result = fetch_update_file(UrlSource{"http://127.0.0.1:" + std::to_string(port)}, "latest.json");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Network);
    // The wording comes from the network client and may vary, so the test asks only that there is
    // some.
    EXPECT_FALSE(result.error().text.empty());
}

TEST(FetchUpdateFile, OtherSchemesAreRefusedEvenAfterARedirect)
{
    ScratchFolder dir;
    // The file really exists, so the fetch can't fail merely because the redirect's target is
    // missing. If file addresses were followed, this content would come back as a success.
    put_file(dir / "secret", "local file");
    LoopbackServer server([&](const HttpRequestSeen&) {
        return HttpReply{302, "", {{"Location", "file://" + (dir / "secret").string()}}, std::nullopt};
    });
    auto result = fetch_update_file(UrlSource{server.base()}, "latest.json");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Network);
}

} // namespace
