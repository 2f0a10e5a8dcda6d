/*
 * Installs made-up models and runtime packages from a local HTTP server into a temporary package
 * folder and checks what ends up on disk. The fixture publishes bytes and builds a matching
 * manifest from them; a test then alters the server's behaviour or the staged files and runs the
 * install. Downloads collect under staging and move to components on success, so the tests look at
 * both places, at the recorded requests and at the progress reports. Several tests install twice,
 * since staged files carry over from a failed attempt to the next.
 */
#include "aipkg/install.h"
#include "aipkg/package_folder.h"
#include "digests.h"
#include "loopback_server.h"
#include "package_home.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <set>

using namespace aipkg;
using namespace aipkg::testing;
namespace fs = std::filesystem;

namespace {

// The same length and seed give the same bytes on every run, so digests are repeatable; another
// seed gives other content of equal length. The multiplication may overflow, which is well defined
// for unsigned numbers.
std::string pseudo_random(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// Serves fixed files, honouring "bytes=N-" ranges unless told otherwise.
struct Files {
    // Keyed by the request path with its leading slash; a path without an entry is answered with
    // 404.
    std::map<std::string, std::string> content;
    bool ignore_range = false;
    std::optional<int> status;
    // Handed to the server together with the full body, which makes a connection that breaks off;
    // declared_short instead shortens the body itself, so that transfer ends normally.
    std::optional<std::size_t> cut_after;
    std::optional<std::size_t> declared_short; // declare and send only this many bytes
    std::string content_range;                 // replaces the true Content-Range
    std::string extra;                         // appended past the real body
    bool stall = false;

    Reply operator()(const SeenRequest& req) const
    {
        Reply r;
        // A forced status comes first, so it applies to unknown paths too and ignores the range.
        if (status) {
            r.status = *status;
            r.body = "server trouble";
            return r;
        }
        const auto it = content.find(req.path);
        if (it == content.end()) {
            r.status = 404;
            return r;
        }
        // The surplus is added before the range is worked out, so the total in Content-Range
        // includes it.
        std::string body = it->second + extra;
        if (!req.range.empty() && !ignore_range) {
            // Skips the six characters of "bytes="; the conversion then stops at the dash.
            // "bytes=10-" gives 10, and for a body of 50,000 bytes the header becomes "bytes
            // 10-49999/50000".
            const std::size_t from = std::stoul(req.range.substr(6));
            r.status = 206;
            r.headers.emplace_back("Content-Range", content_range.empty()
                                                        ? "bytes " + std::to_string(from) + "-" +
                                                              std::to_string(body.size() - 1) + "/" +
                                                              std::to_string(body.size())
                                                        : content_range);
            // The cut has to follow the header, which needs the size of the whole body.
            body = body.substr(from);
        }
        if (declared_short)
            body.resize(*declared_short);
        r.body = std::move(body);
        r.cut_after = cut_after;
        r.stall = stall;
        return r;
    }
};

// Digest and size come from the bytes passed in, not from what the server later sends, so changing
// the served content afterwards produces a mismatch. The URL is built before the name is moved
// away.
AiPackageFile plain(const LoopbackServer& server, std::string name, const std::string& bytes)
{
    AiPackageFile f;
    f.digest_kind = DigestKind::Sha256Hex;
    f.digest = sha256_hex(bytes);
    f.url = server.url("/models/m/" + name);
    f.file_name = std::move(name);
    f.size = bytes.size();
    return f;
}

// Order matters among the members: the server's handler reads files, so files is declared first
// and is destroyed after the server.
struct Fixture : ::testing::Test {
    // sodium_init returns 1 when it has already run, which is normal from the second test on; only
    // a negative result is a failure.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }

    PackageHome home;
    Files files;
    LoopbackServer server{[this](const SeenRequest& r) { return files(r); }};
    // Atomic because the cancel test sets it while the install runs on another thread.
    std::atomic<bool> cancel{false};
    std::vector<InstallProgress> reports;

    // The id is fixed, so a second model from here counts as a new version of the same component
    // and shares its staging folder. Publishing also replaces the content served under the same
    // file name.
    AiModelEntry model_of(const std::vector<std::pair<std::string, std::string>>& content)
    {
        AiModelEntry m;
        m.id = "fake-model";
        for (const auto& [name, bytes] : content) {
            files.content["/models/m/" + name] = bytes;
            m.files.push_back(plain(server, name, bytes));
        }
        return m;
    }

    std::expected<void, std::string> install(ComponentRef c)
    {
        return install_ai_package(
            c, [this](const InstallProgress& p) { reports.push_back(p); }, cancel);
    }

    fs::path installed(std::string_view id) const { return home.package() / "components" / std::string(id); }
    // A finished download has its plain name here, an unfinished one ends in ".part". Tests plant
    // partial files in this folder to start from a chosen state.
    fs::path downloads(std::string_view id) const
    {
        return home.package() / "staging" / std::string(id) / "download";
    }
};

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The process id keeps test processes that run at the same time from overwriting each other's
    // archive.
    const fs::path path = fs::temp_directory_path() / ("aipkg-zip-" + std::to_string(::getpid()) + ".zip");
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, bytes] : entries) {
        // The last argument of 0 leaves the buffer with the caller, and libzip reads it only in
        // zip_close. The loop therefore binds to the caller's strings by reference; a copy per
        // turn would be gone by then.
        zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(za);
    std::string out = read_text(path);
    fs::remove(path);
    return out;
}

