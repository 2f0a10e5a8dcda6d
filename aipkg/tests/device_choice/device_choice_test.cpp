/*
 * Checks how a graphics adapter and a backend are chosen and which texts the package page shows,
 * by comparing results with fixed tables. The device choice tests work in memory: the small
 * builders make adapters and self-test records that are passed straight in. The page tests also
 * depend on install state on disk, so they create a PackageHome first and write records under it,
 * since the page functions receive no folder as an argument. Expected texts are compared whole, so
 * a change of wording or rounding fails here.
 */
#include "aipkg/device_choice.h"
#include "package_home.h"

#include <gtest/gtest.h>

using namespace aipkg;
using aipkg::testing::PackageHome;
using aipkg::testing::write_text;

namespace {

// The defaults describe a usable adapter that is not integrated, so a call spells out the two
// flags just where its case depends on them.
GraphicsAdapter gpu(std::string name, std::uint32_t index, std::uint64_t mb, bool uma = false, bool d3d12 = true)
{
    GraphicsAdapter a;
    a.name = std::move(name);
    a.index = index;
    a.dedicated_mb = mb;
    a.uma = uma;
    a.d3d12 = d3d12;
    return a;
}

// The remaining fields get the same values in every record, so two records differ by model,
// device, outcome and encode time alone.
SelfTest test_of(std::string model, std::string device, bool ok, std::uint64_t encode)
{
    return {std::move(model), std::move(device), "", ok, encode, 5, ""};
}

// The record lists no files and none are created, yet the page tests below expect "installed": the
// state shown comes from component.json, not from looking for the component's files.
void mark_installed(const PackageHome& home, std::string_view id)
{
    write_text(home.package() / "components" / std::string(id) / "component.json",
               install_marker_to_json({std::string(id), {}}));
}

} // namespace

TEST(DeviceChoice, PreferredAdapter)
{
    EXPECT_FALSE(preferred_adapter({}).has_value());
    // Plenty of memory does not make up for missing Direct3D 12 support; the adapter is dropped
    // and no candidate is left.
    const std::vector<GraphicsAdapter> no_d3d12 = {gpu("old", 0, 8192, false, false)};
    EXPECT_FALSE(preferred_adapter(no_d3d12).has_value());
    // An integrated adapter is the answer when it is the only candidate.
    const std::vector<GraphicsAdapter> integrated = {gpu("igpu", 0, 16384, true)};
    EXPECT_EQ(preferred_adapter(integrated)->name, "igpu");
    // Being integrated outweighs memory: 16384 MB loses to two cards with 4096 MB each.
    const std::vector<GraphicsAdapter> mixed = {gpu("igpu", 0, 16384, true), gpu("a", 1, 4096), gpu("b", 2, 4096)};
    EXPECT_EQ(preferred_adapter(mixed)->name, "b"); // later wins ties
}

TEST(DeviceChoice, ChooseBackend)
{
    struct Case {
        const char* what;
        std::string backend;
        std::vector<SelfTest> tests;
        std::optional<std::string> gpu;
        bool prefer;
        const char* expected;
    };
    // A forced backend ignores the tests, but "gpu" still needs an adapter. Otherwise the quickest
    // passing test of the same model wins: for "tiny", 150 beats 900, while the time of 1 belongs
    // to "small" and does not count. The preference flag matters just when there are no tests at
    // all, so a lone failed test gives "cpu" even with the flag set.
    const std::vector<Case> cases = {
        {"gpu forced", "gpu", {}, "dml:1", false, "dml:1"},
        {"gpu forced without adapter", "gpu", {}, std::nullopt, true, "cpu"},
        {"cpu forced", "cpu", {test_of("tiny", "dml:0", true, 1)}, "dml:0", true, "cpu"},
        {"fastest passing test", "auto",
         {test_of("tiny", "cpu", true, 900), test_of("tiny", "dml:0", true, 150), test_of("small", "dml:3", true, 1)},
         "dml:0", false, "dml:0"},
        {"failed gpu test", "", {test_of("tiny", "dml:0", false, 10), test_of("tiny", "cpu", true, 900)}, "dml:0",
         true, "cpu"},
        {"equal times keep list order", "auto", {test_of("tiny", "dml:2", true, 5), test_of("tiny", "cpu", true, 5)},
         std::nullopt, false, "dml:2"},
        {"untested, preferring the card", "auto", {}, "dml:0", true, "dml:0"},
        {"untested, not preferring", "auto", {}, "dml:0", false, "cpu"},
        {"only failed tests", "auto", {test_of("tiny", "dml:0", false, 10)}, "dml:0", true, "cpu"},
    };
    for (const auto& c : cases) {
        PkgSettings s{"tiny", c.backend, c.tests};
        EXPECT_EQ(choose_backend(s, "tiny", c.gpu, c.prefer), c.expected) << c.what;
    }
}

