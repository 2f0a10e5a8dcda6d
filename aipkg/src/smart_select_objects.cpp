/*
 * Turns the user's clicks on a photo into masks and the masks into an on-screen overlay or a
 * finished cut-out. Changed objects are queued by index, next_decode_request makes a request from
 * the queue, and store_decode_answer puts the resulting low-resolution mask back into the object.
 * combine_object_masks scales these masks to the wanted size and joins them, for the preview in
 * draw_overlay and at full photo size in mask_build_task. Click coordinates are kept in photo
 * pixels and converted only when a request is built.
 */
#include "aipkg/smart_select_objects.h"

#include "tracer/maskcut.h"
#include "tracer/svg_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace aipkg {

using Json = nlohmann::json;

namespace {

// to_chars ignores the locale, so the decimal sign is a point, as SVG attributes need.
std::string fixed(double v, int decimals)
{
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    return std::string(buf.data(), r.ptr);
}

std::string plain(double v)
{
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return std::string(buf.data(), r.ptr);
}

// Accepts surrounding spaces and a leading plus, which from_chars would refuse: " +12.5 " gives
// 12.5. The rest must be used up completely, so "12px" and empty text give nothing.
std::optional<double> number_of(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Keeps empty parts: "a||b" split at '|' gives three parts, and empty text gives one empty part.
// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep)
{
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(sep, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

// NaN equals nothing, itself included, so a list with such a coordinate counts as changed even
// against its own copy.
bool same_clicks(const std::vector<SmartSelectClick>& a, const std::vector<SmartSelectClick>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i].x == b[i].x) || !(a[i].y == b[i].y) || a[i].label != b[i].label)
            return false;
    return true;
}

} // namespace

void push_smart_select_undo(std::vector<SmartSelectUndoEntry>& undo, const std::vector<SmartSelectObject>& objects,
                            std::size_t selected)
{
    // Makes room before adding: a list already at the limit loses its oldest entry, and a longer
    // one is cut so that it ends exactly at the limit.
    if (undo.size() >= kSmartSelectUndoLimit)
        undo.erase(undo.begin(), undo.begin() + static_cast<std::ptrdiff_t>(undo.size() - kSmartSelectUndoLimit + 1));
    undo.push_back({objects, selected});
}

// Looks at start up to but not including end. An end beyond the list is cut back, so a caller may
// pass a large number to mean the rest.
std::vector<std::size_t> objects_with_clicks(const std::vector<SmartSelectObject>& objects, std::size_t start,
                                             std::size_t end)
{
    std::vector<std::size_t> out;
    for (std::size_t i = start; i < std::min(end, objects.size()); ++i)
        if (!objects[i].clicks.empty())
            out.push_back(i);
    return out;
}

// The indices refer to the restored list. With three current objects and five restored ones whose
// first three match, the result is 3 and 4. Objects missing from the restored list are not
// reported.
std::vector<std::size_t> changed_object_indices(const std::vector<SmartSelectObject>& current,
                                                const std::vector<SmartSelectObject>& restored)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < restored.size(); ++i)
        if (i >= current.size() || !same_clicks(current[i].clicks, restored[i].clicks))
            out.push_back(i);
    return out;
}

// A second entry is not needed: the request is built when the index is taken out, so it carries
// the clicks the object has by then.
void queue_object(std::vector<std::size_t>& pending, std::size_t index)
{
    if (std::find(pending.begin(), pending.end(), index) == pending.end())
        pending.push_back(index);
}

// Each axis is scaled by itself to a 1024-wide square, so on a 2000 by 1000 photo a click at (500,
// 500) becomes (256, 512). A zero width or height yields infinity or NaN, which is sent as null
// because JSON has no such numbers.
Json build_decode_points(std::span<const SmartSelectClick> clicks, std::uint32_t width, std::uint32_t height)
{
    auto coordinate = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json points = Json::array();
    for (const auto& c : clicks)
        points.push_back(Json::array({coordinate(c.x * 1024.0 / double(width)),
                                      coordinate(c.y * 1024.0 / double(height)), c.label}));
    return points;
}

