wl_add_bench(NAME irc_parse_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/irc_parse_bench.cpp LIBS wl_twitch)
