/*
 * Chooses the model and the device that run Smart Select, and builds the page that describes both.
 * ai_package_page ties the rest together: it picks the model, reads the install markers, turns the
 * preferred adapter into a "dml:N" string and hands that to choose_backend, which weighs it
 * against the stored self-tests. backend_device_name then turns the resulting device string into
 * readable text. No state is kept between calls; the results depend on the settings, the survey
 * and the install markers.
 */
#include "aipkg/device_choice.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

namespace aipkg {

// Both conditions count: a uma adapter with 8192 MB fails, while a separate one with exactly 1024
// MB passes.
bool adapter_qualifies(const GraphicsAdapter& a) { return a.dedicated_mb >= 1024 && !a.uma; }

std::optional<GraphicsAdapter> preferred_adapter(std::span<const GraphicsAdapter> adapters)
{
    const GraphicsAdapter* best = nullptr;
    // Tuples compare left to right, so qualifying outweighs memory: a qualifying 2048 MB card
    // beats a uma adapter with 8192 MB. The loop compares with >=, so the later of two equal
    // adapters wins.
    auto rank = [](const GraphicsAdapter& a) { return std::make_tuple(adapter_qualifies(a), a.dedicated_mb); };
    for (const auto& a : adapters)
        if (a.d3d12 && !a.software && (!best || rank(a) >= rank(*best)))
            best = &a;
    if (!best)
        return std::nullopt;
    return *best;
}

std::string graphics_device_text(const GraphicsAdapter& adapter) { return "dml:" + std::to_string(adapter.index); }

// A "gpu" or "cpu" setting skips the self-tests, though "gpu" still gives "cpu" when no device is
// known. Any other value goes by this model's tests: successes at 80 ms on "cpu" and 30 ms on
// "dml:0" give "dml:0".
std::string choose_backend(const PkgSettings& settings, std::string_view model_key,
                           const std::optional<std::string>& gpu_device, bool prefer_gpu_untested)
{
    if (settings.backend == "gpu")
        return gpu_device.value_or("cpu");
    if (settings.backend == "cpu")
        return "cpu";
    const SelfTest* fastest = nullptr;
    bool any = false;
    for (const auto& t : settings.tests) {
        if (t.model != model_key)
            continue;
        // Set for failed tests too, so a model whose tests all failed ends on "cpu" instead of
        // counting as untested.
        any = true;
        if (t.ok && (!fastest || t.encode_ms < fastest->encode_ms))
            fastest = &t;
    }
    if (fastest)
        return fastest->device;
    if (prefer_gpu_untested && !any && gpu_device)
        return *gpu_device;
    return "cpu";
}

std::string backend_device_name(std::string_view device, const SystemSurvey& survey)
{
    // The number is matched against the adapter's own index, not its place in the list. "dml:1"
    // and "dml:+1" both mean index 1, and an index the survey lacks gives "the graphics card".
    // Text that is not all digits, or a number beyond 32 bits, falls through to "the processor".
    if (device.starts_with("dml:")) {
        std::string_view rest = device.substr(4);
        if (rest.starts_with('+'))
            rest.remove_prefix(1);
        std::uint32_t index = 0;
        const bool digits = !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits && std::from_chars(rest.data(), rest.data() + rest.size(), index).ec == std::errc{}) {
            for (const auto& a : survey.adapters)
                if (a.index == index)
                    return a.name;
            return "the graphics card";
        }
    }
    return "the processor";
}

const AiModelEntry& choose_smart_select_model(const PkgSettings& settings, const SystemSurvey& survey)
{
    if (settings.model)
        if (const auto* m = find_ai_model(*settings.model))
            return *m;
    // The result is dereferenced unchecked, so the catalogue must keep an entry with the key
    // "large".
    const auto& large = *find_ai_model("large");
    if (load_install_marker(large).installed())
        return large;
    return recommend_model(survey.adapters);
}

