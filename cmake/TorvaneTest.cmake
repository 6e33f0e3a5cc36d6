include(GoogleTest)

# torvane_add_gtest(NAME <name> LABEL <unit|net|gui|e2e> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>])
# Each test case becomes its own CTest test (own process), so tests that
# enter a private network namespace never share one.
function(torvane_add_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock torvane_testsupport)
  add_dependencies(${T_NAME} torvane_home)
  # Discovery at test time keeps only the first entry of a list-valued
  # ENVIRONMENT property, so the variables travel through the launcher instead.
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;TORVANE_BIN_DIR=${TORVANE_BIN_DIR};TORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${TORVANE_BIN_DIR}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
