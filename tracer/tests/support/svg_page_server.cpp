// Renders one SVG drawing when started with the page option, as the window's
// program does; anything else is a usage error.
#include <string_view>

#include "tracer/import/pdf_import.h"

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == tracer::import::kSvgPageOption)
        return tracer::import::serve_svg_page(argv[2]);
    return 2;
}
