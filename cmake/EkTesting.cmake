# SPDX-License-Identifier: Apache-2.0
# GoogleTest from the sources Debian installs, built with the project's own compiler and flags,
# so that the same tests build natively, under the sanitizers and for Windows.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

if(WIN32)
  set(EK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(EK_WINE_ENV
      "WINEPREFIX=${EK_WINEPREFIX}"
      "WINEDEBUG=-all"
      "WINEDLLOVERRIDES=winscard=n;mscoree,mshtml="
      "WINEARCH=${EK_WINE_ARCH}")
  # Scripts outside CTest (the package checks) run Windows programs the same way:
  # build/<preset>/windows-run PROGRAM [ARGUMENT]...
  list(JOIN EK_WINE_ENV "' '" quoted_env)
  file(WRITE ${CMAKE_BINARY_DIR}/windows-run
    "#!/bin/sh\n# Written by CMake (cmake/EkTesting.cmake): runs a Windows program as the tests do.\n"
    "exec env '${quoted_env}' '${CMAKE_CROSSCOMPILING_EMULATOR}' \"$@\"\n")
  file(CHMOD ${CMAKE_BINARY_DIR}/windows-run PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # Creating the prefix takes a few seconds once; every Windows test waits for it.
  add_test(NAME wine.prefix COMMAND ${WINE_PROGRAM} wineboot -i)
  set_tests_properties(wine.prefix PROPERTIES ENVIRONMENT "${EK_WINE_ENV}" FIXTURES_SETUP wine
                       RUN_SERIAL ON)
endif()

include(GoogleTest)

# ek_add_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...] [FIXTURES ...])
# One GoogleTest program. Natively every test case becomes a CTest test; under Wine the program
# runs as one CTest test, since listing the cases would start Wine once per build.
function(ek_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENVIRONMENT;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    # Programs that import WINSCARD.dll start under Wine only with the fake winscard.dll beside them.
    add_dependencies(${name} ek_fakepcsc)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${EK_WINE_ENV};${T_ENVIRONMENT}"
      FIXTURES_REQUIRED "wine;${T_FIXTURES}"
      LABELS "${T_LABELS}")
    if(T_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
  else()
    string(REPLACE ";" "\\;" labels "${T_LABELS}")
    set(props LABELS "${labels}")
    if(T_RESOURCE_LOCK)
      list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    if(T_ENVIRONMENT)
      list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(T_FIXTURES)
      string(REPLACE ";" "\\;" fixtures "${T_FIXTURES}")
      list(APPEND props FIXTURES_REQUIRED "${fixtures}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
