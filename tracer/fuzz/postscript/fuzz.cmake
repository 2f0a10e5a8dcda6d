# A sanitizer-built driver that runs generated and mutated programs through the
# scanner and the executor. CI builds it and runs it briefly; by hand:
#   fuzz_postscript [seconds] [seed] [program ...]
file(GLOB kl_ps_fuzz_lib CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../src/postscript/*.cpp)
set(kl_ps_fuzz_includes ${CMAKE_CURRENT_LIST_DIR}/../../include ${CMAKE_CURRENT_LIST_DIR}/../../src)
# Lines in tiling patterns reach the polygon layer, linked as it is built.
set(kl_ps_fuzz_libs tracer_base tracer_geometry PkgConfig::KL_QPDF PkgConfig::KL_PS_FONTS ZLIB::ZLIB)
kl_add_fuzz_objects(NAME kl_fuzz_postscript_code SOURCES ${kl_ps_fuzz_lib}
  INCLUDES ${kl_ps_fuzz_includes} LIBS ${kl_ps_fuzz_libs})
kl_add_fuzz_driver(NAME fuzz_postscript
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_postscript.cpp
  SANITIZED kl_fuzz_postscript_code
  INCLUDES ${kl_ps_fuzz_includes} LIBS ${kl_ps_fuzz_libs})