// Appends one 512-byte ustar header. Fields that are not set stay zero, which readers accept for
// owner and time.
void tar_header(std::string& out, const std::string& name, std::size_t size, char type)
{
    std::array<char, 512> h{};
    // A name of exactly 100 bytes fills its field without a closing zero, which the format allows;
    // longer ones are cut here.
    std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(h.data() + 100, 8, "%07o", 0644);
    // Sizes are octal text: eleven digits and a closing zero, so 3 bytes become "00000000003".
    std::snprintf(h.data() + 124, 12, "%011zo", size);
    // The checksum is defined with its own field read as eight spaces, so this must come before
    // the sum. The type and the magic value must be set before it as well.
    std::memset(h.data() + 148, ' ', 8);
    h[156] = type;
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    unsigned sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    // Writes six digits and a zero; the eighth byte keeps its space, which is the customary form.
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    out.append(h.data(), h.size());
}

void tar_data(std::string& out, const std::string& bytes)
{
    out += bytes;
    // Fills up to a full block: 3 bytes get 509 zeros. The outer remainder turns 512 into 0, so
    // content that already fills its block gets no extra one.
    out.append((512 - bytes.size() % 512) % 512, '\0');
}

// Entries with names up to 100 bytes are plain headers; longer ones get a GNU long-name record.
std::string make_tgz(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string tar;
    for (const auto& [name, bytes] : entries) {
        if (name.size() > 100) {
            // The long name travels as the content of a record of type L, with a closing zero
            // counted in its size. The usual header follows with the shortened name, and the
            // reader puts the long one in its place.
            tar_header(tar, "././@LongLink", name.size() + 1, 'L');
            tar_data(tar, name + '\0');
        }
        tar_header(tar, name, bytes.size(), '0');
        tar_data(tar, bytes);
    }
    // Two zero blocks mark the end of a tar archive.
    tar.append(1024, '\0');
    const fs::path path = fs::temp_directory_path() / ("aipkg-tgz-" + std::to_string(::getpid()) + ".tgz");
    gzFile gz = gzopen(path.c_str(), "wb");
    gzwrite(gz, tar.data(), static_cast<unsigned>(tar.size()));
    // Closing flushes the remaining compressed data, so the file can be read back only after this.
    gzclose(gz);
    std::string out = read_text(path);
    fs::remove(path);
    return out;
}

// Builds a runtime of one archive whose digest is SHA-512 in Base64, unlike the hex SHA-256 of the
// model files. Each member pairs a path in the archive with the name it gets when installed. The
// digest is taken from the archive as given, so even a broken archive passes the integrity check
// and fails later, at unpacking.
AiRuntimePackage runtime_of(Fixture& f, std::string name, const std::string& archive,
                            std::vector<AiPackageMember> members)
{
    f.files.content["/pkg/" + name] = archive;
    AiRuntimePackage r;
    r.id = "fake-runtime";
    AiPackageFile p;
    p.digest_kind = DigestKind::Sha512Base64;
    p.digest = sha512_b64(archive);
    p.url = f.server.url("/pkg/" + name);
    p.file_name = std::move(name);
    p.members = std::move(members);
    p.size = archive.size();
    r.packages.push_back(std::move(p));
    return r;
}

// Every path under `root`, relative to it.
std::set<std::string> tree(const fs::path& root)
{
    // Folders are listed along with files, so an exact comparison also catches a stray empty
    // folder.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).string());
    return out;
}

} // namespace

