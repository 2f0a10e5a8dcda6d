pkg_check_modules(KL_QPDF REQUIRED IMPORTED_TARGET libqpdf)
# Text is drawn with installed fonts: fontconfig finds them, HarfBuzz reads their outlines.
pkg_check_modules(KL_PS_FONTS REQUIRED IMPORTED_TARGET harfbuzz fontconfig)
find_package(ZLIB REQUIRED)
# Lines drawn in a tiling pattern are filled as the area they cover (the polygon layer).
kl_tracer_area(postscript DEPS tracer_base tracer_geometry LIBS PkgConfig::KL_QPDF PkgConfig::KL_PS_FONTS ZLIB::ZLIB)
if(KESTRALINE_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/../../fuzz/postscript/fuzz.cmake)
endif()
