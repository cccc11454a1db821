wl_add_fuzz(NAME permissions SOURCES permissions_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/shell/permissions.cpp
  LIBS wl_common)
