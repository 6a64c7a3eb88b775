# The loader's unit tests; the extraction tests read loader files made for the end-to-end
# tests.
add_dependencies(loader_tests e2e_fixtures)
# The double-byte cases (suites Cp936*) run with code page 936, the others under Wine's default.
loader_add_wine_test(loader loader_tests ARGS --gtest_filter=-Cp936*)
loader_add_wine_test(loader_cp936 loader_tests ARGS --gtest_filter=Cp936*
  ENV LC_ALL=zh_CN.UTF-8 LOADER_EXPECT_CP936=1)
target_link_libraries(loader_tests PRIVATE psapi)