using Install = Fixture;

TEST_F(Install, FreshInstallOfPlainFiles)
{
    const std::string big = pseudo_random(3'000'000, 1);
    const auto model = model_of({{"encoder.onnx", "small file"}, {"encoder.onnx_data", big}});
    ASSERT_TRUE(install(component_ref(model)).has_value());

    EXPECT_EQ(read_text(installed(model.id) / "encoder.onnx_data"), big);
    // The record holds every installed file with its size; "small file" is 10 bytes long.
    EXPECT_EQ(install_marker_from_json(read_text(installed(model.id) / "component.json")),
              (Marker{"fake-model", {{"encoder.onnx", 10}, {"encoder.onnx_data", 3'000'000}}}));
    EXPECT_TRUE(load_install_marker(model).installed());
    EXPECT_TRUE(verify_component_files(component_ref(model)).has_value());
    EXPECT_FALSE(fs::exists(home.package() / "staging" / model.id));
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.user_agent, "Tessaval-AIPackage/1");
        EXPECT_EQ(r.range, "");
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().stage, InstallStage::Finishing);
    EXPECT_EQ(reports.back().file, "");
    // Progress counts bytes over the whole component: 10 plus 3,000,000. The big file's last
    // report is therefore 3,000,010 and not its own size.
    EXPECT_EQ(reports.back().done, 3'000'010u);
    // Progress of the big file: at most one report per MiB, ending at its full size.
    std::vector<std::uint64_t> big_progress;
    for (const auto& r : reports)
        if (r.stage == InstallStage::Downloading && r.file == "encoder.onnx_data")
            big_progress.push_back(r.done);
    ASSERT_FALSE(big_progress.empty());
    EXPECT_LE(big_progress.size(), 4u);
    EXPECT_EQ(big_progress.back(), 3'000'010u);
}

