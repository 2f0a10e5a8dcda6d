/*
 * Checks how the AI package is kept on disk: the settings record, the install marker in a
 * component folder, digest verification and removal. Tests that touch the disk construct a
 * PackageHome first, because the library calls resolve their folder by themselves and have to land
 * on the paths the test writes through home.package(). Tests of the JSON rules pass text straight
 * to the converters and need no folder. Component tests start from a model entry whose sizes and
 * digests are computed from given bytes, then put matching or differing files and markers next to
 * it and look at the reported state or message.
 */
#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "package_home.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

using namespace aipkg;
using aipkg::testing::PackageHome;
using aipkg::testing::read_text;
using aipkg::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The detail text follows from ok, so two records for the same model and device still compare
// unequal when one passed and the other failed.
SelfTest test_of(std::string model, std::string device, bool ok = true, std::uint64_t encode = 100)
{
    return {std::move(model), std::move(device), "cpu", ok, encode, 5, ok ? "" : "failed"};
}

// Spliced into larger JSON texts below; its values must stay equal to those of one_test in
// ReadingRules.
const char* kTest =
    R"({"model": "tiny", "device": "cpu", "backend": "cpu", "ok": true, "encode_ms": 10, "decode_ms": 2, "detail": ""})";

AiModelEntry fake_model(std::vector<std::pair<std::string, std::string>> files)
{
    AiModelEntry m;
    m.id = "fake-model";
    m.key = "fake";
    for (auto& [name, bytes] : files) {
        AiPackageFile f;
        f.file_name = name;
        f.size = bytes.size();
        std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
        crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        // 32 digest bytes give 64 hex digits, and sodium_bin2hex also writes a terminating null,
        // hence 65. The assignment to digest relies on that null to find the end.
        std::array<char, 65> hex{};
        sodium_bin2hex(hex.data(), hex.size(), d.data(), d.size());
        f.digest = hex.data();
        m.files.push_back(f);
    }
    return m;
}

} // namespace

TEST(PackageSettings, MissingFileGivesDefaultsAndSaveCreatesTheFolder)
{
    PackageHome home;
    EXPECT_EQ(load_ai_package_settings(), PkgSettings{});
    EXPECT_EQ(ai_package_dir(), home.package());
    // One passed and one failed test, so the round trip covers both an empty and a filled detail.
    PkgSettings s{"small", "gpu", {test_of("small", "dml:0"), test_of("tiny", "cpu", false)}};
    ASSERT_TRUE(save_ai_package_settings(s).has_value());
    EXPECT_EQ(load_ai_package_settings(), s);
    const std::string text = read_text(home.package() / "settings.json");
    EXPECT_TRUE(text.starts_with("{\n  \"model\": \"small\",\n  \"backend\": \"gpu\",\n  \"tests\": [\n    {\n"));
    EXPECT_FALSE(text.ends_with("\n"));
    // No temporary file is left beside the record.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.package()), fs::directory_iterator()), 1);
}

TEST(PackageSettings, EmptyRecordIsWrittenExactly)
{
    // An unset model is written as null, while an unset backend is an empty string.
    EXPECT_EQ(settings_to_json({}), "{\n  \"model\": null,\n  \"backend\": \"\",\n  \"tests\": []\n}");
}

