// The objects of a Smart Select session and what is built from them, without
// the window: clicks and masks, the queue of objects waiting for a mask, the
// decode request and answer, the undo stack, the object rows, the combined
// mask, the overlay drawing and the Apply worker with its summary.
#pragma once

#include "aipkg/mask.h"
#include "tracer/cut_outline.h"
#include "tracer/error.h"
#include "tracer/raster.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aipkg {

struct SmartSelectClick {
    double x = 0.0; // photo pixels from the left
    double y = 0.0; // photo pixels from the top
    std::int64_t label = 1; // 1 keeps, anything else removes
};

struct SmartSelectObject {
    std::vector<SmartSelectClick> clicks;
    std::optional<LowResMask> mask;
};

struct SmartSelectUndoEntry {
    std::vector<SmartSelectObject> objects;
    std::size_t selected = 0;
};

inline constexpr std::size_t kSmartSelectUndoLimit = 200;

void push_smart_select_undo(std::vector<SmartSelectUndoEntry>& undo, const std::vector<SmartSelectObject>& objects,
                            std::size_t selected);
std::vector<std::size_t> objects_with_clicks(const std::vector<SmartSelectObject>& objects, std::size_t start,
                                             std::size_t end);
std::vector<std::size_t> changed_object_indices(const std::vector<SmartSelectObject>& current,
                                                const std::vector<SmartSelectObject>& restored);
// Appends unless already pending.
void queue_object(std::vector<std::size_t>& pending, std::size_t index);

// The "points" of a decode request: [x·1024/width, y·1024/height, label] per
// click, a coordinate that is not finite (zero width or height) as null.
nlohmann::json build_decode_points(std::span<const SmartSelectClick> clicks, std::uint32_t width,
                                   std::uint32_t height);
// Takes pending indices until one names an object with clicks and gives its
// request {"cmd": "decode", "points": ...}; objects without clicks have their mask cleared on the way.
std::optional<std::pair<std::size_t, nlohmann::json>> next_decode_request(std::vector<SmartSelectObject>& objects,
                                                                          std::vector<std::size_t>& pending,
                                                                          std::uint32_t width, std::uint32_t height);
// Stores the best mask of a decode answer in objects[index] (nothing when the
// object is gone, or when the answer holds no whole 256 x 256 candidate).
void store_decode_answer(std::vector<SmartSelectObject>& objects, std::size_t index, const nlohmann::json& answer);

// The automation hook's objects: "x,y,label;x,y,label|..." per object.
std::vector<SmartSelectObject> parse_test_objects(std::string_view text);

// One label per object, numbered from 1: "Object 1 · +2 −1" (clicks that keep,
// then the others), or "Object 1" without clicks.
std::vector<std::string> format_smart_select_object_labels(std::span<const SmartSelectObject> objects);

struct CombinedMasks {
    std::vector<std::uint8_t> union_mask; // 255 inside
    std::vector<std::uint8_t> selection;  // 1 inside the selected object
    std::size_t holes = 0;
};
CombinedMasks combine_object_masks(const std::vector<SmartSelectObject>& objects, std::optional<std::size_t> selected,
                                   std::uint32_t width, std::uint32_t height, double fill);

struct SmartSelectOverlay {
    std::string body;     // the SVG elements; empty when nothing is drawn
    std::string document; // the whole SVG; empty with an empty body
};
tracer::Result<SmartSelectOverlay> draw_overlay(const std::vector<SmartSelectObject>& objects, std::size_t selected,
                                                std::uint32_t width, std::uint32_t height, double fill);

struct CutOut {
    tracer::RgbaRaster image;
    std::string data_uri;
    double scale_x = 1.0;
    double scale_y = 1.0;
};

struct AppliedSubject {
    tracer::CutOutline cut;
    std::vector<SmartSelectObject> objects;
    std::shared_ptr<const CutOut> cutout;
    double cleanup = 0.0;
    double fill = 0.0;
    std::size_t holes = 0;
    double area = 0.0;
    std::uint32_t feather = 0;
};

// Apply's worker body: the full-size mask, the cut shape and the cut-out.
std::expected<AppliedSubject, std::string> mask_build_task(const std::vector<SmartSelectObject>& objects,
                                                           const tracer::RgbaRaster& photo, double fill,
                                                           double cleanup, std::uint32_t feather);
std::string applied_summary(const AppliedSubject& subject);

} // namespace aipkg
