# vexa_library(NAME SOURCES... [DEPENDS targets...] [PCH headers...])
# One static library per subsystem folder: src/<name>/ builds vexa_<name>.
function(vexa_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PCH" ${ARGN})
  add_library(vexa_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vexa_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(vexa_${name} PUBLIC ${ARG_DEPENDS})
  if(ARG_PCH)
    target_precompile_headers(vexa_${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# vexa_unit_tests(NAME SOURCES... DEPENDS targets...)
# One test executable per subsystem; every GoogleTest case becomes a CTest test.
function(vexa_unit_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(vexa_${name}_tests ${ARG_SOURCES})
  target_link_libraries(vexa_${name}_tests PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(vexa_${name}_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_precompile_headers(vexa_${name}_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  gtest_discover_tests(vexa_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)
endfunction()
