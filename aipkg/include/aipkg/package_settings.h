// The AI package settings, "settings.json" in the AI package folder: the chosen
// model, the device choice and the stored self-test results.
#pragma once

#include "aipkg/package_folder.h"
#include "aipkg/self_test.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aipkg {

struct PkgSettings {
    std::optional<std::string> model; // a model key
    std::string backend;              // "auto", "gpu", "cpu" or empty (automatic)
    std::vector<SelfTest> tests;

    friend bool operator==(const PkgSettings&, const PkgSettings&) = default;
};

// Pretty-printed, keys in record order; null model when absent.
std::string settings_to_json(const PkgSettings& settings);
// None when the text is not a valid settings record.
std::optional<PkgSettings> settings_from_json(std::string_view text);

// Defaults when the file is missing or invalid; never fails.
PkgSettings load_ai_package_settings();
// Creates the folder and replaces "settings.json" in one step.
std::expected<void, std::string> save_ai_package_settings(const PkgSettings& settings);

void remove_self_tests(std::vector<SelfTest>& tests, std::string_view model, std::string_view device);

} // namespace aipkg
