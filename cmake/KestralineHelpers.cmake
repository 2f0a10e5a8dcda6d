# Small helpers so that each folder adds tests, benchmarks and fuzz drivers the same way.

# kl_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [TEST_PREFIX <text>])
# One test executable; its cases are discovered when CTest runs (named
# <TEST_PREFIX><Suite>.<Case> when a prefix is given).
function(kl_add_gtest)
  cmake_parse_arguments(T "" "NAME;TEST_PREFIX" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT KESTRALINE_TESTS OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${T_TEST_PREFIX}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

# kl_add_gtest_dirs(PREFIX <prefix> DIR <tests-root> LIBS <libs...> [PREFIX_CASES])
# Every sub-folder of DIR with .cpp files becomes one test executable <prefix>_<folder>;
# with PREFIX_CASES its cases are named "<prefix>_<folder>.<Suite>.<Case>".
# A folder whose name ends in "_peer" gets the CTest label "peer"; "support" holds shared test helpers.
function(kl_add_gtest_dirs)
  cmake_parse_arguments(T "PREFIX_CASES" "PREFIX;DIR" "LIBS" ${ARGN})
  file(GLOB children RELATIVE ${T_DIR} CONFIGURE_DEPENDS ${T_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${T_DIR}/${child} AND NOT child STREQUAL "support")
      file(GLOB srcs CONFIGURE_DEPENDS ${T_DIR}/${child}/*.cpp)
      set(labels "")
      if(child MATCHES "_peer$")
        set(labels peer)
      endif()
      set(case_prefix "")
      if(T_PREFIX_CASES)
        set(case_prefix "${T_PREFIX}_${child}.")
      endif()
      kl_add_gtest(NAME ${T_PREFIX}_${child} SOURCES ${srcs} LIBS ${T_LIBS} LABELS ${labels} TEST_PREFIX "${case_prefix}")
    endif()
  endforeach()
endfunction()

# kl_add_benchmarks(DIR <bench-root> LIBS <libs...>)
# Each .cpp file in DIR is one Google Benchmark executable, built but never run by CI.
function(kl_add_benchmarks)
  cmake_parse_arguments(B "" "DIR" "LIBS" ${ARGN})
  if(NOT KESTRALINE_BENCH)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${B_DIR}/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  endforeach()
endfunction()
