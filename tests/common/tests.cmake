# The common helpers' runs. Under Wine's default ANSI code page (1252) everything but the
# double-byte cases runs; the 9x-family cases run inside it, in a copy of the program that Wine
# shows as Windows 98. The double-byte cases (suites Cp936*) run with code page 936.
loader_add_wine_test(common common_tests ARGS --gtest_filter=-Cp936*)
loader_add_wine_test(common_cp936 common_tests ARGS --gtest_filter=Cp936*
  ENV LC_ALL=zh_CN.UTF-8 LOADER_EXPECT_CP936=1)

# A library that disturbs the x87 unit when it loads, for LoadLibraryQuietly; it sits next to
# common_tests.exe.
add_library(loader_test_fpu SHARED ${CMAKE_CURRENT_LIST_DIR}/fpudll/fpudll.cpp)
set_target_properties(loader_test_fpu PROPERTIES PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(common_tests loader_test_fpu)
