wl_add_bench(NAME handle_message_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/handle_message_bench.cpp LIBS wl_engine)
