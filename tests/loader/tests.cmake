# The loader's unit tests; the extraction tests read loader files made for the end-to-end
# tests.
add_dependencies(loader_tests e2e_fixtures)
loader_add_wine_test(loader loader_tests)
target_link_libraries(loader_tests PRIVATE psapi)
