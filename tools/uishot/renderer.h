// Renders one state of a scene to an image, offscreen.
#pragma once

#include "state_file.h"

#include <QImage>
#include <QQmlEngine>

#include <expected>

namespace uishot {

// The engine must have the Kestraline.Common import path (kl::ui::add_common_import_path).
std::expected<QImage, QString> render(QQmlEngine& engine, const Scene& scene, const State& state,
                                      bool dark);

} // namespace uishot
