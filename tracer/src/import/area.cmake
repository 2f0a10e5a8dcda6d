# Artwork import: PDF pages read through qpdf and interpreted into artwork
# objects; the polygon layer for outlines and hit areas, the scene writers for
# artwork written back out as a scene; the mask outline for what pictures
# paint; FreeType and fontconfig for text; the TIFF library for fax-compressed
# scans; jbig2dec for JBIG2 scans; OpenJPEG for JPEG 2000 pictures.
if(NOT TARGET PkgConfig::KL_QPDF)
  pkg_check_modules(KL_QPDF REQUIRED IMPORTED_TARGET libqpdf)
endif()
if(NOT TARGET PkgConfig::KL_IMPORT_FONTS)
  pkg_check_modules(KL_IMPORT_FONTS REQUIRED IMPORTED_TARGET freetype2 fontconfig)
endif()
if(NOT TARGET PkgConfig::KL_IMPORT_TIFF)
  pkg_check_modules(KL_IMPORT_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
endif()
if(NOT TARGET PkgConfig::KL_IMPORT_JPX)
  pkg_check_modules(KL_IMPORT_JPX REQUIRED IMPORTED_TARGET libopenjp2)
endif()
if(NOT TARGET PkgConfig::KL_IMPORT_JBIG2)
  pkg_check_modules(KL_IMPORT_JBIG2 REQUIRED IMPORTED_TARGET jbig2dec)
endif()
# librsvg is opened at run time, on the first drawing read (svg_library.h): its headers only.
if(NOT TARGET PkgConfig::KL_IMPORT_SVG)
  pkg_check_modules(KL_IMPORT_SVG_HEADERS REQUIRED librsvg-2.0)
  pkg_check_modules(KL_IMPORT_SVG REQUIRED IMPORTED_TARGET cairo zlib)
  target_include_directories(PkgConfig::KL_IMPORT_SVG SYSTEM INTERFACE ${KL_IMPORT_SVG_HEADERS_INCLUDE_DIRS})
  target_link_libraries(PkgConfig::KL_IMPORT_SVG INTERFACE ${CMAKE_DL_LIBS})
endif()
kl_tracer_area(import DEPS tracer_scene tracer_geometry tracer_fit tracer_export tracer_scenebuild tracer_trace
               tracer_maskcut tracer_postscript
               LIBS PkgConfig::KL_QPDF PkgConfig::KL_IMPORT_FONTS PkgConfig::KL_IMPORT_SVG PkgConfig::KL_IMPORT_TIFF
                    PkgConfig::KL_IMPORT_JPX PkgConfig::KL_IMPORT_JBIG2)
# qpdf's headers ask which of its smart-pointer transitions the code is written for.
target_compile_definitions(tracer_import PUBLIC POINTERHOLDER_TRANSITION=4)
if(KESTRALINE_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/../../fuzz/import/fuzz.cmake)
endif()
