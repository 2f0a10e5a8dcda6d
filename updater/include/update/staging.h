// Staging a release for kestraline-updater while the main program still runs:
// every file the plan says to fetch is downloaded into "blobs" under its
// digest and checked, and only then are "release.json" and its signature
// written, so their presence marks a complete staging. A staging folder is
// reused: good blobs are kept, partial files are continued.
#pragma once

#include "update/download.h"
#include "update/update_run.h"
#include "update/update_source.h"

#include <filesystem>
#include <string_view>

namespace update {

// `progress` receives the bytes of the plan's files staged so far, counting
// files that were already present.
[[nodiscard]] UpdateResult<void> stage_release(const UpdateSource& source, const UpdatePlan& plan,
                                               std::string_view release_bytes, std::string_view signature_bytes,
                                               const std::filesystem::path& staging_folder,
                                               const DownloadProgress& progress, const UpdateNetwork& network = {});

} // namespace update
