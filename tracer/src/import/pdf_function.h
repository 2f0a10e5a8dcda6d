// PDF functions: sampled (type 0), exponential (type 2), stitching (type 3)
// and the PostScript calculator (type 4), as tint transforms of spot colours
// and, later, as shading colour ramps. An array of one-output functions acts
// as one function with an output each.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/error.h"

namespace tracer::import {

class PdfFunction {
public:
    struct Node;
    PdfFunction() = default;
    explicit PdfFunction(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

    // Reads the function; `max_sample_bytes` bounds a sampled table.
    static Result<PdfFunction> parse(QPDFObjectHandle object, std::size_t max_sample_bytes = 16u << 20);
    // The outputs for the inputs, clipped to Domain and Range.
    [[nodiscard]] std::vector<double> evaluate(std::span<const double> inputs) const;
    // For a function of one input: the inputs strictly between lo and hi where
    // its outputs may jump or turn (the bounds of stitched pieces, the grid of a
    // sampled table), in order, at most `limit` of them; none when there are more.
    [[nodiscard]] std::vector<double> breakpoints(double lo, double hi, std::size_t limit) const;
    const Node* node() const { return node_.get(); }

private:
    std::shared_ptr<const Node> node_;
};

// A calculator program on its own, for tests and for the reader above.
struct CalculatorProgram;
Result<std::shared_ptr<const CalculatorProgram>> parse_calculator(std::string_view text);
// Runs it on the inputs; an error stops it with a short reason.
Result<std::vector<double>> run_calculator(const CalculatorProgram& program, std::span<const double> inputs);

} // namespace tracer::import
