# access.cpp stands alone; the control library would bring Beast and the engine into the fuzz build.
wl_add_fuzz(NAME control_request
  SOURCES control_request_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/control/access.cpp
  LIBS wl_common nlohmann_json::nlohmann_json fmt::fmt OpenSSL::Crypto)
