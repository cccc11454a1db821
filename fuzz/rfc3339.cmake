wl_add_fuzz(NAME rfc3339 SOURCES rfc3339_fuzz.cpp LIBS wl_common)
