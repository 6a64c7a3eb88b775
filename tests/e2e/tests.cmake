# End-to-end tests: loader files built by tests/e2e/fixtures.py (with tools/make_setup.py)
# around the stand-in setup program, run as a user would run them.

set(E2E_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
set(E2E_FIXTURE_STAMP ${E2E_FIXTURE_DIR}/fixtures.stamp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${E2E_FIXTURE_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/fixtures.py
    --loader $<TARGET_FILE:loader> --standin $<TARGET_FILE:standin>
    --out-dir ${E2E_FIXTURE_DIR} --stamp ${E2E_FIXTURE_STAMP}
  DEPENDS loader standin
    ${CMAKE_CURRENT_SOURCE_DIR}/e2e/fixtures.py ${CMAKE_SOURCE_DIR}/tools/make_setup.py
  COMMENT "Building the end-to-end loader files"
  VERBATIM)
add_custom_target(e2e_fixtures DEPENDS ${E2E_FIXTURE_STAMP})
add_dependencies(e2e_tests e2e_fixtures standin boxtest_child boxhook)

loader_add_wine_test(e2e e2e_tests)

# The setup builder's own check (host Python; reads back what the builder writes).
add_test(NAME make_setup_selfcheck
  COMMAND ${Python3_EXECUTABLE} -m unittest -v test_make_setup
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools)
set_tests_properties(make_setup_selfcheck PROPERTIES
  ENVIRONMENT "LOADER_EXE=$<TARGET_FILE:loader>;PYTHONDONTWRITEBYTECODE=1")
