# A chat line in, the bot's reply out: the real chat connection and engine against the fake Twitch over
# loopback TLS.
include(${PROJECT_SOURCE_DIR}/tests/fakes/library.cmake)
wl_add_bench(NAME chat_roundtrip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_roundtrip_bench.cpp
  LIBS wl_twitch_bot wl_giveaway wl_fake_twitch wl_db)
