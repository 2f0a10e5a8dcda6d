// Which device Smart Select runs on and how the package page describes the
// package: the preferred graphics adapter, the device chosen from the settings
// and the self-tests, a device's name in sentences, and the values of the page.
#pragma once

#include "aipkg/catalogue.h"
#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "aipkg/survey.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace aipkg {

// The candidate (Direct3D 12, not software) with the greatest pair (qualifies,
// dedicated memory), later ones winning ties; none without a candidate.
std::optional<GraphicsAdapter> preferred_adapter(std::span<const GraphicsAdapter> adapters);
// Dedicated memory of at least 1024 MiB and not unified memory.
bool adapter_qualifies(const GraphicsAdapter& adapter);
std::string graphics_device_text(const GraphicsAdapter& adapter);

std::string choose_backend(const PkgSettings& settings, std::string_view model_key,
                           const std::optional<std::string>& gpu_device, bool prefer_gpu_untested);

// "the processor", "the graphics card" or the adapter's name.
std::string backend_device_name(std::string_view device, const SystemSurvey& survey);

// The settings' model when it names one, else "large" when installed, else the
// recommended model.
const AiModelEntry& choose_smart_select_model(const PkgSettings& settings, const SystemSurvey& survey);

// Decimal units: "160 MB" below 1,000,000,000 bytes, else "1.23 GB".
std::string size_text(std::uint64_t bytes);

// One row per model, in the given order: "{label} ({size}){ · recommended}{ · installed | · damaged}",
// recommended when its id equals the recommended entry's.
std::vector<std::string> format_ai_model_rows(std::span<const AiModelEntry> models, const AiModelEntry& recommended);

// What the package page shows; recomputed from scratch on every refresh.
struct AiPackagePage {
    std::vector<std::string> model_choices;
    int model_index = 0;
    int device_index = 0;
    std::string state;
    bool installed = false;
    bool ready = false;
    bool absent = false; // neither the runtime nor the selected model is installed
    bool folder_exists = false;
    std::string info;
};

struct PageEnvironment {
    bool helper_found = true; // the helper program was found
    bool dev_tools = false;   // "TESSAVAL_DEV_TOOLS" is set
};

AiPackagePage ai_package_page(const SystemSurvey& survey, const PkgSettings& settings, const PageEnvironment& env);

} // namespace aipkg
