# Artwork import: PDF pages read through qpdf and interpreted into artwork
# objects; the polygon layer for outlines and hit areas, the scene writers for
# artwork written back out as a scene.
if(NOT TARGET PkgConfig::KL_QPDF)
  pkg_check_modules(KL_QPDF REQUIRED IMPORTED_TARGET libqpdf)
endif()
kl_tracer_area(import DEPS tracer_scene tracer_geometry tracer_fit tracer_export LIBS PkgConfig::KL_QPDF)
# qpdf's headers ask which of its smart-pointer transitions the code is written for.
target_compile_definitions(tracer_import PUBLIC POINTERHOLDER_TRANSITION=4)
if(KESTRALINE_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/../../fuzz/import/fuzz.cmake)
endif()
