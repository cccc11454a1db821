# How fast the bot answers at Twitch's real limits and what reaches the channel, against the fake Twitch
# (run by bench/chat_pace.sh, which also brings the tmi.js bot it is compared with).
include(${PROJECT_SOURCE_DIR}/tests/fakes/library.cmake)
wl_add_bench(NAME chat_pace_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_pace_bench.cpp
  LIBS wl_bot wl_fake_twitch wl_db wl_giveaway)
