# Tests are GoogleTest programs registered case by case with CTest.
# They find the project's files through BLOG_SOURCE_DIR and the built
# programs through BLOG_BINARY_DIR.
enable_testing()
include(GoogleTest)

function(blog_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT GTest_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  blog_own_headers(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform::base_testing GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    BLOG_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BLOG_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # Parameterised cases are named by their name generators; the printed
  # parameter (a byte dump for most records) stays out of ctest's names.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
