# Storage tests: the vectors (LZMA streams, blocks, CRCs) are written by Python's lzma and
# zlib modules into the build tree before the test program is built.
set(STORAGE_VECTOR_DIR ${CMAKE_BINARY_DIR}/storage_vectors)
add_custom_command(
  OUTPUT ${STORAGE_VECTOR_DIR}/stamp
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/make_vectors.py ${STORAGE_VECTOR_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_vectors.py
  COMMENT "Writing storage test vectors"
  VERBATIM)
add_custom_target(storage_vectors DEPENDS ${STORAGE_VECTOR_DIR}/stamp)
add_dependencies(storage_tests storage_vectors)

loader_add_wine_test(storage storage_tests)
