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

# ek_system_headers(TARGET FOLDER): an interface target that sees /usr/include/FOLDER, through
# a folder of the build that holds nothing but a link to it: a cross build must not see the rest
# of the host's /usr/include.
function(ek_system_headers target folder)
  set(dir ${CMAKE_BINARY_DIR}/${folder}-include)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${dir})
endfunction()

# nlohmann/json is header only.
ek_system_headers(ek_json nlohmann)
