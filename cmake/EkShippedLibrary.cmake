# SPDX-License-Identifier: Apache-2.0
# ek_shipped_library(NAME CODE target [SOURCES file...] [DEF file] [LINK lib...]
#                    HEADERS file... [COMPONENT name] DESCRIPTION text)
#
# One shipped library (eKestrelAPI, eKestrelVerify, eKestrelCore), built, versioned and installed
# the same way:
#   CODE         the OBJECT or STATIC library that holds the library's code; called in its folder
#   SOURCES      files of the shipped library alone (its C exports, when CODE does not hold them)
#   DEF          the export table with fixed ordinals; without it the linker writes the .def from
#                the functions the sources export
#   LINK         what the library links (the platform's PC/SC, crypto, the other libraries)
#   HEADERS      the public headers, installed into include/
#   COMPONENT    the component of the CMake package eKestrelAPI (eKestrelAPI::<COMPONENT>);
#                without it the package's main target eKestrelAPI::<NAME>, its config and version
#   DESCRIPTION  the version resource's file description and the pkg-config description
#
# Windows: the DLL's objects are CODE's sources and SOURCES compiled once more with the win32
# thread model's runtime (EK_DLL_RUNTIME_DIR of the toolchain file; the tests keep the posix model
# that GoogleTest needs), beside src/api/RuntimeRelease.cpp, which gives back at unloading what
# that runtime took at loading: so a host can load and unload the DLL without limit. The DLL gets
# the version resource, lib/NAME.def, the MinGW import library lib/libNAME.dll.a (from the
# linker) and the MSVC one lib/NAME.lib (llvm-dlltool: short import members, usable with
# /SAFESEH, no build path inside).
# Linux: libNAME.so.MAJOR, exporting only the .def's functions or, without a .def, the functions
# of default visibility.
# Both: lib/pkgconfig/NAME.pc and the CMake package files under lib/cmake/eKestrelAPI.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EK_RUNTIME_RELEASE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../src/api/RuntimeRelease.cpp)
get_filename_component(EK_RUNTIME_RELEASE_SOURCE ${EK_RUNTIME_RELEASE_SOURCE} ABSOLUTE)
if(WIN32)
  find_program(EK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(EK_LLVM_MACHINE i386:x86-64)
  else()
    set(EK_LLVM_MACHINE i386)
  endif()
endif()

function(ek_shipped_library name)
  cmake_parse_arguments(L "" "CODE;DEF;COMPONENT;DESCRIPTION" "SOURCES;LINK;HEADERS" ${ARGN})
  get_target_property(code_type ${L_CODE} TYPE)
  if(WIN32)
    _ek_shipped_dll(${name})
  else()
    _ek_shipped_so(${name})
  endif()
  foreach(header IN LISTS L_HEADERS)
    get_filename_component(header_dir ${header} ABSOLUTE)
    get_filename_component(header_dir ${header_dir} DIRECTORY)
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${header_dir}>)
  endforeach()
  target_include_directories(${name} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  _ek_shipped_install(${name})
endfunction()

# The sources of the shipped library compiled with what CODE compiles with.
function(_ek_code_settings target)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${L_CODE},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${L_CODE},COMPILE_DEFINITIONS>)
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${L_CODE},COMPILE_OPTIONS>)
endfunction()

macro(_ek_shipped_dll name)
  set(objects ${name}_dll_objects)
  add_library(${objects} OBJECT
    $<TARGET_PROPERTY:${L_CODE},SOURCES> ${L_SOURCES} ${EK_RUNTIME_RELEASE_SOURCE})
  _ek_code_settings(${objects})
  target_compile_options(${objects} PRIVATE -B${EK_DLL_RUNTIME_DIR}/)
  add_library(${name} SHARED $<TARGET_OBJECTS:${objects}>)
  # -no-pthread: the posix driver would otherwise add winpthreads to the link.
  target_link_options(${name} PRIVATE -B${EK_DLL_RUNTIME_DIR}/ -no-pthread)
  target_link_libraries(${name} PRIVATE ${L_LINK})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  ek_version_resource(${name} DLL "${L_DESCRIPTION}")

  set(def ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.def)
  if(L_DEF)
    get_filename_component(L_DEF ${L_DEF} ABSOLUTE)
    target_sources(${name} PRIVATE ${L_DEF})
    set(write_def ${CMAKE_COMMAND} -E copy ${L_DEF} ${def})
  else()
    target_link_options(${name} PRIVATE -Wl,--output-def,${def})
    set(write_def ${CMAKE_COMMAND} -E true)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${write_def}
    COMMAND ${EK_LLVM_DLLTOOL} -m ${EK_LLVM_MACHINE} -D ${name}.dll -d ${def}
            -l ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib
    BYPRODUCTS ${def} ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib
    COMMENT "${name}.def and the MSVC import library ${name}.lib")
endmacro()

macro(_ek_shipped_so name)
  if(code_type STREQUAL "OBJECT_LIBRARY")
    add_library(${name} SHARED ${L_SOURCES} $<TARGET_OBJECTS:${L_CODE}>)
    _ek_code_settings(${name})
    target_link_libraries(${name} PRIVATE ${L_LINK})
  else()
    add_library(${name} SHARED ${L_SOURCES})
    target_link_libraries(${name} PRIVATE ${L_CODE} ${L_LINK})
  endif()
  set_target_properties(${name} PROPERTIES
    VERSION ${EK_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "$ORIGIN")
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(L_DEF)
    # The version script, from the .def: the one list of exports.
    file(STRINGS ${L_DEF} def_lines REGEX "^[ \t]+[A-Za-z_]")
    set(script "{\n  global:\n")
    foreach(line IN LISTS def_lines)
      string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*" export ${line})
      string(APPEND script "    ${export};\n")
    endforeach()
    string(APPEND script "  local:\n    *;\n};\n")
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(CONFIGURE OUTPUT ${map} CONTENT "${script}")
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  endif()
endmacro()

macro(_ek_shipped_install name)
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/eKestrelAPI)
  if(L_COMPONENT)
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${L_COMPONENT})
    set(export_set eKestrelAPI${L_COMPONENT}Targets)
  else()
    set(export_set eKestrelAPITargets)
  endif()
  install(TARGETS ${name} EXPORT ${export_set}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${L_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${export_set} NAMESPACE eKestrelAPI:: DESTINATION ${package_dir})
  if(WIN32)
    install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib
                  ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.def
      DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()

  # pkg-config: the prefix relative to the file, so that the installed tree can be moved.
  set(EK_PC_NAME ${name})
  set(EK_PC_DESCRIPTION "${L_DESCRIPTION}")
  string(REGEX REPLACE "[^/]+" ".." EK_PC_PREFIX_FROM_FILE ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/EkLibrary.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  if(NOT L_COMPONENT)
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/eKestrelAPIConfig.cmake.in
      ${CMAKE_BINARY_DIR}/package/eKestrelAPIConfig.cmake INSTALL_DESTINATION ${package_dir})
    write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/eKestrelAPIConfigVersion.cmake
      VERSION ${EK_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_BINARY_DIR}/package/eKestrelAPIConfig.cmake
                  ${CMAKE_BINARY_DIR}/package/eKestrelAPIConfigVersion.cmake
      DESTINATION ${package_dir})
  endif()
endmacro()

# ek_shipped_program(TARGET DESCRIPTION): a program of the packages: its version resource, its
# install rule, and (installed anywhere, as from the .tar.gz) the libraries of its own tree.
function(ek_shipped_program target description)
  ek_version_resource(${target} APP "${description}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
endfunction()
