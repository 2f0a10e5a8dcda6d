// The Varov Azar layout view: a manual move or turn of one placed copy, kept only
// when the whole layout still validates and the roll gets no longer; the choice
// of the comparison layout; and the redraw request.
#include "handlers/nest_handlers.h"

#include "smartnest/layout_comparison.h"
#include "smartnest/optimiser_status.h"
#include "tracer/nest/outline.h"

#include <cmath>

namespace kl {

namespace {

using nest_detail::nest_handler;

constexpr double kInchStepFactor = 1.27; // a step of 0.05 inch is 1.27 mm
constexpr double kLengthTolerance = 0.000001;

// The centre of the design's outline bounds; the origin without points.
tracer::Point outline_centre(const tracer::Outline& outline)
{
    const tracer::OutlineBox box = tracer::outline_bounds(outline);
    if (box.empty())
        return {0, 0};
    return {(box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2};
}

// Turns the instance by one step about its design's centre, which stays put.
void turn(tracer::NestInstance& instance, const tracer::Point& c, double step)
{
    const double old_angle = instance.rotation;
    const double new_angle = std::fmod(old_angle + step, 360.0);
    const double co = std::cos(old_angle * tracer::kNestRadiansPerDegree);
    const double so = std::sin(old_angle * tracer::kNestRadiansPerDegree);
    const double cn = std::cos(new_angle * tracer::kNestRadiansPerDegree);
    const double sn = std::sin(new_angle * tracer::kNestRadiansPerDegree);
    instance.x += (co - cn) * c.x - (so - sn) * c.y;
    instance.y += (so - sn) * c.x + (co - cn) * c.y;
    instance.rotation = new_angle;
}

void move_instance(const HandlerContext&, MainWindow& window, const NestCell& nest, float dx, float dy, bool rotate)
{
    auto state = nest->borrow_mut();
    if (!state->smart_layout)
        return;
    tracer::NestLayout edited = *state->smart_layout;
    const int selected = window.get_nest_selected_instance();
    if (selected < 0 || std::size_t(selected) >= edited.instances.size())
        return;
    tracer::NestInstance& instance = edited.instances[std::size_t(selected)];

    if (rotate) {
        if (!edited.media.allow_rotation) {
            window.set_nest_message(qtext(kRotationsOffText));
            return;
        }
        // A copy of an unknown design has no outline to turn about; the edit check
        // below refuses it.
        const tracer::Point centre = instance.design < state->designs.size()
                                         ? outline_centre(state->designs[instance.design].footprint)
                                         : tracer::Point{0, 0};
        turn(instance, centre, edited.media.free_angles ? 15.0 : 90.0);
    } else {
        const double unit = kPixelsPerMillimetre * (state->media.inches ? kInchStepFactor : 1.0);
        instance.x += double(dx) * unit;
        instance.y += double(dy) * unit;
    }

    const auto length = tracer::validate_layout_edit(state->designs, edited.instances, edited.media.end_margin);
    if (!length) {
        window.set_nest_message(qtext(length.error().message));
        return;
    }
    if (*length > state->smart_layout->length + kLengthTolerance) {
        window.set_nest_message(qtext(kLongerRollText));
        return;
    }
    edited.length = *length;
    if (auto valid = tracer::validate_layout(state->designs, edited); !valid) {
        window.set_nest_message(qtext("Move rejected: " + valid.error().message));
        return;
    }

    state->manual_adjustment = true;
    state->preview_cache.borrow_mut()->clear();
    state->smart_layout = std::move(edited);
    update_optimiser_status(window, *state);
    if (auto refreshed = refresh_layout_comparison(window, *state); !refreshed) {
        window.set_nest_message(qtext(refreshed.error().message));
        return;
    }
    window.set_nest_selected_instance(selected);
    window.set_nest_message(qtext(kMovedText));
}

void layout_choice(const HandlerContext&, MainWindow& window, const NestCell& nest)
{
    auto state = nest->borrow_mut();
    (void)refresh_layout_comparison(window, *state);
}

void redraw(const HandlerContext&, MainWindow& window, const NestCell& nest)
{
    auto state = nest->borrow_mut();
    state->preview_cache.borrow_mut()->clear();
    (void)refresh_layout_comparison(window, *state);
    update_optimiser_status(window, *state);
}

} // namespace

namespace nest_detail {

void install_layout_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                             const NestHandlerOptions&)
{
    window.on_nest_move_instance(nest_handler(ctx, "nest_move_instance", nest, move_instance));
    window.on_nest_layout_choice(nest_handler(ctx, "nest_layout_choice", nest, layout_choice));
    window.on_nest_redraw(nest_handler(ctx, "nest_redraw", nest, redraw));
}

} // namespace nest_detail

} // namespace kl
