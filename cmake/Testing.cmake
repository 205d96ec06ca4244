# One test executable per module; CTest gets one entry per test case, named
# "<module>_tests.<Suite>.<Case>", so `ctest -R run_tests` still picks a module
# and `ctest -j` can spread the long cases. The cases are listed when ctest
# starts, so a build never has to run the test programs.
# Tests find their data through VERODE_FIXTURES_DIR and VERODE_SHARED_DATA_DIR.
include(GoogleTest)

set(VERODE_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures")
get_filename_component(VERODE_SHARED_DATA_DIR "${PROJECT_SOURCE_DIR}/../shared/data" ABSOLUTE)

# ENVIRONMENT holds NAME=VALUE pairs the program needs both to list its cases
# and to run them (a Qt program needs its platform before it can list).
function(verode_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        VERODE_FIXTURES_DIR="${VERODE_FIXTURES_DIR}"
        VERODE_SHARED_DATA_DIR="${VERODE_SHARED_DATA_DIR}")
    if(ARG_ENVIRONMENT)
        # The launcher wraps the listing as well as every run; a test property
        # would reach only the runs.
        set_target_properties(${name} PROPERTIES
            CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name}
        TEST_PREFIX "${name}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60)
endfunction()
