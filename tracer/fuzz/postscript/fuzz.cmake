# A sanitizer-built driver that runs generated and mutated programs through the
# scanner and the executor. CI builds it; it runs by hand:
#   fuzz_postscript [seconds] [seed]
# The library's sources are compiled into it so that they carry the sanitizers too.
file(GLOB kl_ps_fuzz_lib CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../src/postscript/*.cpp)
add_executable(fuzz_postscript ${CMAKE_CURRENT_LIST_DIR}/fuzz_postscript.cpp ${kl_ps_fuzz_lib})
target_include_directories(fuzz_postscript PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../include
                                                   ${CMAKE_CURRENT_LIST_DIR}/../../src)
target_link_libraries(fuzz_postscript PRIVATE tracer_base PkgConfig::KL_QPDF PkgConfig::KL_PS_FONTS ZLIB::ZLIB)
target_compile_options(fuzz_postscript PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                               -fno-omit-frame-pointer -O1 -g -ffp-contract=off)
target_link_options(fuzz_postscript PRIVATE -fsanitize=address,undefined)
