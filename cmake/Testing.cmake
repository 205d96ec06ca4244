# One test executable per module, registered with CTest under the module's name.
# Tests find their data through VERODE_FIXTURES_DIR and VERODE_SHARED_DATA_DIR.
set(VERODE_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures")
get_filename_component(VERODE_SHARED_DATA_DIR "${PROJECT_SOURCE_DIR}/../shared/data" ABSOLUTE)

function(verode_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        VERODE_FIXTURES_DIR="${VERODE_FIXTURES_DIR}"
        VERODE_SHARED_DATA_DIR="${VERODE_SHARED_DATA_DIR}")
    add_test(NAME ${name} COMMAND ${name})
endfunction()
