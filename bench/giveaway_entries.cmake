# Giveaway entries from a chat burst: the real chat connection, engine and a file database against the
# fake Twitch over loopback TLS.
include(${PROJECT_SOURCE_DIR}/tests/fakes/library.cmake)
wl_add_bench(NAME giveaway_entries_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/giveaway_entries_bench.cpp
  LIBS wl_bot wl_fake_twitch wl_db)
