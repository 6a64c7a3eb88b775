# End-to-end tests: loader files built by tests/e2e/fixtures.py (with tools/make_setup.py)
# around the stand-in setup program, run as a user would run them.

set(E2E_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
set(E2E_FIXTURE_STAMP ${E2E_FIXTURE_DIR}/fixtures.stamp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${E2E_FIXTURE_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/fixtures.py
    --loader ${E2E_LOADER} --standin $<TARGET_FILE:standin>
    --variant testhooks=$<TARGET_FILE:loader_testhooks>
    --variant rc43=$<TARGET_FILE:loader_rc43> --variant rc45=$<TARGET_FILE:loader_rc45>
    --out-dir ${E2E_FIXTURE_DIR} --stamp ${E2E_FIXTURE_STAMP}
  DEPENDS product_loader ${E2E_LOADER} standin loader_testhooks loader_rc43 loader_rc45
    ${CMAKE_CURRENT_SOURCE_DIR}/e2e/fixtures.py ${CMAKE_SOURCE_DIR}/tools/make_setup.py
  COMMENT "Building the end-to-end loader files"
  VERBATIM)
add_custom_target(e2e_fixtures DEPENDS ${E2E_FIXTURE_STAMP})
add_dependencies(e2e_tests e2e_fixtures standin boxtest_child boxhook qvprobe)

loader_add_wine_test(e2e e2e_tests SHARDS 4)
# The language choice under other locales: Wine takes the ANSI code page and the user's
# languages from the Unix locale of the processes it starts.
loader_add_wine_test(e2e_zh e2e_tests
  ARGS --gtest_also_run_disabled_tests --gtest_filter=*DISABLED_ZhLocale*
  ENV LC_ALL=zh_CN.UTF-8)
loader_add_wine_test(e2e_de e2e_tests
  ARGS --gtest_also_run_disabled_tests --gtest_filter=*DISABLED_DeLocale*
  ENV LC_ALL=de_DE.UTF-8)

# The setup builder's own check (host Python; reads back what the builder writes).
add_test(NAME make_setup_selfcheck
  COMMAND ${Python3_EXECUTABLE} -m unittest -v test_make_setup
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools)
set_tests_properties(make_setup_selfcheck PROPERTIES
  ENVIRONMENT "LOADER_EXE=${E2E_LOADER};PYTHONDONTWRITEBYTECODE=1")
