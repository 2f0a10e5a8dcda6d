# A sanitizer-built driver that runs generated and mutated PDF files through the
# loader and the content interpreter. CI builds it; it runs by hand:
#   fuzz_import [seconds] [seed] [file.pdf ...]
# The library's sources are compiled into it so that they carry the sanitizers too.
file(GLOB kl_import_fuzz_lib CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../src/import/*.cpp)
add_executable(fuzz_import ${CMAKE_CURRENT_LIST_DIR}/fuzz_import.cpp ${kl_import_fuzz_lib})
target_include_directories(fuzz_import PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../include
                                               ${CMAKE_CURRENT_LIST_DIR}/../../src)
target_link_libraries(fuzz_import PRIVATE tracer_base tracer_scene tracer_geometry tracer_fit tracer_export tracer_scenebuild tracer_trace tracer_postscript PkgConfig::KL_QPDF
                                          PkgConfig::KL_IMPORT_FONTS PkgConfig::KL_IMPORT_SVG)
target_compile_definitions(fuzz_import PRIVATE POINTERHOLDER_TRANSITION=4)
target_compile_options(fuzz_import PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                           -fno-omit-frame-pointer -O1 -g -ffp-contract=off)
target_link_options(fuzz_import PRIVATE -fsanitize=address,undefined)
