// One scene's drawing laid over another's, on the page of the one on top. The
// Wizard's picture of an output that adds nothing to the design's shapes is the
// design's own drawing with the Wizard's lines over it: a design of hundreds of
// thousands of shapes is then made ready for drawing once, not twice.
#pragma once

#include "document/scene_drawing.h"

#include <memory>

namespace kl {

class StackedDrawing final : public PreviewDrawing {
public:
    // `over` drawn on top of `under`, whose picture lies on `over`'s page where
    // their scenes' pixels meet.
    StackedDrawing(std::shared_ptr<const SceneDrawing> under, std::shared_ptr<const SceneDrawing> over);

    double width() const override { return over_->width(); }
    double height() const override { return over_->height(); }
    void render(cairo_t* cr, double sx, double sy, double tx, double ty) const override;
    bool draws_parts() const override { return true; }
    bool draws_runs_whole() const override { return under_->composes_runs() || over_->composes_runs(); }
    std::optional<std::uint64_t> part_key(double scale, double x0, double y0, double x1, double y1) const override;
    bool draws_in_bands(double scale, double x0, double y0, double x1, double y1) const override;
    bool slow_to_draw() const override { return under_->slow_to_draw() || over_->slow_to_draw(); }
    std::optional<std::pair<double, double>> page_origin() const override { return over_->page_origin(); }

    const std::shared_ptr<const SceneDrawing>& under() const { return under_; }

private:
    std::shared_ptr<const SceneDrawing> under_, over_;
    // Where `over`'s page corner lies from `under`'s, in page units.
    double dx_ = 0, dy_ = 0;
};

} // namespace kl
