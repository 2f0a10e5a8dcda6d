pkg_check_modules(KL_QPDF REQUIRED IMPORTED_TARGET libqpdf)
find_package(ZLIB REQUIRED)
kl_tracer_area(postscript DEPS tracer_base LIBS PkgConfig::KL_QPDF ZLIB::ZLIB)
# qpdf's headers ask which of its smart-pointer transitions the code is written for.
target_compile_definitions(tracer_postscript PUBLIC POINTERHOLDER_TRANSITION=4)
if(KESTRALINE_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/../../fuzz/postscript/fuzz.cmake)
endif()
