# The SVG writer: number formatting of the writers, colours as the picking code
# names them, PNG encoding (libpng) and Base64 (libsodium) for embedded images.
find_package(PNG REQUIRED)
if(NOT TARGET PkgConfig::KL_SODIUM)
  pkg_check_modules(KL_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
endif()
kl_tracer_area(svg DEPS tracer_scene tracer_export tracer_scenebuild LIBS PNG::PNG PkgConfig::KL_SODIUM)
