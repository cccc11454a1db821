wl_add_bench(NAME se_reader_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/se_reader_bench.cpp LIBS wl_import)
target_include_directories(se_reader_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
