# SPDX-License-Identifier: Apache-2.0
# The one version of the product, from the project() line of the top-level CMakeLists.txt:
#   EK_VERSION           1.0.3    packages, pkg-config, the CMake package, --version, Python
#   EK_RESOURCE_VERSION  1.0.3.0  the Windows version resources (four numbers)
# and ek_version, an interface target whose header EkVersion.h gives EKESTREL_VERSION to programs.
set(EK_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
if("${PROJECT_VERSION_TWEAK}" STREQUAL "")
  set(EK_RESOURCE_VERSION ${EK_VERSION}.0)
else()
  set(EK_RESOURCE_VERSION ${EK_VERSION}.${PROJECT_VERSION_TWEAK})
endif()
string(REPLACE "." "," EK_RESOURCE_VERSION_NUMBERS ${EK_RESOURCE_VERSION})

set(ek_version_dir ${CMAKE_BINARY_DIR}/version-include)
file(CONFIGURE OUTPUT ${ek_version_dir}/EkVersion.h CONTENT
  "// Written by CMake (cmake/EkVersion.cmake) from the project's version.
#pragma once
#define EKESTREL_VERSION \"@EK_VERSION@\"
" @ONLY)
add_library(ek_version INTERFACE)
target_include_directories(ek_version INTERFACE ${ek_version_dir})

# ek_version_resource(TARGET KIND DESCRIPTION): the Windows version resource of a shipped binary
# (KIND is DLL or APP); nothing elsewhere.
function(ek_version_resource target kind description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(kind STREQUAL "DLL")
    set(EK_RC_FILE_TYPE VFT_DLL)
    set(EK_RC_FILE_NAME ${output_name}.dll)
  else()
    set(EK_RC_FILE_TYPE VFT_APP)
    set(EK_RC_FILE_NAME ${output_name}.exe)
  endif()
  set(EK_RC_DESCRIPTION "${description}")
  set(EK_RC_INTERNAL_NAME ${output_name})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/EkVersion.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