// Takes indices from the front until one yields a request, and returns that index for use with the
// answer. Indices of deleted objects are dropped. An object without clicks loses its mask on the
// way, so objects can change even when nothing is returned.
std::optional<std::pair<std::size_t, Json>> next_decode_request(std::vector<SmartSelectObject>& objects,
                                                                std::vector<std::size_t>& pending,
                                                                std::uint32_t width, std::uint32_t height)
{
    while (!pending.empty()) {
        const std::size_t index = pending.front();
        pending.erase(pending.begin());
        if (index >= objects.size())
            continue;
        if (objects[index].clicks.empty()) {
            objects[index].mask.reset();
            continue;
        }
        Json request = Json::object();
        request["cmd"] = "decode";
        request["points"] = build_decode_points(objects[index].clicks, width, height);
        return std::pair{index, std::move(request)};
    }
    return std::nullopt;
}

void store_decode_answer(std::vector<SmartSelectObject>& objects, std::size_t index, const Json& answer)
{
    const Json logits_text = answer.is_object() ? answer.value("logits", Json()) : Json();
    const auto logits = decode_logits(logits_text.is_string() ? logits_text.get<std::string>() : std::string());
    std::vector<float> iou;
    if (answer.is_object() && answer.contains("iou") && answer["iou"].is_array())
        for (const auto& v : answer["iou"])
            if (v.is_number())
                iou.push_back(v.get<float>());
    // A short answer holds no whole candidate: the mask the user sees stays.
    if (index >= objects.size() || logits.size() < kMaskCells)
        return;
    auto& object = objects[index];
    // Points into the object itself; this works because the old mask is replaced only after
    // select_best_mask has returned.
    const LowResMask* previous = object.mask ? &*object.mask : nullptr;
    object.mask = select_best_mask(logits, kMaskSide, iou, previous).mask;
}

