// A test page made to look as a scan comes in: drawn on white, then grain,
// a blur and a JPEG of low quality.
#pragma once

#include <string>

#include "peer_kit.h"

namespace fixture {

struct ScanLook {
    unsigned seed;       // of the grain
    const char* grain;   // Gaussian noise, as ImageMagick's -attenuate
    const char* blur;    // as ImageMagick's -blur
    const char* quality; // of the JPEG
};

// Draws `art` on a white page of `size` px square into page.png in `scratch`
// and its scan into scan.png. Returns whether every step ran.
inline bool scan_page(const peer::Scratch& scratch, const std::string& art, int size, const ScanLook& look)
{
    const std::string px = std::to_string(size);
    scratch.write("page.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + px + R"(" height=")" + px +
                                  R"(" viewBox="0 0 )" + px + " " + px + R"("><rect width=")" + px + R"(" height=")" +
                                  px + R"(" fill="#fff"/>)" + art + "</svg>");
    return peer::run_quiet({"rsvg-convert", "-w", px, "-h", px, "-b", "white", "-o", scratch.path("page.png"),
                            scratch.path("page.svg")}) == 0 &&
           peer::run_quiet({"convert", scratch.path("page.png"), "-background", "white", "-flatten", "-seed",
                            std::to_string(look.seed), "-attenuate", look.grain, "+noise", "Gaussian", "-blur",
                            look.blur, "-quality", look.quality, scratch.path("scan.jpg")}) == 0 &&
           peer::run_quiet({"convert", scratch.path("scan.jpg"), scratch.path("scan.png")}) == 0;
}

} // namespace fixture
