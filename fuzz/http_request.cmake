# The overlay server's reading of a request: Beast's parser with the server's limits, then the path
# segment decoding, the media id check and the Range header. Built from the Beast-free sources; Beast's
# parser is used header-only here.
wl_add_fuzz(NAME http_request
  SOURCES http_request_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/net/http_message.cpp
          ${PROJECT_SOURCE_DIR}/src/overlay/media_route.cpp ${PROJECT_SOURCE_DIR}/src/overlay/overlay_hub.cpp
  LIBS wl_common nlohmann_json::nlohmann_json Boost::headers)
