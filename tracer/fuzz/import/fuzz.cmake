# Sanitizer-built drivers of the artwork import. CI builds them and runs them
# briefly; by hand:
#   fuzz_import [seconds] [seed] [file.pdf ...]   generated and mutated PDF files
#   fuzz_svg [seconds] [seed] [file.svg ...]      generated and mutated SVG drawings
# Besides the importer, the engine areas it calls (PostScript, tracing, mask outline, scene,
# geometry, fitting, writers) are compiled in once, so that they carry the
# sanitizers too.
set(kl_import_fuzz_lib "")
foreach(area import postscript trace segment topology fit scene scenebuild geometry export svg maskcut)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../src/${area}/*.cpp)
  list(APPEND kl_import_fuzz_lib ${srcs})
endforeach()
set(kl_import_fuzz_includes ${CMAKE_CURRENT_LIST_DIR}/../../include ${CMAKE_CURRENT_LIST_DIR}/../../src)
set(kl_import_fuzz_libs tracer_base tracer_scene tracer_geometry tracer_fit tracer_export tracer_scenebuild
    tracer_trace tracer_postscript PkgConfig::KL_QPDF PkgConfig::KL_IMPORT_FONTS PkgConfig::KL_IMPORT_SVG
    PkgConfig::KL_IMPORT_TIFF PkgConfig::KL_IMPORT_JPX PkgConfig::KL_IMPORT_JBIG2)
kl_add_fuzz_objects(NAME kl_fuzz_import_code SOURCES ${kl_import_fuzz_lib}
  INCLUDES ${kl_import_fuzz_includes} LIBS ${kl_import_fuzz_libs} DEFINITIONS POINTERHOLDER_TRANSITION=4)
foreach(driver import svg)
  kl_add_fuzz_driver(NAME fuzz_${driver}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../${driver}/fuzz_${driver}.cpp
    SANITIZED kl_fuzz_import_code
    INCLUDES ${kl_import_fuzz_includes} LIBS ${kl_import_fuzz_libs} DEFINITIONS POINTERHOLDER_TRANSITION=4)
endforeach()
