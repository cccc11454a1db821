# The fake Twitch library, shared by the tests and the benchmarks (which build without the tests).
if(NOT TARGET wl_fake_twitch)
  set(_fakes ${CMAKE_CURRENT_LIST_DIR})
  add_library(wl_fake_twitch STATIC
    ${_fakes}/test_ca.cpp
    ${_fakes}/fake_twitch.cpp
    ${_fakes}/fake_https_server.cpp
    ${_fakes}/fake_irc_server.cpp
  )
  target_include_directories(wl_fake_twitch PUBLIC ${_fakes})
  target_compile_definitions(wl_fake_twitch PRIVATE WAVELARK_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  target_link_libraries(wl_fake_twitch PUBLIC wl_twitch wl_net nlohmann_json::nlohmann_json)
endif()