std::string size_text(std::uint64_t bytes)
{
    // Units are decimal: 1,500,000,000 bytes give "1.50 GB" and 350,000,000 give "350 MB".
    std::array<char, 32> buf{};
    const bool gb = bytes >= 1'000'000'000;
    const double value = static_cast<double>(bytes) / (gb ? 1e9 : 1e6);
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, gb ? 2 : 0);
    return std::string(buf.data(), r.ptr) + (gb ? " GB" : " MB");
}

std::vector<std::string> format_ai_model_rows(std::span<const AiModelEntry> models, const AiModelEntry& recommended)
{
    std::vector<std::string> rows;
    rows.reserve(models.size());
    for (const auto& m : models) {
        const auto state = load_install_marker(m);
        rows.push_back(m.label + " (" + size_text(total_size(component_ref(m))) + ")" +
                       (m.id == recommended.id ? " · recommended" : "") +
                       (state.installed() ? " · installed" : state.damaged() ? " · damaged" : ""));
    }
    return rows;
}

AiPackagePage ai_package_page(const SystemSurvey& survey, const PkgSettings& settings, const PageEnvironment& env)
{
    AiPackagePage page;
    const auto& recommended = recommend_model(survey.adapters);
    const auto& selected = choose_smart_select_model(settings, survey);
    page.model_choices = format_ai_model_rows(ai_models(), recommended);
    // The index comes from fixed keys, not from a search in ai_models(); any other key gives 0.
    page.model_index = selected.key == "small" ? 1 : selected.key == "base-plus" ? 2 : selected.key == "large" ? 3 : 0;
    page.device_index = settings.backend == "gpu" ? 1 : settings.backend == "cpu" ? 2 : 0;

    const auto& runtime = ai_runtime_package();
    const auto r = load_install_marker(runtime);
    const auto m = load_install_marker(selected);
    // Damage is reported before anything else, and the runtime's before the model's, because the
    // page shows a single state.
    if (r.damaged())
        page.state = "Error: " + r.message;
    else if (m.damaged())
        page.state = "Error: " + m.message;
    else if (r.installed() && m.installed())
        page.state = "Installed";
    else if (!r.installed())
        page.state = "Not installed";
    else
        page.state = "Model not installed";
    // Compares the text set above, so both places must change together.
    page.installed = page.state == "Installed";
    page.ready = r.installed() && m.installed();
    page.absent = !r.installed() && !m.installed();
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    page.folder_exists = std::filesystem::exists(std::filesystem::symlink_status(ai_package_dir(), ec));

    std::uint64_t download = 0;
    if (!m.installed())
        download += total_size(component_ref(selected));
    if (!r.installed())
        download += total_size(component_ref(runtime));

    const auto adapter = preferred_adapter(survey.adapters);
    const std::optional<std::string> gpu = adapter ? std::optional(graphics_device_text(*adapter)) : std::nullopt;
    const std::string device = choose_backend(settings, selected.key, gpu, adapter && adapter_qualifies(*adapter));

    std::vector<std::string> lines;
    bool tested = false;
    for (const auto& t : settings.tests)
        tested = tested || t.model == selected.key;
    // Test results appear only when nothing is left to download; a missing runtime or model
    // replaces them with the size of just the missing parts.
    if (download > 0) {
        lines.push_back("Install downloads " + size_text(download) + " from " + std::string(kModelServerName) +
                        (r.installed() ? "" : " and Microsoft") + ".");
    } else if (tested) {
        lines.push_back("Runs on " + backend_device_name(device, survey) + ".");
        std::string failed;
        for (const auto& t : settings.tests)
            if (t.model == selected.key && !t.ok)
                failed += (failed.empty() ? "" : " and ") + backend_device_name(t.device, survey);
        lines.push_back(failed.empty() ? "Self-test passed." : "Self-test failed on " + failed + ".");
    }
    if (!env.helper_found)
        lines.push_back(env.dev_tools
                            ? "Development build: build vir-odudare and put tessaval-ai.exe next to Kestraline to use "
                              "Smart Select."
                            : "One of Smart Select's files is missing; reinstall Kestraline.");
    for (const auto& line : lines)
        page.info += (page.info.empty() ? "" : " ") + line;
    return page;
}

} // namespace aipkg
