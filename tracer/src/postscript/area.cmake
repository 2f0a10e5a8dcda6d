kl_tracer_area(postscript DEPS tracer_base)
if(KESTRALINE_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/../../fuzz/postscript/fuzz.cmake)
endif()