TEST(PackageSettings, ReadingRules)
{
    // An expected nullopt means the whole text is refused; otherwise the record must match in
    // full, with absent keys left at their defaults.
    struct Case {
        const char* what;
        std::string text;
        std::optional<PkgSettings> expected;
    };
    const PkgSettings one_test{"tiny", "cpu", {SelfTest{"tiny", "cpu", "cpu", true, 10, 2, ""}}};
    const std::vector<Case> cases = {
        {"repeated key", R"({"backend": "gpu", "backend": "cpu"})", std::nullopt},
        {"repeated key inside a test",
         R"({"tests": [{"model": "tiny", "model": "small", "device": "cpu", "backend": "cpu", "ok": true, "encode_ms": 1, "decode_ms": 1, "detail": ""}]})",
         std::nullopt},
        {"test without detail",
         R"({"model": "tiny", "backend": "cpu", "tests": [{"model": "tiny", "device": "cpu", "backend": "cpu", "ok": true, "encode_ms": 1, "decode_ms": 1}]})",
         std::nullopt},
        {"extra key", std::string(R"({"colour": "red", "model": "tiny", "backend": "cpu", "tests": [)") + kTest + "]}",
         one_test},
        {"array form", std::string(R"(["tiny", "cpu", [)") + kTest + "]]", one_test},
        {"every key optional", "{}", PkgSettings{}},
        {"white space after", "{\"backend\": \"gpu\"}\n\t ", PkgSettings{std::nullopt, "gpu", {}}},
        {"text after", "{\"backend\": \"gpu\"} x", std::nullopt},
        {"wrong type", R"({"backend": 3})", std::nullopt},
        {"not an object", "17", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_from_json(c.text), c.expected) << c.what;
}

// Only the test entry is incomplete here, yet the readable model and backend are dropped with it:
// nothing is salvaged from a refused file.
TEST(PackageSettings, InvalidFileFallsBackToAllDefaults)
{
    PackageHome home;
    write_text(home.package() / "settings.json",
               R"({"model": "large", "backend": "gpu", "tests": [{"model": "tiny"}]})");
    EXPECT_EQ(load_ai_package_settings(), PkgSettings{});
}

TEST(PackageSettings, RemoveSelfTestsTakesOnlyTheExactPair)
{
    std::vector<SelfTest> tests = {test_of("tiny", "dml:0"), test_of("tiny", "cpu"), test_of("small", "cpu"),
                                   test_of("tiny", "cpu", false)};
    // Matching looks at model and device, not at the outcome, so both the passed and the failed
    // tiny/cpu records go. Records sharing just one of the two stay, in their old order.
    remove_self_tests(tests, "tiny", "cpu");
    EXPECT_EQ(tests, (std::vector<SelfTest>{test_of("tiny", "dml:0"), test_of("small", "cpu")}));
}

TEST(InstallMarker, WrittenPrettyAndReadBack)
{
    const Marker m{"onnx", {{"DirectML.dll", 100}, {"LICENSE.txt", 7}}};
    EXPECT_EQ(install_marker_to_json(m), "{\n  \"id\": \"onnx\",\n  \"files\": [\n    [\n      \"DirectML.dll\",\n"
                                         "      100\n    ],\n    [\n      \"LICENSE.txt\",\n      7\n    ]\n  ]\n}");
    EXPECT_EQ(install_marker_from_json(install_marker_to_json(m)), m);
    EXPECT_EQ(install_marker_from_json(R"(["onnx", [["DirectML.dll", 100], ["LICENSE.txt", 7]]])"), m);
    // Unlike the keys of the settings record, files is required.
    EXPECT_EQ(install_marker_from_json(R"({"id": "x"})"), std::nullopt);
    EXPECT_EQ(install_marker_from_json(R"({"id": "x", "id": "y", "files": []})"), std::nullopt);
    EXPECT_EQ(install_marker_from_json(R"({"id": "x", "files": [["a", -1]]})"), std::nullopt);
}

// Each step repairs the fault reported by the one before it, so the order of the writes matters.
TEST(InstallMarker, StatesOfAComponentFolder)
{
    PackageHome home;
    const AiModelEntry model = fake_model({{"DirectML.dll", std::string(99, 'd')}});
    const fs::path dir = home.package() / "components" / model.id;
    EXPECT_EQ(load_install_marker(model).kind, InstallState::Kind::NotInstalled);

    fs::create_directories(dir);
    auto state = load_install_marker(model);
    EXPECT_EQ(state.kind, InstallState::Kind::Damaged);
    EXPECT_EQ(state.message, "installation record missing");

    // The marker claims 100 bytes although the model entry says 99. Once the 99-byte file exists
    // it is still reported as the wrong size, which shows that the size is compared with the
    // marker.
    write_text(dir / "component.json", install_marker_to_json({model.id, {{"DirectML.dll", 100}}}));
    state = load_install_marker(model);
    EXPECT_EQ(state.message, "DirectML.dll is missing");

    write_text(dir / "DirectML.dll", std::string(99, 'd'));
    state = load_install_marker(model);
    EXPECT_EQ(state.kind, InstallState::Kind::Damaged);
    EXPECT_EQ(state.message, "DirectML.dll has the wrong size");

    write_text(dir / "component.json", install_marker_to_json({model.id, {{"DirectML.dll", 99}}}));
    // A file the marker doesn't list has no effect on the state.
    write_text(dir / "extra.txt", "not listed");
    EXPECT_EQ(load_install_marker(model).kind, InstallState::Kind::Installed);
}

TEST(InstallMarker, ProgramCopyServesOnlyWhenThePerUserFolderIsAbsent)
{
    PackageHome home;
    const auto program = program_package_dir();
    ASSERT_TRUE(program.has_value());
    AiModelEntry model = fake_model({{"a.onnx", "abc"}});
    // This copy is written to the program folder, outside the temporary home, so the id carries
    // the home's folder name to keep it apart from other components there.
    model.id = "program-copy-" + home.root().filename().string();
    // Must be read before the copy is written, since writing creates the folder. The checks after
    // that point are EXPECT, not ASSERT, so a failed one still reaches the cleanup.
    const bool had_program_folder = fs::exists(*program);
    const fs::path copy = *program / "components" / model.id;
    write_text(copy / "a.onnx", "abc");
    write_text(copy / "component.json", install_marker_to_json({model.id, {{"a.onnx", 3}}}));

    EXPECT_EQ(component_dir(model), copy);
    EXPECT_TRUE(load_install_marker(model).installed());

    // An empty per-user folder is enough to hide the complete program copy; the state becomes
    // damaged and there is no fallback.
    fs::create_directories(home.package() / "components" / model.id);
    EXPECT_EQ(component_dir(model), home.package() / "components" / model.id);
    EXPECT_EQ(load_install_marker(model).message, "installation record missing");

    // Removes the whole program folder only if this test brought it into being; otherwise just its
    // own component goes.
    fs::remove_all(had_program_folder ? copy : *program);
}

TEST(InstallMarker, VerifyComponentFilesChecksDigestsInOrder)
{
    // sodium_init returns 0 the first time and 1 when already initialised; only a negative value
    // is a failure.
    ASSERT_GE(sodium_init(), 0);
    PackageHome home;
    const AiModelEntry model = fake_model({{"a.onnx", "first"}, {"b.onnx", "second"}});
    const fs::path dir = home.package() / "components" / model.id;
    write_text(dir / "a.onnx", "first");
    // a.onnx matches, so the error names the absent b.onnx. No marker is written in this test:
    // verification works from the model's own file list.
    auto r = verify_component_files(component_ref(model));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("b.onnx: ")) << r.error();

    // Same length as "second", so only the digest can tell them apart.
    write_text(dir / "b.onnx", "secoNd");
    r = verify_component_files(component_ref(model));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "b.onnx does not match its published hash");

    write_text(dir / "b.onnx", "second");
    EXPECT_TRUE(verify_component_files(component_ref(model)).has_value());
}

TEST(RemoveAiPackage, RemovesTheFolderAndToleratesItsAbsence)
{
    PackageHome home;
    EXPECT_TRUE(remove_ai_package().has_value());
    ASSERT_TRUE(save_ai_package_settings({"tiny", "cpu", {}}).has_value());
    // A nested file makes the removal work through subfolders, not just the settings file.
    write_text(home.package() / "components" / "x" / "f", "1");
    EXPECT_TRUE(remove_ai_package().has_value());
    EXPECT_FALSE(fs::exists(home.package()));
}
