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

# kl_fuzz_sanitize(<target>): AddressSanitizer and UBSan, stopping at the first report.
function(kl_fuzz_sanitize target)
  target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                           -fno-omit-frame-pointer -O1 -g -ffp-contract=off)
  target_link_options(${target} PRIVATE -fsanitize=address,undefined)
endfunction()

# kl_add_fuzz_objects(NAME <target> SOURCES <library sources...> [INCLUDES <dirs...>]
#                     [LIBS <libs...>] [DEFINITIONS <defs...>])
# Library code compiled once with the sanitizers, for the drivers that exercise it
# (they name it in SANITIZED).
function(kl_add_fuzz_objects)
  cmake_parse_arguments(F "" "NAME" "SOURCES;INCLUDES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT KESTRALINE_FUZZ)
    return()
  endif()
  add_library(${F_NAME} OBJECT ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(F_DEFINITIONS)
    target_compile_definitions(${F_NAME} PRIVATE ${F_DEFINITIONS})
  endif()
  kl_fuzz_sanitize(${F_NAME})
endfunction()

# kl_add_fuzz_driver(NAME <target> SOURCES <files...> [SANITIZED <object libraries...>]
#                    [INCLUDES <dirs...>] [LIBS <libs...>] [DEFINITIONS <defs...>])
# A driver built with the sanitizers. The library code it exercises comes compiled
# with them too (SANITIZED, from kl_add_fuzz_objects); LIBS still give that code's
# own dependencies. It shares tracer/fuzz/support/fuzz_support.h, lands in
# build/fuzz/ and is built by CI; scripts/fuzz runs every driver there.
function(kl_add_fuzz_driver)
  cmake_parse_arguments(F "" "NAME" "SOURCES;SANITIZED;INCLUDES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT KESTRALINE_FUZZ)
    return()
  endif()
  set(objects "")
  foreach(lib IN LISTS F_SANITIZED)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_executable(${F_NAME} ${F_SOURCES} ${objects})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tracer/fuzz/support ${F_INCLUDES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(F_DEFINITIONS)
    target_compile_definitions(${F_NAME} PRIVATE ${F_DEFINITIONS})
  endif()
  kl_fuzz_sanitize(${F_NAME})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()

# A target that renders every scene file (*.json) of scenes_dir to PNGs in out_dir:
#   kl_uishot_target(<target> <scenes_dir> <out_dir> [<tool>])
# The tool is uishot, or a group's own copy of it that links the group's QML module.
function(kl_uishot_target name scenes_dir out_dir)
  set(tool uishot)
  if(ARGC GREATER 3)
    set(tool ${ARGV3})
  endif()
  file(GLOB scenes CONFIGURE_DEPENDS ${scenes_dir}/*.json)
  set(cmds "")
  foreach(s IN LISTS scenes)
    list(APPEND cmds COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
         QT_QUICK_BACKEND=software $<TARGET_FILE:${tool}> --states ${s} --out ${out_dir})
  endforeach()
  add_custom_target(${name} ${cmds} VERBATIM)
  add_dependencies(${name} ${tool})
endfunction()

# kl_add_qml_gtest(NAME <name> SOURCES <sources...> LIBS <libs...>)
# A gtest executable of QML components: with the shared QML harness (ui/common/tests),
# offscreen and drawn in software.
function(kl_add_qml_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(harness ${PROJECT_SOURCE_DIR}/ui/common/tests)
  kl_add_gtest(NAME ${T_NAME}
    SOURCES ${harness}/qml_harness.h ${harness}/qml_harness.cpp ${T_SOURCES}
    LIBS ${T_LIBS} Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
  if(TARGET ${T_NAME})
    target_include_directories(${T_NAME} PRIVATE ${harness})
  endif()
endfunction()

# kl_add_realwindow_test(NAME <name> SCRIPT <script> [TIMEOUT <seconds>] [ARGS <more...>]
#                        [PROPERTIES <test properties...>])
# A test that runs the real program in Xvfb and drives it with real input:
# python3 <script> <kestraline> <folder of realwindow.py> [more...]. Labelled peer: it
# needs the X server and input tools, and most check files with real readers. Each
# counts as three of ctest's parallel slots: the program traces on several threads, and
# a window starved of processor time misses clicks aimed at where a control just was.
function(kl_add_realwindow_test)
  cmake_parse_arguments(T "" "NAME;SCRIPT;TIMEOUT" "ARGS;PROPERTIES" ${ARGN})
  if(NOT KESTRALINE_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME}
           COMMAND /usr/bin/python3 ${T_SCRIPT} $<TARGET_FILE:kestraline> ${KL_REALWINDOW_DIR} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS peer PROCESSORS 3 ${T_PROPERTIES})
endfunction()

# kl_add_qml_library(<target> URI <uri> [IMPORTS <uris...>] QML_FILES <files...>
#                    SOURCES <files...> LIBS <libs...>)
# One of our static QML modules: the library <target> with its QML files under
# build/qml/<uri as folders>, its src/ folder public, linked to LIBS and then to the
# module's own plugin (the two refer to each other, as static libraries may).
function(kl_add_qml_library target)
  cmake_parse_arguments(M "" "URI" "IMPORTS;QML_FILES;SOURCES;LIBS" ${ARGN})
  string(REPLACE "." "/" uri_folders ${M_URI})
  qt_add_library(${target} STATIC)
  qt_add_qml_module(${target}
    URI ${M_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${uri_folders}
    IMPORTS ${M_IMPORTS}
    QML_FILES ${M_QML_FILES}
    SOURCES ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${M_LIBS} ${target}plugin)
endfunction()

# kl_add_group_uishot(TOOL <tool> TARGET <target> LIBS <libs...> [SOURCES <more...>]
#                     [INCLUDES <dirs...>])
# A group's own copy of uishot, tools/<tool>.cpp linking the group's QML module, and
# the target that renders the group's screenshots/scenes into screenshots/ with it.
function(kl_add_group_uishot)
  cmake_parse_arguments(S "" "TOOL;TARGET" "LIBS;SOURCES;INCLUDES" ${ARGN})
  add_executable(${S_TOOL} tools/${S_TOOL}.cpp ${S_SOURCES})
  if(S_INCLUDES)
    target_include_directories(${S_TOOL} PRIVATE ${S_INCLUDES})
  endif()
  target_link_libraries(${S_TOOL} PRIVATE ${S_LIBS} uishot_core)
  kl_uishot_target(${S_TARGET} ${CMAKE_CURRENT_SOURCE_DIR}/screenshots/scenes
                   ${CMAKE_CURRENT_SOURCE_DIR}/screenshots ${S_TOOL})
endfunction()

# kl_add_view_gtest(NAME <name> SOURCES <sources...>)
# A gtest executable of views inside the real main window: with the window's view
# harness (ui/main_window/tests/view) and the recording window, offscreen and drawn
# in software.
function(kl_add_view_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES" ${ARGN})
  set(harness ${PROJECT_SOURCE_DIR}/ui/main_window/tests/view)
  kl_add_gtest(NAME ${T_NAME}
    SOURCES ${harness}/view_harness.h ${harness}/view_harness.cpp ${T_SOURCES}
    LIBS kl_main_window_view kl_main_window_fake Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
  if(TARGET ${T_NAME})
    target_include_directories(${T_NAME} PRIVATE ${harness})
  endif()
endfunction()

# kl_add_app_library(<target> HEADERS <include subfolder> LIBS <libs...>)
# A library of the program's logic from this folder's src/*.cpp and
# include/<subfolder>/*.h, its include/ folder public, without moc. While src/
# holds no sources it defines no target, and the caller stops there.
function(kl_add_app_library target)
  cmake_parse_arguments(L "" "HEADERS" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/${L_HEADERS}/*.h)
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${target} PUBLIC ${L_LIBS})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