TEST(DeviceChoice, BackendDeviceName)
{
    // The second card sits at position 1 but has index 7, which shows that "dml:7" is matched by
    // the adapter's index and not by its place in the list.
    const SystemSurvey survey{{gpu("Card Zero", 0, 4096), gpu("Card Seven", 7, 2048)}};
    // A valid number without an adapter, such as 3, still means a graphics card, so it gets the
    // general name. Text that is no 32-bit unsigned number falls back to the processor; 4294967296
    // is one more than the largest such number.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"dml:0", "Card Zero"},       {"dml:+7", "Card Seven"},        {"dml:3", "the graphics card"},
        {"dml:", "the processor"},    {"dml:+", "the processor"},      {"dml:-1", "the processor"},
        {"dml:abc", "the processor"}, {"dml:4294967296", "the processor"}, {"gpu", "the processor"},
        {"cpu", "the processor"},
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ(backend_device_name(text, survey), name) << text;
}

TEST(DeviceChoice, SizeText)
{
    EXPECT_EQ(size_text(159'658'995), "160 MB");
    // The unit is picked before rounding: one byte below 1,000,000,000 stays in MB and rounds up
    // to 1000.
    EXPECT_EQ(size_text(999'999'999), "1000 MB");
    EXPECT_EQ(size_text(1'000'000'000), "1.00 GB");
    EXPECT_EQ(size_text(1'234'567'890), "1.23 GB");
}

TEST(PackagePage, ModelRows)
{
    PackageHome home;
    auto entry = [](std::string id, std::string label, std::vector<std::uint64_t> sizes) {
        AiModelEntry m;
        m.id = std::move(id);
        m.label = std::move(label);
        for (const auto size : sizes) {
            AiPackageFile f;
            // The name uses the count before the push, so files are called f0, f1 and so on.
            f.file_name = "f" + std::to_string(m.files.size());
            f.size = size;
            m.files.push_back(f);
        }
        return m;
    };
    // Alpha's two files add up to 999,999,999 bytes, one below the switch to GB, which shows that
    // the sum is formatted. Gamma has no files and must still give a row with 0 MB.
    const std::vector<AiModelEntry> models = {
        entry("a", "Alpha", {999'999'000, 999}), entry("b", "Beta", {1'000'000'000}), entry("c", "Gamma", {}),
        entry("d", "Delta", {375'000'000}), entry("e", "Eps", {1'500'000})};
    mark_installed(home, "d");
    write_text(home.package() / "components" / "e" / "component.json", "not a record"); // damaged
    EXPECT_TRUE(format_ai_model_rows({}, models[0]).empty());
    EXPECT_EQ(format_ai_model_rows(models, models[3]),
              (std::vector<std::string>{"Alpha (1000 MB)", "Beta (1.00 GB)", "Gamma (0 MB)",
                                        "Delta (375 MB) · recommended · installed", "Eps (2 MB) · damaged"}));
    // When a row carries both marks, the recommendation comes before the install state.
    EXPECT_EQ(format_ai_model_rows(models, models[4])[4], "Eps (2 MB) · recommended · damaged");
}

TEST(PackagePage, NothingInstalled)
{
    PackageHome home;
    const SystemSurvey survey{{gpu("igpu", 0, 512, true)}};
    const auto page = ai_package_page(survey, {}, {});
    EXPECT_EQ(page.model_choices, (std::vector<std::string>{"Tiny (160 MB) · recommended", "Small (188 MB)",
                                                            "Base+ (332 MB)", "Large (915 MB)"}));
    EXPECT_EQ(page.state, "Not installed");
    EXPECT_FALSE(page.installed);
    EXPECT_TRUE(page.absent);
    EXPECT_FALSE(page.folder_exists);
    // With neither part installed, the download is the recommended model plus the runtime, and the
    // text names both sources.
    const std::uint64_t download = 159'658'995 + total_size(component_ref(ai_runtime_package()));
    EXPECT_EQ(page.info, "Install downloads " + size_text(download) + " from " + std::string(kModelServerName) +
                             " and Microsoft.");
}

TEST(PackagePage, RuntimeInstalledChosenModelMissing)
{
    PackageHome home;
    mark_installed(home, ai_runtime_package().id);
    // The runtime is present, so just the chosen model's size and its single source are named. The
    // settings hold the model key, the backend and the test records, in that order.
    const auto page = ai_package_page({}, {"large", "cpu", {}}, {});
    EXPECT_EQ(page.state, "Model not installed");
    EXPECT_FALSE(page.absent);
    EXPECT_EQ(page.model_index, 3);
    EXPECT_EQ(page.device_index, 2);
    EXPECT_TRUE(page.folder_exists);
    EXPECT_EQ(page.info, "Install downloads 915 MB from " + std::string(kModelServerName) + ".");
}

TEST(PackagePage, InstalledLinesFollowTheTests)
{
    PackageHome home;
    mark_installed(home, ai_runtime_package().id);
    mark_installed(home, find_ai_model("small")->id);
    const SystemSurvey survey{{gpu("Card Zero", 0, 6144)}};
    struct Case {
        const char* what;
        std::string backend;
        std::vector<SelfTest> tests;
        PageEnvironment env;
        std::string info;
    };
    // With an empty environment the text follows the tests; the two flags in the last rows replace
    // it with the message about the missing helper. A failed card is named although the processor
    // passed, but forcing the processor leaves the card out.
    const std::vector<Case> cases = {
        {"auto, both passed", "auto", {test_of("small", "dml:0", true, 150), test_of("small", "cpu", true, 900)}, {},
         "Runs on Card Zero. Self-test passed."},
        {"cpu forced", "cpu", {test_of("small", "dml:0", true, 150), test_of("small", "cpu", true, 900)}, {},
         "Runs on the processor. Self-test passed."},
        {"card failed", "auto", {test_of("small", "dml:0", false, 150), test_of("small", "cpu", true, 900)}, {},
         "Runs on the processor. Self-test failed on Card Zero."},
        {"untested", "auto", {}, {}, ""},
        {"helper missing", "auto", {}, {false, false}, "One of Smart Select's files is missing; reinstall Kestraline."},
        {"helper missing, development", "auto", {}, {false, true},
         "Development build: build vir-odudare and put tessaval-ai.exe next to Kestraline to use Smart Select."},
    };
    for (const auto& c : cases) {
        const auto page = ai_package_page(survey, {"small", c.backend, c.tests}, c.env);
        EXPECT_EQ(page.state, "Installed") << c.what;
        EXPECT_TRUE(page.installed && page.ready) << c.what;
        EXPECT_EQ(page.info, c.info) << c.what;
        EXPECT_EQ(page.model_choices[1], "Small (188 MB) · installed") << c.what;
        EXPECT_EQ(page.model_choices[2], "Base+ (332 MB) · recommended") << c.what;
    }
}

TEST(PackagePage, UnknownModelKeyAndDamagedRuntime)
{
    PackageHome home;
    // A component folder without component.json counts as an error, not as absent.
    std::filesystem::create_directories(home.package() / "components" / ai_runtime_package().id);
    mark_installed(home, find_ai_model("large")->id);
    // No model has the key "huge", so the page selects the installed one, at index 3, instead of
    // the first row.
    const auto page = ai_package_page({}, {"huge", "", {}}, {});
    EXPECT_EQ(page.model_index, 3); // "large" is installed
    EXPECT_EQ(page.state, "Error: installation record missing");
    EXPECT_FALSE(page.ready);
    EXPECT_EQ(page.model_choices[3], "Large (915 MB) · installed");
}
