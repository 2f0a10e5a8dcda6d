# Flattening and the polygon layer over the integer clipping engine.
if(NOT TARGET PkgConfig::POLYCLIPPING)
  pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET GLOBAL polyclipping)
endif()
kl_tracer_area(geometry DEPS tracer_scene LIBS PkgConfig::POLYCLIPPING)
