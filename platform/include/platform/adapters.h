// The graphics adapters of this machine as the system reports them, one enumeration
// slot at a time, with a probe of whether a compute device can be made on each. It
// stands in for the Windows adapter factory; tests give their own enumeration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The adapter-description flag of a software (emulated) adapter.
inline constexpr std::uint32_t kAdapterFlagSoftware = 2;

struct AdapterDescription {
    std::u16string description; // a 128-unit field, NUL-padded at its end
    std::uint64_t dedicated_video_memory = 0; // bytes
    std::uint32_t flags = 0;
};

struct AdapterSlot {
    enum class Status { Described, Undescribed, End };
    Status status = Status::End;
    AdapterDescription description; // when Described
};

struct DeviceProbe {
    bool created = false;         // a device at the minimum feature level could be made
    std::optional<bool> uma;      // its architecture query, when it answered
};

class AdapterEnumeration {
public:
    virtual ~AdapterEnumeration() = default;
    // Slot `index` of the enumeration; End after the last adapter.
    virtual AdapterSlot adapter(std::uint32_t index) const = 0;
    virtual DeviceProbe probe_device(std::uint32_t index) const = 0;
};

// The system's enumeration, or none when it cannot be opened. On Linux it lists
// the DRM cards under `drm_root` (normally /sys/class/drm) in card-number order:
// the kernel driver and PCI id as the name, the video memory the driver reports,
// and the software flag for the kernel's software display drivers. No device of
// the Windows compute API exists here, so every probe reports none and the
// segmentation helper runs on the processor.
std::unique_ptr<AdapterEnumeration> open_adapter_enumeration(
    const std::filesystem::path& drm_root = "/sys/class/drm");

} // namespace platform
