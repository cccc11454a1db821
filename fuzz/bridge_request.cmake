# The bridge's rules stand apart from GTK, so they build here without the window.
wl_add_fuzz(NAME bridge_request
  SOURCES bridge_request_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/shell/bridge.cpp ${PROJECT_SOURCE_DIR}/src/shell/permissions.cpp
  LIBS wl_db)
