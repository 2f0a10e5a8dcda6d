// PDF colour spaces as the importer reads them: the device spaces, ICC-based
// spaces by their component count, calibrated and Lab spaces, Indexed, Pattern,
// and Separation and DeviceN through their tint transforms. A colour is turned
// into the artwork's RGB, CMYK or named spot colour.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf_function.h"
#include "tracer/import/artwork.h"

namespace tracer::import {

struct ColourSpace {
    enum class Family { Gray, Rgb, Cmyk, Lab, Indexed, Separation, DeviceN, Pattern };
    Family family = Family::Gray;
    int components = 1;
    std::shared_ptr<const ColourSpace> base; // alternate, Indexed base, Pattern's underlying space
    PdfFunction tint;                        // Separation, DeviceN
    std::vector<std::string> colorants;      // Separation (one), DeviceN
    std::string lookup;                      // Indexed: hival + 1 entries of the base
    int hival = 0;
    std::array<double, 3> white{0.9505, 1.0, 1.089}; // Lab white point
    std::array<double, 4> lab_range{-100, 100, -100, 100};

    // The initial colour: black, tint 1 for spot colours, index 0.
    [[nodiscard]] std::vector<double> initial_colour() const;
};

using ColourSpacePtr = std::shared_ptr<const ColourSpace>;

ColourSpacePtr device_gray();
ColourSpacePtr device_rgb();
ColourSpacePtr device_cmyk();

// The space that `object` names or describes; `resources` is the ColorSpace
// dictionary of the current resources (names not found there fail).
Result<ColourSpacePtr> read_colour_space(QPDFObjectHandle object, QPDFObjectHandle colour_space_resources);

// The colour as the artwork keeps it. "None" colorants paint nothing (none
// comes back); `spots` collects the names of spot colorants in use.
struct ResolvedColour {
    std::optional<ArtworkColour> colour;
    bool paints_nothing = false;
};
ResolvedColour resolve_colour(const ColourSpace& space, const std::vector<double>& components,
                              std::vector<std::string>& spots);

// The process colour of a colour as RGB or CMYK (spot colours by their alternate).
ArtworkColour process_colour(const ColourSpace& space, const std::vector<double>& components);

} // namespace tracer::import
