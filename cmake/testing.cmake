# Tests are GoogleTest programs registered case by case with CTest.
# They find the project's files through BLOG_SOURCE_DIR and the built
# programs through BLOG_BINARY_DIR.
enable_testing()
include(GoogleTest)

# Every case carries one label, LABEL or else the program's name (ctest -L),
# and a timeout of TIMEOUT seconds, else 300: generous on a busy two-core
# machine, where the slowest case takes under a minute.
function(blog_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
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
    # A case is judged by its exit status alone: GoogleTest reports the cases
    # of a suite whose set-up failed as skipped, and exits with 1.
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} SKIP_REGULAR_EXPRESSION "no case is ever skipped here")
endfunction()
