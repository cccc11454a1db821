include(GoogleTest)
# wl_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One GoogleTest executable per test module (tests/<module>/: every test file of the module in SOURCES, one a
# line): linking one executable instead of one per file is most of what a test costs to build. CTest still
# lists and runs each case on its own as <name>.<Suite>.<Case>, side by side, each in its own process.
function(wl_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # The module's test files compile together, up to eight at a time: they share the same heavy headers
  # and template instantiations (GoogleTest, Asio, the fakes), which at -O0 are most of a test file's
  # compile time (a module's tests build in about a third of the time).
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A test file's fixtures live in its anonymous namespace; compiled as part of a batch, GCC takes the
  # file for a header and warns about it.
  target_compile_options(${T_NAME} PRIVATE -Wno-subobject-linkage)
  set_property(GLOBAL APPEND PROPERTY WL_SUITE_TARGETS ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    WAVELARK_TESTDATA_DIR="${WAVELARK_TESTDATA_DIR}"
    WAVELARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # A hung test fails in minutes instead of eating CI's whole budget.
  set(props TIMEOUT 180)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # The cases are listed when ctest starts (not at build time, when a loaded machine may take long to start a
  # sanitizer build's executable).
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
endfunction()
