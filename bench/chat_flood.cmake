wl_add_bench(NAME chat_flood_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_flood_bench.cpp LIBS wl_shell)
