# url.cpp and endpoints.cpp stand alone; the port reader comes with the settings (wl_app).
wl_add_fuzz(NAME url
  SOURCES url_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/net/url.cpp ${PROJECT_SOURCE_DIR}/src/twitch/endpoints.cpp
  LIBS wl_app)
