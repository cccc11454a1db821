wl_add_bench(NAME overlay_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_bench.cpp LIBS wl_overlay)
