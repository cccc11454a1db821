# The window's thread with a 100,000-command library: the real command table, database file and restore.
wl_add_bench(NAME window_commands_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_commands_bench.cpp
  LIBS wl_window_api)
