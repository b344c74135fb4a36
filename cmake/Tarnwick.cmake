# Helpers that keep every module's CMakeLists.txt to a few lines.

# tarnwick_module(<name> SOURCES ... [DEPS ...])
# Builds the static library tarnwick_<name>; its headers are included as
# "<name>/<file>.h" from the src folder.
function(tarnwick_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tarnwick_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tarnwick_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tarnwick_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tarnwick_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest binary registered with ctest under <name>; LABELS default to
# "unit" (fast, no peers).
function(tarnwick_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}"
    ENVIRONMENT "TARNWICK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};TARNWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
