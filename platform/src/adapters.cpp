/*
 * Lists the graphics cards from the text files the kernel shows for them. Opening scans the folder
 * once and fixes a list of card paths sorted by number; a slot index is a position in that list.
 * Each query of a slot reads that card's files again, so the details are current while the list
 * itself does not change.
 */
#include "platform/adapters.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

// Counts the closing NUL, so at most 127 units of text fit.
constexpr std::size_t kDescriptionUnits = 128;

// Gives none when the file can't be opened or read; an empty file gives an empty string.
std::optional<std::string> read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

// Takes the first line of the form key=value: "DRIVER" on "DRIVER=i915" gives "i915". Checking for
// '=' right after the key keeps a longer key with the same beginning from matching. A missing key
// gives an empty string.
std::string uevent_value(const std::string& uevent, std::string_view key)
{
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return {};
}

// ASCII only comes from sysfs here; anything else is replaced so the field stays
// well-formed UTF-16.
std::u16string description_field(const std::string& text)
{
    std::u16string field;
    for (const unsigned char c : text) {
        // Stops at 127 units, so the padding below adds at least one NUL.
        if (field.size() + 1 >= kDescriptionUnits)
            break;
        field.push_back(c < 0x80 ? char16_t(c) : char16_t(0xFFFD));
    }
    field.resize(kDescriptionUnits, u'\0');
    return field;
}

bool is_software_driver(std::string_view driver)
{
    static constexpr std::string_view kSoftware[] = {"vkms", "vgem", "simpledrm", "simplefb", "efidrm", "vesadrm"};
    return std::find(std::begin(kSoftware), std::end(kSoftware), driver) != std::end(kSoftware);
}

class DrmAdapters final : public AdapterEnumeration {
public:
    explicit DrmAdapters(std::vector<fs::path> cards) : cards_(std::move(cards)) {}

    AdapterSlot adapter(std::uint32_t index) const override
    {
        if (index >= cards_.size())
            return {};
        const fs::path device = cards_[index] / "device";
        const auto uevent = read_text(device / "uevent");
        // The card keeps its slot, so the indexes after it don't shift and a caller doesn't take
        // it for the end.
        if (!uevent)
            return {AdapterSlot::Status::Undescribed, {}};
        const std::string driver = uevent_value(*uevent, "DRIVER");
        const std::string pci = uevent_value(*uevent, "PCI_ID");
        std::string name = driver.empty() ? "unknown display adapter" : driver;
        if (!pci.empty())
            name += " (" + pci + ")";

        AdapterDescription description;
        description.description = description_field(name);
        // The memory stays 0 when the file is absent or holds no number. Only the error code is
        // checked, so a newline after the digits does no harm.
        if (const auto vram = read_text(device / "mem_info_vram_total")) {
            std::uint64_t bytes = 0;
            const char* end = vram->data() + vram->size();
            if (std::from_chars(vram->data(), end, bytes).ec == std::errc())
                description.dedicated_video_memory = bytes;
        }
        if (is_software_driver(driver))
            description.flags |= kAdapterFlagSoftware;
        return {AdapterSlot::Status::Described, std::move(description)};
    }

    DeviceProbe probe_device(std::uint32_t) const override { return {}; }

private:
    std::vector<fs::path> cards_;
};

// "card0", "card12", not the connector entries such as "card0-HDMI-A-1".
std::optional<unsigned> card_number(const std::string& name)
{
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0)
        return std::nullopt;
    unsigned number = 0;
    const char* end = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(name.data() + 4, end, number);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return number;
}

} // namespace

// Null means the folder could not be opened; a folder without cards gives an enumeration whose
// slot 0 is already End.
std::unique_ptr<AdapterEnumeration> open_adapter_enumeration(const fs::path& drm_root)
{
    std::error_code ec;
    fs::directory_iterator it(drm_root, ec);
    if (ec)
        return nullptr;
    std::vector<std::pair<unsigned, fs::path>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (const auto number = card_number(it->path().filename().string()))
            found.emplace_back(*number, it->path());
    }
    // Directory order is unspecified. Pairs compare by number first, so card2 comes before card10,
    // which sorting by name would reverse.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> cards;
    for (auto& [number, path] : found)
        cards.push_back(std::move(path));
    return std::make_unique<DrmAdapters>(std::move(cards));
}

} // namespace platform