TEST_F(Install, ResumesAPartialFile)
{
    struct Case {
        const char* what;
        bool server_ignores_range;
    };
    // The second round repeats the install over the first one's result. It still downloads, so an
    // existing install is no reason to skip the work.
    for (const Case c : {Case{"server answers 206", false}, Case{"server answers 200", true}}) {
        reports.clear();
        files.ignore_range = c.server_ignores_range;
        const std::string bytes = pseudo_random(50'000, 2);
        const auto model = model_of({{"a.onnx", bytes}});
        const std::size_t before = server.requests().size();
        // Ten correct bytes are planted, so the client asks for the rest from offset 10. If the
        // server sends the whole file with 200 instead, the client must drop those ten, or it
        // would end with 50,010 bytes.
        write_text(downloads(model.id) / "a.onnx.part", bytes.substr(0, 10));
        ASSERT_TRUE(install(component_ref(model)).has_value()) << c.what;
        EXPECT_EQ(read_text(installed(model.id) / "a.onnx"), bytes) << c.what;
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().back().range, "bytes=10-") << c.what;
        EXPECT_EQ(reports.front().stage, InstallStage::Downloading);
        // The file is smaller than a MiB, so the first download report already shows the full
        // size, with the resumed bytes counted once.
        EXPECT_EQ(reports.front().done, 50'000u) << c.what;
    }
}

TEST_F(Install, PartialLongerThanTheFileStartsAfresh)
{
    const auto model = model_of({{"a.onnx", "0123456789"}});
    // Twenty bytes are staged for a file of ten, so no valid offset exists and the request goes
    // out without a range.
    write_text(downloads(model.id) / "a.onnx.part", "this is far too long");
    ASSERT_TRUE(install(component_ref(model)).has_value());
    EXPECT_EQ(server.requests().back().range, "");
    EXPECT_EQ(read_text(installed(model.id) / "a.onnx"), "0123456789");
}

TEST_F(Install, ALinkAtThePartialFileIsNeverWrittenThrough)
{
    const std::string bytes = pseudo_random(30'000, 4);
    const auto model = model_of({{"a.onnx", bytes}});
    const fs::path outside = home.root() / "outside.txt";
    write_text(outside, "keep");
    fs::create_directories(downloads(model.id));
    // Following this link would overwrite "keep" in the outside file, and its four bytes would
    // look like a partial download to resume.
    fs::create_symlink(outside, downloads(model.id) / "a.onnx.part");
    ASSERT_TRUE(install(component_ref(model)).has_value());
    EXPECT_EQ(read_text(outside), "keep");
    EXPECT_EQ(server.requests().back().range, ""); // the link's length was no place to resume from
    EXPECT_EQ(read_text(installed(model.id) / "a.onnx"), bytes);
}

TEST_F(Install, ACutConnectionResumesOnTheNextAttempt)
{
    const std::string bytes = pseudo_random(200'000, 3);
    const auto model = model_of({{"ok.onnx", "first"}, {"a.onnx", bytes}});
    // The cut applies to both files, but "first" has just 5 bytes and completes. The larger one
    // stops at 120,000 of 200,000 bytes.
    files.cut_after = 120'000;
    auto r = install(component_ref(model));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("download interrupted (")) << r.error();
    EXPECT_TRUE(r.error().ends_with("; it will resume next time")) << r.error();
    EXPECT_EQ(fs::file_size(downloads(model.id) / "a.onnx.part"), 120'000u);

    files.cut_after.reset();
    ASSERT_TRUE(install(component_ref(model)).has_value());
    // The second attempt asks for the missing 80,000 bytes only; the digest check over the joined
    // file proves that both pieces fit.
    EXPECT_EQ(server.requests().back().range, "bytes=120000-");
    EXPECT_EQ(read_text(installed(model.id) / "a.onnx"), bytes);
    EXPECT_EQ(read_text(installed(model.id) / "ok.onnx"), "first");
}

TEST_F(Install, FailuresLeaveThePreviousInstallUntouched)
{
    struct Case {
        const char* what;
        // Runs after the new version is published, so the manifest is correct and only the server
        // misbehaves.
        std::function<void(Files&)> arrange;
        std::string message_start;
        bool partial_kept;
    };
    const std::vector<Case> cases = {
        {"digest mismatch", [](Files& f) { f.content["/models/m/a.onnx"][5] ^= 1; },
         "a.onnx failed its integrity check (hash mismatch) and was discarded", false},
        {"truncated body", [](Files& f) { f.declared_short = 600; },
         "a.onnx: received 600 of 1000 bytes; it will resume next time", true},
        {"server error", [](Files& f) { f.status = 500; }, "download failed (HTTP 500)", false},
        {"more than the published size", [](Files& f) { f.extra = "junk"; },
         "a.onnx: received 1004 of 1000 bytes; it will resume next time", false},
    };
    for (const auto& c : cases) {
        // Clears the behaviour set by the previous case, so that the first version installs
        // normally.
        files = Files{};
        const std::string v1 = pseudo_random(1000, 4);
        const auto old_model = model_of({{"a.onnx", v1}});
        ASSERT_TRUE(install(component_ref(old_model)).has_value()) << c.what;

        const std::string v2 = pseudo_random(1000, 5);
        const auto new_model = model_of({{"a.onnx", v2}});
        c.arrange(files);
        const auto r = install(component_ref(new_model));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().substr(0, c.message_start.size()), c.message_start) << c.what << ": " << r.error();
        EXPECT_EQ(read_text(installed(old_model.id) / "a.onnx"), v1) << c.what;
        EXPECT_TRUE(load_install_marker(old_model).installed()) << c.what;
        const fs::path part = downloads(new_model.id) / "a.onnx.part";
        // A file under its final name in the download folder would count as finished on the next
        // attempt, so none may be there after a failure.
        EXPECT_FALSE(fs::exists(downloads(new_model.id) / "a.onnx")) << c.what;
        if (fs::exists(part)) {
            EXPECT_LE(fs::file_size(part), 1000u) << c.what;
        }
        // An empty partial file is treated like a missing one; neither holds anything to resume.
        EXPECT_EQ(fs::exists(part) && fs::file_size(part) > 0, c.partial_kept) << c.what;
        // Without this, the 600 bytes kept by the truncated case would be resumed by the next
        // case's first install, whose content is different.
        fs::remove_all(home.package() / "staging");
    }
}

TEST_F(Install, AResumedAnswerForAnotherRangeIsRefused)
{
    const std::string bytes = pseudo_random(1000, 6);
    const auto model = model_of({{"a.onnx", bytes}});
    write_text(downloads(model.id) / "a.onnx.part", bytes.substr(0, 100));
    // The client asks for bytes from 100 on, and the answer claims to start at 0. Both ranges are
    // 900 bytes long, so the length gives no hint and only the header shows the difference.
    files.content_range = "bytes 0-899/1000";
    const auto r = install(component_ref(model));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("download failed (")) << r.error();
    // The partial file must be unchanged, so a later attempt can still continue from its 100
    // bytes.
    EXPECT_EQ(read_text(downloads(model.id) / "a.onnx.part"), bytes.substr(0, 100));
}

TEST_F(Install, UnreachableServer)
{
    AiModelEntry m;
    m.id = "fake-model";
    AiPackageFile f;
    f.file_name = "a.onnx";
    f.size = 3;
    // The test expects nothing to listen on port 1 of the local machine, so the connection itself
    // fails. The digest stays unset because no bytes arrive to be checked.
    f.url = "http://127.0.0.1:1/a.onnx";
    m.files.push_back(f);
    const auto r = install(component_ref(m));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("download failed (")) << r.error();
}

