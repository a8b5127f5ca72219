include(GoogleTest)

# kalo_add_test(path/to/foo_test.cc LIBS a b ... [PROPERTIES name value ...]): one test target named after
# its file; PROPERTIES are set on each of its tests besides the time-out.
function(kalo_add_test source)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KALO_BUILD_DIR="${CMAKE_BINARY_DIR}" KALO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()
