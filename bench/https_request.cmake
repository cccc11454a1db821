# One Helix call as the bot makes it: a fresh TLS connection to the fake Twitch over loopback, a request and
# its answer.
include(${PROJECT_SOURCE_DIR}/tests/fakes/library.cmake)
wl_add_bench(NAME https_request_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/https_request_bench.cpp
  LIBS wl_net wl_fake_twitch)
