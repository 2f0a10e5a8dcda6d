# Cut lines. The raw offset contours are united under the positive winding rule,
# which the polygon layer does not offer yet, so this area also reaches the
# clipping engine for that one union.
if(NOT TARGET PkgConfig::POLYCLIPPING)
  pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET GLOBAL polyclipping)
endif()
kl_tracer_area(cut DEPS tracer_scene tracer_geometry tracer_fit LIBS PkgConfig::POLYCLIPPING)