TEST_F(Install, CancelStopsAStalledDownloadPromptly)
{
    const auto model = model_of({{"a.onnx", pseudo_random(5000, 7)}});
    files.stall = true;
    auto result = std::async(std::launch::async, [&] { return install(component_ref(model)); });
    // Gives the worker time to reach the stalled transfer, so that the cancel interrupts a running
    // download.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The server is released only after the install has ended, which proves that the cancel ended
    // it and not the arrival of data.
    server.release();
    const auto r = result.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cancelled");
}

TEST_F(Install, RuntimeMembersComeOutOfAZipPackage)
{
    const std::string dll = pseudo_random(70'000, 8);
    // The first entry has the right base name in the wrong folder and must be passed over. The
    // wanted one is stored with backslashes and still matches the member's forward slashes.
    const auto zip = make_zip({{"lib/other/onnxruntime.dll", "wrong one"},
                               {"runtimes\\win-x64\\native\\onnxruntime.dll", dll},
                               {"LICENSE", "MIT"}});
    const auto runtime = runtime_of(*this, "rt.nupkg", zip,
                                    {{"runtimes/win-x64/native/onnxruntime.dll", "onnxruntime.dll"},
                                     {"runtimes/win-x64/native/onnxruntime_providers_shared.dll",
                                      "onnxruntime_providers_shared.dll"},
                                     {"LICENSE", "LICENSE-onnxruntime.txt"},
                                     {"ThirdPartyNotices.txt", "ThirdPartyNotices-onnxruntime.txt"}});
    ASSERT_TRUE(install(component_ref(runtime)).has_value());
    EXPECT_EQ(read_text(installed(runtime.id) / "onnxruntime.dll"), dll);
    // Two of the four members are not in the archive, and the install succeeds without them. The
    // record must list just the files that were really taken out.
    EXPECT_EQ(tree(installed(runtime.id)),
              (std::set<std::string>{"onnxruntime.dll", "LICENSE-onnxruntime.txt", "component.json"}));
    EXPECT_EQ(install_marker_from_json(read_text(installed(runtime.id) / "component.json")),
              (Marker{"fake-runtime", {{"onnxruntime.dll", 70'000}, {"LICENSE-onnxruntime.txt", 3}}}));
    EXPECT_TRUE(load_install_marker(runtime).installed());
}

TEST_F(Install, RuntimeMembersComeOutOfATarball)
{
    const std::string so = pseudo_random(40'000, 9);
    // This path has 162 characters, which forces a long-name record. The member names only its
    // end, "linux/x64/libonnxruntime.so.1", so tarball paths are matched by their tail; the arm64
    // entry does not fit.
    const std::string deep = "package/bin/" + std::string(120, 'n') + "/linux/x64/libonnxruntime.so.1";
    const auto tgz = make_tgz({{"package/bin/linux/arm64/libonnxruntime.so.1", "arm"},
                               {deep, so},
                               {"package/LICENSE", "MIT"}});
    const auto runtime = runtime_of(*this, "rt.tgz", tgz,
                                    {{"linux/x64/libonnxruntime.so.1", "libonnxruntime.so.1"},
                                     {"package/LICENSE", "LICENSE-onnxruntime.txt"}});
    ASSERT_TRUE(install(component_ref(runtime)).has_value());
    EXPECT_EQ(read_text(installed(runtime.id) / "libonnxruntime.so.1"), so);
    EXPECT_EQ(read_text(installed(runtime.id) / "LICENSE-onnxruntime.txt"), "MIT");
}

TEST_F(Install, BrokenOrIncompletePackages)
{
    struct Case {
        const char* what;
        std::string name;
        std::string archive;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not a zip", "rt.nupkg", "plain text", "rt.nupkg: not a valid package ("},
        {"required library absent", "rt.nupkg", make_zip({{"LICENSE", "MIT"}}),
         "rt.nupkg does not contain runtimes/win-x64/native/onnxruntime.dll"},
        {"not a tarball", "rt.tgz", "plain text", "rt.tgz: not a valid package ("},
    };
    for (const auto& c : cases) {
        // The same first library that is missing in the second case is required, unlike the
        // optional members of the zip test above.
        const auto runtime =
            runtime_of(*this, c.name, c.archive, {{"runtimes/win-x64/native/onnxruntime.dll", "onnxruntime.dll"}});
        const auto r = install(component_ref(runtime));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << c.what << ": " << r.error();
        // A package that cannot be unpacked must not leave even an empty component folder, which
        // would be shown as a damaged install.
        EXPECT_FALSE(fs::exists(installed(runtime.id))) << c.what;
        fs::remove_all(home.package() / "staging");
    }
}

TEST_F(Install, ArchiveNamesThatLeaveTheFolderAreNeverTaken)
{
    // Each name ends in the wanted path, so it would match by its tail; only the rule against
    // leaving the folder keeps it out. They cover leading dots, an absolute path, and dots in the
    // middle that climb above the start.
    const std::vector<std::pair<std::string, std::string>> evil = {
        {"../../../escaped/linux/x64/libonnxruntime.so.1", "evil"},
        {"/tmp/escaped/linux/x64/libonnxruntime.so.1", "evil"},
        {"package/../../linux/x64/libonnxruntime.so.1", "evil"},
    };
    for (const bool tarball : {false, true}) {
        const std::string name = tarball ? "rt.tgz" : "rt.nupkg";
        const auto archive = tarball ? make_tgz(evil) : make_zip(evil);
        const auto runtime = runtime_of(*this, name, archive, {{"linux/x64/libonnxruntime.so.1", "libonnxruntime.so.1"}});
        const auto r = install(component_ref(runtime));
        ASSERT_FALSE(r.has_value()) << name;
        // The rejected entries count as not there, so the error is the one for a missing library.
        EXPECT_EQ(r.error(), name + " does not contain linux/x64/libonnxruntime.so.1");
        // Nothing was written anywhere but the staged download.
        EXPECT_EQ(tree(home.root()),
                  (std::set<std::string>{"local", "local/Tessaval", "local/Tessaval/AI Package",
                                         "local/Tessaval/AI Package/staging",
                                         "local/Tessaval/AI Package/staging/fake-runtime",
                                         "local/Tessaval/AI Package/staging/fake-runtime/download",
                                         "local/Tessaval/AI Package/staging/fake-runtime/download/" + name,
                                         "local/Tessaval/AI Package/staging/fake-runtime/files"}))
            << name;
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
        fs::remove_all(home.package() / "staging");
    }

    // A safe entry after an unsafe one of the same name is the one installed.
    auto with_good = evil;
    // The good entry comes last, so the search must go on after turning down the earlier ones
    // instead of giving up at the first match.
    with_good.emplace_back("package/bin/linux/x64/libonnxruntime.so.1", "good");
    const auto runtime = runtime_of(*this, "rt.tgz", make_tgz(with_good),
                                    {{"linux/x64/libonnxruntime.so.1", "libonnxruntime.so.1"}});
    ASSERT_TRUE(install(component_ref(runtime)).has_value());
    EXPECT_EQ(read_text(installed(runtime.id) / "libonnxruntime.so.1"), "good");
}

TEST_F(Install, FinishedDownloadsAreKeptBetweenAttempts)
{
    const auto model = model_of({{"a.onnx", "aaaa"}, {"b.onnx", "bbbb"}});
    // The manifest still lists b.onnx, but the server now answers 404 for it, after a.onnx has
    // been fetched.
    files.content.erase("/models/m/b.onnx");
    ASSERT_FALSE(install(component_ref(model)).has_value()); // b is not found
    EXPECT_EQ(read_text(downloads(model.id) / "a.onnx"), "aaaa");
    files.content["/models/m/b.onnx"] = "bbbb";
    // Counted after the failed attempt, so the single new request is the one for b.onnx and the
    // finished a.onnx is taken from staging.
    const std::size_t before = server.requests().size();
    ASSERT_TRUE(install(component_ref(model)).has_value());
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().path, "/models/m/b.onnx");
}
