// Bringing one catalogue component into the AI package folder: every file is
// downloaded (resuming a partial ".part" file with a range request), checked
// against its published size and digest, the new copy is assembled in staging
// (plain files as they are, archive members extracted by name into the copy's
// folder only) with its installation record, and only then swapped in place of
// the installed copy.
#pragma once

#include "aipkg/catalogue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace aipkg {

enum class InstallStage { Downloading = 0, Verifying = 1, Extracting = 2, Finishing = 3 };

struct InstallProgress {
    std::string component;
    std::string file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    InstallStage stage = InstallStage::Downloading;
};

using InstallSink = std::function<void(const InstallProgress&)>;

inline constexpr std::string_view kPackageUserAgent = "Tessaval-AIPackage/1";

// Limits of one download request: the connection must be made within
// `connect_timeout`, and a body that brings no byte for `stall_timeout` is given up.
struct DownloadLimits {
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{60};
};

// Runs on the calling thread; `cancel` may be set from another thread and is
// seen within a fraction of a second, also while the server sends nothing.
std::expected<void, std::string> install_ai_package(ComponentRef component, const InstallSink& progress,
                                                    const std::atomic<bool>& cancel,
                                                    const DownloadLimits& limits = {});

} // namespace aipkg
