# url.cpp and endpoints.cpp stand alone: their libraries bring in Beast's TLS WebSocket, which clang 16 refuses
# with Boost 1.81 (an ambiguous async_teardown).
wl_add_fuzz(NAME url
  SOURCES url_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/net/url.cpp ${PROJECT_SOURCE_DIR}/src/twitch/endpoints.cpp
  LIBS wl_common)
