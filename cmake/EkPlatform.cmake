# SPDX-License-Identifier: Apache-2.0
# The PC/SC interface of the platform: WinSCard on Windows, pcsc-lite elsewhere.
if(WIN32)
  add_library(ek_pcsc_headers INTERFACE)
  add_library(ek_pcsc INTERFACE)
  target_link_libraries(ek_pcsc INTERFACE winscard)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCSCLITE REQUIRED libpcsclite)
  add_library(ek_pcsc_headers INTERFACE)
  target_include_directories(ek_pcsc_headers INTERFACE ${PCSCLITE_INCLUDE_DIRS})
  add_library(ek_pcsc INTERFACE)
  target_link_libraries(ek_pcsc INTERFACE ek_pcsc_headers ${PCSCLITE_LINK_LIBRARIES})
endif()
find_package(Threads REQUIRED)

# nlohmann/json is header only. A cross build must not see the rest of /usr/include, so it gets
# a folder that holds nothing but a link to the json headers.
set(EK_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${EK_JSON_INCLUDE})
if(NOT EXISTS ${EK_JSON_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${EK_JSON_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(ek_json INTERFACE)
target_include_directories(ek_json SYSTEM INTERFACE ${EK_JSON_INCLUDE})