// Objects are separated by '|', clicks by ';' and fields by ','. "10,20,1;30,40,0|5,6,1" gives two
// objects with two clicks and one. A malformed click is skipped but its object stays, so empty
// text gives one object without clicks.
std::vector<SmartSelectObject> parse_test_objects(std::string_view text)
{
    std::vector<SmartSelectObject> objects;
    for (const auto part : split(text, '|')) {
        SmartSelectObject object;
        for (const auto click : split(part, ';')) {
            const auto fields = split(click, ',');
            if (fields.size() != 3)
                continue;
            const auto x = number_of(fields[0]);
            const auto y = number_of(fields[1]);
            const auto label = number_of(fields[2]);
            if (!x || !y)
                continue;
            std::int64_t l = 0;
            // Converting a double outside the integer range is undefined, hence the clamp just
            // inside it. The fraction is cut off, so 1.9 becomes 1, and an unreadable label
            // becomes 0.
            if (label && std::isfinite(*label))
                l = static_cast<std::int64_t>(std::clamp(std::trunc(*label), -9.0e18, 9.0e18));
            object.clicks.push_back({*x, *y, l});
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

std::vector<std::string> format_smart_select_object_labels(std::span<const SmartSelectObject> objects)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& clicks = objects[i].clicks;
        std::string row = "Object " + std::to_string(i + 1);
        if (!clicks.empty()) {
            // Label 1 counts as plus and any other label as minus: labels 1, 1 and 0 give "+2 −1".
            const auto keep = std::count_if(clicks.begin(), clicks.end(), [](const auto& c) { return c.label == 1; });
            row += " · +" + std::to_string(keep) + " −" + std::to_string(clicks.size() - std::size_t(keep));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The union holds 0 or 255 per pixel and the selection 0 or 1. Objects without clicks or without a
// mask add nothing. Where objects overlap, the pixel still counts as selected if the selected one
// covers it.
CombinedMasks combine_object_masks(const std::vector<SmartSelectObject>& objects, std::optional<std::size_t> selected,
                                   std::uint32_t width, std::uint32_t height, double fill)
{
    const std::size_t cells = std::size_t(width) * height;
    CombinedMasks out{std::vector<std::uint8_t>(cells, 0), std::vector<std::uint8_t>(cells, 0), 0};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& o = objects[i];
        if (o.clicks.empty() || !o.mask)
            continue;
        const auto up = upscale_mask(*o.mask, kMaskSide, width, height);
        for (std::size_t p = 0; p < cells; ++p)
            if (up[p] >= 128) {
                out.union_mask[p] = 255;
                // An empty optional equals no index, so without a selected object this mask stays
                // zero.
                if (selected == i)
                    out.selection[p] = 1;
            }
    }
    const auto count = std::count_if(out.union_mask.begin(), out.union_mask.end(), [](auto v) { return v >= 128; });
    // The fill value is a percentage of the covered pixels: 0.5 with 40000 pixels allows holes of
    // up to 200. The count is taken before filling, so filled holes do not raise their own limit.
    const double raw = std::floor(fill * double(count) / 100.0);
    std::uint64_t limit = 0;
    // The limit is capped before the cast, which is undefined for a double that does not fit. NaN
    // fails both comparisons and leaves 0, which turns filling off.
    if (raw >= 18446744073709551615.0)
        limit = std::numeric_limits<std::uint64_t>::max();
    else if (raw > 0)
        limit = static_cast<std::uint64_t>(raw);
    if (limit > 0)
        out.holes = fill_small_holes(out.union_mask, width, height, limit);
    return out;
}

// The tint is computed on a copy whose longer side is at most 1024 and is stretched over the full
// photo area by the SVG; a 4000 by 3000 photo uses 1024 by 768. The click circles are drawn in
// photo pixels. With no tinted pixel and no click, both body and document stay empty.
tracer::Result<SmartSelectOverlay> draw_overlay(const std::vector<SmartSelectObject>& objects, std::size_t selected,
                                                std::uint32_t width, std::uint32_t height, double fill)
{
    SmartSelectOverlay overlay;
    const double larger = double(std::max(width, height));
    const double s = larger > 0 ? std::min(1024.0 / larger, 1.0) : 1.0;
    auto side = [&](std::uint32_t v) {
        // The lower bound of 1 matters for extreme shapes: on a 10000 by 2 photo the height would
        // round to 0.
        return static_cast<std::uint32_t>(std::clamp(std::round(s * v), 1.0, 4294967295.0));
    };
    const std::uint32_t w = side(width);
    const std::uint32_t h = side(height);
    const auto masks = combine_object_masks(objects, selected, w, h, fill);
    tracer::RgbaRaster tint{w, h, tracer::FreshBytes(std::size_t(w) * h * 4, 0)};
    bool tinted = false;
    for (std::size_t p = 0; p < masks.union_mask.size(); ++p) {
        if (masks.union_mask[p] < 128)
            continue;
        tinted = true;
        const std::array<std::uint8_t, 4> colour = masks.selection[p] == 1 ? std::array<std::uint8_t, 4>{128, 145, 255, 125}
                                                                           : std::array<std::uint8_t, 4>{40, 200, 170, 110};
        std::copy(colour.begin(), colour.end(), tint.data.begin() + static_cast<std::ptrdiff_t>(p * 4));
    }
    const std::string W = std::to_string(width);
    const std::string H = std::to_string(height);
    if (tinted) {
        auto uri = embed_raster_png(tint);
        if (!uri)
            return std::unexpected(uri.error());
        overlay.body += "<image x=\"0\" y=\"0\" width=\"" + W + "\" height=\"" + H +
                        "\" preserveAspectRatio=\"none\" href=\"" + *uri + "\"/>";
    }
    // The circles grow with the photo, about 36.4 for a longer side of 4000, but do not go below a
    // radius of 3.
    const double r = std::max(larger / 110.0, 3.0);
    for (std::size_t i = 0; i < objects.size(); ++i)
        for (const auto& c : objects[i].clicks)
            overlay.body += "<circle cx=\"" + fixed(c.x, 1) + "\" cy=\"" + fixed(c.y, 1) + "\" r=\"" + fixed(r, 1) +
                            "\" fill=\"" + (c.label == 1 ? "#2fd27a" : "#ff4d6a") +
                            "\" stroke=\"#ffffff\" stroke-width=\"" + fixed(r * 0.35, 1) + "\" opacity=\"" +
                            (i == selected ? "1" : "0.45") + "\"/>";
    if (!overlay.body.empty())
        overlay.document = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + W + " " + H + "\" width=\"" + W +
                           "\" height=\"" + H + "\">" + overlay.body + "</svg>";
    return overlay;
}

// Builds the final cut-out at photo size. The order matters: the area is counted and the cut
// outline traced from the hard-edged mask, and feathering softens the same mask afterwards for the
// alpha channel. The photo itself is not changed.
std::expected<AppliedSubject, std::string> mask_build_task(const std::vector<SmartSelectObject>& objects,
                                                           const tracer::RgbaRaster& photo, double fill,
                                                           double cleanup, std::uint32_t feather)
{
    const std::uint32_t width = photo.width;
    const std::uint32_t height = photo.height;
    auto masks = combine_object_masks(objects, std::nullopt, width, height, fill);
    auto& mask = masks.union_mask;
    const auto inside = std::count_if(mask.begin(), mask.end(), [](auto v) { return v >= 128; });
    AppliedSubject subject;
    subject.cut = tracer::mask_to_cut_shape(width, height, mask, cleanup, 0.0005);
    if (subject.cut.outers.empty() && subject.cut.holes.empty())
        return std::unexpected(std::string("the mask is empty after cleanup"));
    feather_mask(mask, width, height, feather);
    tracer::RgbaRaster copy = photo;
    // Scales the existing alpha instead of replacing it, so transparent parts stay transparent:
    // alpha 200 under a mask value of 128 gives 100.
    for (std::size_t p = 0; p < copy.pixel_count(); ++p)
        copy.data[p * 4 + 3] = static_cast<std::uint8_t>(unsigned(copy.data[p * 4 + 3]) * mask[p] / 255u);
    const std::uint32_t larger = std::max(width, height);
    // Only the embedded image is reduced; the cut outline was traced at photo size. A 4096 by 1024
    // photo becomes 2048 by 512.
    if (larger > 2048) {
        const double f = 2048.0 / double(larger);
        const auto tw = static_cast<std::uint32_t>(std::max(1.0, std::round(double(width) * f)));
        const auto th = static_cast<std::uint32_t>(std::max(1.0, std::round(double(height) * f)));
        const std::vector<std::uint8_t> smaller = resize_rgba(copy.data, width, height, tw, th);
        copy = {tw, th, tracer::FreshBytes(smaller.begin(), smaller.end())};
    }
    auto uri = embed_raster_png(copy);
    if (!uri)
        return std::unexpected(uri.error().message);
    auto cutout = std::make_shared<CutOut>();
    // These factors lead from the reduced image back to photo pixels: 4096 over 2048 gives 2. Each
    // side is rounded by itself, so the two can differ slightly.
    cutout->scale_x = double(width) / double(copy.width);
    cutout->scale_y = double(height) / double(copy.height);
    cutout->image = std::move(copy);
    cutout->data_uri = std::move(*uri);
    subject.objects = objects;
    subject.cutout = std::move(cutout);
    subject.cleanup = cleanup;
    subject.fill = fill;
    subject.holes = masks.holes;
    // The share of the photo covered by the mask after hole filling, but before cleanup and
    // feathering.
    subject.area = double(inside) / (double(width) * double(height));
    subject.feather = feather;
    return subject;
}

std::string applied_summary(const AppliedSubject& s)
{
    // The area is a fraction, so 0.374 is printed as "37%", while fill is already a percentage and
    // is printed unscaled.
    return "Smart Select mask: " + std::to_string(s.objects.size()) + " object(s), " + fixed(s.area * 100.0, 0) +
           "% of the image; " + std::to_string(s.holes) + " small hole(s) filled (≤ " + fixed(s.fill, 1) +
           "% of the subject); feather " + std::to_string(s.feather) + " px, cleanup " + plain(s.cleanup) +
           " px. Prints the original pixels with Use original pixels, otherwise the traced shapes inside the mask.";
}

} // namespace aipkg
