# url.cpp and endpoints.cpp stand alone; their libraries would bring Beast into the fuzz build.
wl_add_fuzz(NAME url
  SOURCES url_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/net/url.cpp ${PROJECT_SOURCE_DIR}/src/twitch/endpoints.cpp
  LIBS wl_common)
