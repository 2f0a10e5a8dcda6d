// Renders one state of a scene to an image, offscreen.
#pragma once

#include "state_file.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>

#include <expected>
#include <functional>

namespace uishot {

// The engine must have the Kestraline.Common import path (kl::ui::add_common_import_path).
// `inspect`, when given, sees the scene's root item once it has settled, before the
// picture is taken.
std::expected<QImage, QString> render(QQmlEngine& engine, const Scene& scene, const State& state,
                                      bool dark,
                                      const std::function<void(QQuickItem*)>& inspect = {});

} // namespace uishot
