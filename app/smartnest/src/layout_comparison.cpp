/*
 * Fills the main window's comparison of the smart layout with the chosen other one: lengths,
 * pictures, media usage, placement rows and savings. A refresh shows cached pictures, or draws the
 * missing ones itself or through the preview runner. A runner's result comes back over the channel
 * in `preview_job`; the pump stores it in the cache if the generation still matches, then
 * refreshes again to show it. The savings can also be recomputed alone, from the layouts held and
 * the window's price and quantity.
 */
#include "smartnest/layout_comparison.h"

#include "document/preview_render.h"
#include "document/texts.h"
#include "smartnest/layout_preview.h"
#include "smartnest/optimiser_status.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kl {

namespace {

// One foot is 304.8 mm, and 304.8 squared is 92903.04.
constexpr double kSquareMillimetresPerSquareFoot = 92903.04;
// Both limits are inclusive; a price or quantity above its limit gets a message instead of an
// estimate.
constexpr double kLargestPrice = 1000000000;
constexpr double kLargestQuantity = 1000000;

// The sign goes before the currency: -2.5 with "$" gives "-$2.50", not "$-2.50".
std::string money(std::string_view currency, double value)
{
    if (value < 0)
        return "-" + std::string(currency) + fixed_text(-value, 2);
    return std::string(currency) + fixed_text(value, 2);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string plural(std::size_t count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

Image to_image(const Pixmap& pixmap) { return Image::from(unpremultiply(pixmap)); }

// Negative values and values that are not numbers (a comparison of length 0) as 0.
double at_least_zero(double value) { return value > 0 ? value : 0; }

// Draws the missing previews on the preview runner; the result pump takes them.
// The worker gets copies: the queue and layouts may change while it draws.
void start_preview_drawing(SmartNestState& state, const tracer::NestLayout* comparison, const tracer::NestLayout* smart,
                           double scale_length, bool footprints, std::uint64_t generation)
{
    // The receiver is stored before the task is handed over; its presence marks a drawing as
    // running and keeps a refresh from starting a second.
    auto channel = tracer::make_channel<DrawnLayoutPreviews>();
    state.preview_job.emplace(std::move(channel.receiver));
    // A null pointer means that picture is still cached, so its copy stays empty and the worker
    // skips it.
    std::optional<tracer::NestLayout> comparison_copy, smart_copy;
    if (comparison)
        comparison_copy = *comparison;
    if (smart)
        smart_copy = *smart;
    state.preview_runner([designs = state.designs, comparison_copy = std::move(comparison_copy),
                          smart_copy = std::move(smart_copy), scale_length, footprints, generation,
                          sender = std::move(channel.sender)] {
        // Anything that escapes ends the task without a message: the pump reads a lost drawing.
        try {
            DrawnLayoutPreviews out;
            // The generation read at the start travels with the pictures, so the pump can tell
            // whether the cache was cleared meanwhile.
            out.generation = generation;
            if (comparison_copy) {
                auto drawn = render_layout_preview(designs, *comparison_copy, scale_length, footprints, false);
                if (!drawn)
                    out.error = drawn.error().message;
                else
                    out.comparison = ComparisonPreview{to_image(*drawn), footprints};
            }
            // One error ends the job. The pump looks at the error first, so a comparison picture
            // drawn before a failed smart one is not stored.
            if (smart_copy && !out.error) {
                auto drawn = render_layout_preview(designs, *smart_copy, scale_length, false, true);
                if (!drawn)
                    out.error = drawn.error().message;
                else
                    out.smart = to_image(*drawn);
            }
            sender.send(std::move(out));
        } catch (...) {
        }
    });
}

} // namespace

// Any value but 1 and 2, negative ones included, names the conventional layout.
std::string_view comparison_name(int choice)
{
    switch (choice) {
    case 1:
        return "Optimised Rectangular";
    case 2:
        return "Varov Azar";
    default:
        return "Conventional Nesting";
    }
}

std::string layout_length_text(double pixels, bool inches)
{
    const double millimetres = pixels / kPixelsPerMillimetre;
    if (inches)
        return fixed_text(millimetres / 25.4, 2) + " in";
    return fixed_text(millimetres, 2) + " mm";
}

// `first` is the number of the first row, so a slice of a longer list keeps its numbering: with
// `first` 11 the third placement may read "13 · badge · 90.0°".
std::vector<std::string> build_placement_rows(std::span<const tracer::NestInstance> placements, std::uint64_t first,
                                              const std::vector<tracer::NestDesign>& designs)
{
    std::vector<std::string> rows;
    rows.reserve(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const tracer::NestInstance& placed = placements[i];
        if (placed.design >= designs.size())
            std::abort(); // layouts are validated against the queue before they are held
        rows.push_back(std::to_string(first + i) + " \u00b7 " + designs[placed.design].name + " \u00b7 "
                       + fixed_text(placed.rotation, 1) + "\u00b0");
    }
    return rows;
}

// Accepts the text only if all of it, once trimmed, is one number with a decimal point: "+5" gives
// 5, while "", "+-5", "12,5" and "12 kg" give nothing. A minus, "inf" and "nan" do parse, so the
// caller has to check the range.
std::optional<double> parse_cost_input(const QString& text)
{
    const std::string trimmed = text.trimmed().toStdString();
    std::string_view digits = trimmed;
    // from_chars takes a minus but no plus; a plus directly before the number is the
    // usual syntax too.
    if (digits.starts_with('+') && !digits.substr(1).starts_with('-') && !digits.substr(1).starts_with('+'))
        digits.remove_prefix(1);
    double value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Stopping before the end means trailing text, and a number too large for a double comes back
    // as an error; both are refused.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Leaves the texts untouched until both layouts exist. The length saving is written first because
// it needs no price, so it stays on show when the cost inputs are refused.
void update_savings_estimate(MainWindow& window, const SmartNestState& state)
{
    const auto& comparison = chosen_comparison(state, window.get_nest_layout_choice());
    if (!comparison || !state.smart_layout)
        return;
    const double comparison_px = comparison->length, smart_px = state.smart_layout->length;

    // A smart layout longer than the comparison counts as no saving. With 4000 mm against 3000 mm
    // the texts read "1.000 m" and "25.0% less media".
    const double saved_m = at_least_zero((comparison_px - smart_px) / kPixelsPerMillimetre / 1000);
    const double saved_share = at_least_zero((1 - smart_px / comparison_px) * 100);
    window.set_nest_savings_text_1(q(fixed_text(saved_m, 3) + " m"));
    window.set_nest_savings_text_2(q(fixed_text(saved_share, 1) + "% less media"));

    const auto price = parse_cost_input(window.get_nest_media_price_text());
    const auto quantity = parse_cost_input(window.get_nest_monthly_quantity_text());
    std::optional<std::string_view> message;
    // Text that is no number gets one message, a number outside the range the other. The finite
    // checks catch a typed "inf" or "nan".
    const double c_mm = comparison_px / kPixelsPerMillimetre, s_mm = smart_px / kPixelsPerMillimetre;
    if (!price || !quantity)
        message = kInvalidCostText;
    else if (!(std::isfinite(c_mm) && std::isfinite(s_mm) && std::isfinite(*price) && std::isfinite(*quantity)
               && c_mm >= 0 && s_mm >= 0 && *price >= 0 && *quantity >= 0 && *price <= kLargestPrice
               && *quantity <= kLargestQuantity))
        message = kNegativeCostText;
    // Takes back the money texts of an earlier valid input, so no old amount stands beside the
    // message.
    if (message) {
        window.set_nest_savings_text_7(q(std::string(*message)));
        window.set_nest_savings_text_3(QStringLiteral("\u2014"));
        window.set_nest_savings_text_4(QStringLiteral("\u2014"));
        window.set_nest_savings_text_5(QStringLiteral("\u2014"));
        window.set_nest_savings_text_6(QString());
        return;
    }

    window.set_nest_savings_text_7(QString());
    // Metres from here on, so the price counts per metre. With lengths 4 and 3, price 5 and
    // quantity 10, the costs are 20 and 15, the saving 5 each time, 50 a month and 600 a year.
    const double c = c_mm / 1000, s = s_mm / 1000, d = c - s, p = *price, n = *quantity;
    const std::string currency = window.get_nest_currency().trimmed().toStdString();
    // The test for a positive length avoids dividing by zero; the next one turns a negative share
    // into 0.
    double share = c > 0 ? 100 * d / c : 0;
    if (!(share > 0))
        share = 0;
    window.set_nest_savings_text_1(q(fixed_text(std::max(d, 0.0), 3) + " m"));
    window.set_nest_savings_text_2(q(fixed_text(share, 1) + "% less media"));
    window.set_nest_savings_text_3(q(money(currency, c * p)));
    window.set_nest_savings_text_4(q(money(currency, s * p)));
    window.set_nest_savings_text_5(q(money(currency, std::max(p * d, 0.0))));
    const double monthly = std::max(n * p * d, 0.0), yearly = std::max(n * p * d * 12, 0.0);
    window.set_nest_savings_text_6(q(money(currency, monthly) + " / month \u00b7 " + money(currency, yearly) + " / year"));
}

// Without both layouts it fails before touching the window. A picture that fails to draw in the
// refresh itself ends it midway: the name and the three lengths are already set, the usage, rows
// and savings are not.
tracer::Result<void> refresh_layout_comparison(MainWindow& window, SmartNestState& state)
{
    if (!state.smart_layout)
        return tracer::fail("No Smart layout");
    const int choice = window.get_nest_layout_choice();
    const auto& comparison = chosen_comparison(state, choice);
    if (!comparison)
        return tracer::fail("No comparison layout");
    const tracer::NestLayout& smart = *state.smart_layout;
    const bool inches = window.get_nest_units() == 1;

    window.set_nest_layout_name(q(std::string(comparison_name(choice))));
    // `free_angles` counts only together with `allow_rotation`: both give 15, `allow_rotation`
    // alone gives 90, and without it the value is 0.
    window.set_nest_layout_rotation(smart.media.allow_rotation ? (smart.media.free_angles ? 15 : 90) : 0);

    // Either of the other two layouts may still be missing here; the smart one was checked above.
    auto length_or_pending = [&](const std::optional<tracer::NestLayout>& layout) {
        return layout ? layout_length_text(layout->length, inches) : std::string("pending");
    };
    window.set_nest_comparison_text_3(q("Conventional: " + length_or_pending(state.comparison_conventional)
                                        + " \u00b7 Optimised rectangular: "
                                        + length_or_pending(state.comparison_rectangular)
                                        + " \u00b7 Smart: " + layout_length_text(smart.length, inches)));

    {
        auto cache = state.preview_cache.borrow_mut();
        // Both pictures share one scale, so their lengths compare by eye.
        const double scale_length = std::max(comparison->length, smart.length);
        // Footprints are drawn on the comparison picture only, and not when choice 2 is selected.
        // The cache entry is matched by this flag alone, so a picture of another layout appears
        // only after the cache has been cleared.
        const bool footprints = window.get_nest_show_footprints() && choice != 2;
        const bool comparison_missing =
            !cache->comparison_preview_cache || cache->comparison_preview_cache->footprints != footprints;
        const bool smart_missing = !cache->smart_preview_cache;
        // With a runner, this branch sets no picture. Once the worker's pictures are cached, the
        // pump's refresh finds nothing missing and takes the other branch, which shows them.
        if ((comparison_missing || smart_missing) && state.preview_runner) {
            // The pictures shown stay until the worker's land; a drawing already
            // running refreshes again when it lands, for the layouts of then.
            if (!state.preview_job)
                start_preview_drawing(state, comparison_missing ? &*comparison : nullptr,
                                      smart_missing ? &smart : nullptr, scale_length, footprints, cache->generation);
        } else {
            // A failed drawing returns from here with its entry still empty, so the next refresh
            // tries again.
            if (comparison_missing) {
                const Pixmap drawn =
                    TRY(render_layout_preview(state.designs, *comparison, scale_length, footprints, false));
                cache->comparison_preview_cache = ComparisonPreview{to_image(drawn), footprints};
            }
            if (smart_missing) {
                const Pixmap drawn = TRY(render_layout_preview(state.designs, smart, scale_length, false, true));
                cache->smart_preview_cache = to_image(drawn);
            }
            // Both entries are filled by now, from the cache or just above, so neither access can
            // meet an empty one.
            window.set_nest_comparison_image(cache->comparison_preview_cache->image);
            window.set_nest_layout_image(*cache->smart_preview_cache);
        }
    }

    window.set_nest_comparison_text_1(q(layout_length_text(comparison->length, inches)));
    window.set_nest_comparison_text_2(q(layout_length_text(smart.length, inches)));

    const tracer::NestMedia& media = smart.media;
    // Dividing by the squared pixels per millimetre gives square millimetres. The full media width
    // counts, margins included: 600 mm by 2000 mm is 1200000 mm², shown as "1.2000 m²" or "12.92
    // ft²".
    const double area_mm2 = media.width * smart.length / (kPixelsPerMillimetre * kPixelsPerMillimetre);
    const std::string area = inches ? fixed_text(area_mm2 / kSquareMillimetresPerSquareFoot, 2) + " ft\u00b2"
                                    : fixed_text(area_mm2 / 1000000, 4) + " m\u00b2";
    window.set_nest_usage_text(q(layout_length_text(media.width, inches) + " nominal \u00b7 "
                                 + layout_length_text(media.width - media.left_margin - media.right_margin, inches)
                                 + " usable \u00b7 " + plural(state.designs.size(), "design", "designs") + " \u00b7 "
                                 + plural(smart.instances.size(), "copy", "copies") + " \u00b7 " + area + " used"));

    QStringList rows;
    for (const std::string& row : build_placement_rows(smart.instances, 1, state.designs))
        rows.append(q(row));
    window.set_nest_layout_rows(Rows::of_strings(rows));

    update_savings_estimate(window, state);

    window.set_nest_layout_stale(layout_staleness_notice(window, state, smart).has_value());
    // Reached only when nothing above failed, so a failed refresh does not set this flag.
    window.set_nest_has_comparison(true);
    return {};
}

// Meant to be called repeatedly, since it does not wait. False means no drawing is running or it
// has not finished; true means one ended, be it with pictures, an error or no message at all.
bool pump_layout_previews(MainWindow& window, SmartNestState& state)
{
    if (!state.preview_job)
        return false;
    auto received = state.preview_job->try_recv();
    // A closed channel without a value means the worker ended without sending, which is reported
    // below as a lost drawing.
    if (!received.has_value() && !received.closed())
        return false;
    // Cleared before the refresh below, which starts a new drawing only while no job is present.
    state.preview_job.reset();
    if (!received.has_value()) {
        window.set_nest_message(q(std::string(kPreviewLostText)));
        return true;
    }
    DrawnLayoutPreviews& drawn = *received.value;
    {
        // This borrow must end before the refresh, which borrows the cache again; hence the inner
        // block.
        auto cache = state.preview_cache.borrow_mut();
        // A result from before a clear is dropped, its error included, and the refresh below
        // starts over with the current layouts.
        if (drawn.generation == cache->generation) {
            // Returns without refreshing, because the missing picture would at once start the same
            // drawing again.
            if (drawn.error) {
                window.set_nest_message(q(*drawn.error));
                return true;
            }
            // Only delivered pictures replace cached ones. If the footprints setting changed
            // during the drawing, the refresh sees the differing flag and draws the comparison
            // anew.
            if (drawn.comparison)
                cache->comparison_preview_cache = std::move(drawn.comparison);
            if (drawn.smart)
                cache->smart_preview_cache = std::move(drawn.smart);
        }
    }
    // Shows what landed, or draws again for the layouts that replaced those drawn.
    if (state.smart_layout && chosen_comparison(state, window.get_nest_layout_choice())) {
        if (auto refreshed = refresh_layout_comparison(window, state); !refreshed)
            window.set_nest_message(q(refreshed.error().message));
    }
    return true;
}

} // namespace kl
