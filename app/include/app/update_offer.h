// The update that the last successful check found: a signed release to stage
// for kestraline-updater, or a single new program file.
#pragma once

#include "update/channel.h"
#include "update/update_manifest.h"
#include "update/update_run.h"

#include <string>
#include <string_view>
#include <variant>

namespace kl {

// The program's own version: the current one in every comparison and message.
inline constexpr std::string_view program_version = "1.1.1";

struct StagedReleaseOffer {
    update::UpdatePlan plan; // holds the verified release
    update::UpdateChannel channel = update::UpdateChannel::Production;
    std::string release_bytes;   // "release.json" exactly as verified
    std::string signature_bytes; // "release.json.sig" exactly as fetched
};

struct ProgramFileOffer {
    update::UpdateManifest manifest;
};

using UpdateOffer = std::variant<StagedReleaseOffer, ProgramFileOffer>;

} // namespace kl
