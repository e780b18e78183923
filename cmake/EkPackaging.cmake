# What a user downloads, made by CPack from the install rules (scripts/package drives it):
#   Windows  eKestrelAPI-<version>-win32.zip / -win64.zip: bin/ (the DLL, ekestrel-read.exe),
#            lib/ (both import libraries), include/, bindings/ and README.txt;
#   Linux    eKestrelAPI-<version>-linux-<arch>.deb and .tar.gz: the library with its soname
#            links, the header, the pkg-config and CMake files, ekestrel-read, ekestrel-vcard,
#            the samples and the bindings under share/eKestrelAPI.
# The version is the project's (CMakeLists.txt), without the Windows build number.
include(GNUInstallDirs)
set(EK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(EK_PACKAGE_SYSTEM win64)
  else()
    set(EK_PACKAGE_SYSTEM win32)
  endif()
  set(EK_BINDINGS_DESTINATION bindings)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-windows.txt.in
    ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE EK_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT EK_DEB_ARCHITECTURE)
    set(EK_DEB_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(EK_PACKAGE_SYSTEM linux-${EK_DEB_ARCHITECTURE})
  set(EK_BINDINGS_DESTINATION ${CMAKE_INSTALL_DATADIR}/eKestrelAPI/bindings)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/eKestrelAPI/samples)
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_PACKAGE_NAME ekestrelapi)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "eKestrel developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EK_DEB_ARCHITECTURE})
  # Dependencies (libc6, libstdc++6, libpcsclite1) from the binaries themselves, and a shlibs
  # file for packages built against this one.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The library talks to pcscd; ekestrel-vcard serves cards to the vpcd reader driver.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pcscd)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS vsmartcard-vpcd)
endif()
# Only the sources: nothing a build of an example may have left beside them.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bindings/ DESTINATION ${EK_BINDINGS_DESTINATION}
  FILES_MATCHING PATTERN "*.cs" PATTERN "*.pas" PATTERN "*.exe.config")

set(CPACK_PACKAGE_NAME eKestrelAPI)
set(CPACK_PACKAGE_VENDOR eKestrel)
set(CPACK_PACKAGE_VERSION ${EK_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Reads the EU vehicle registration certificate from a smart card through PC/SC")
set(CPACK_PACKAGE_FILE_NAME eKestrelAPI-${EK_PACKAGE_VERSION}-${EK_PACKAGE_SYSTEM})
set(CPACK_STRIP_FILES ON)

# For scripts/package and its checks: what this build packages and the compiler a host uses.
file(WRITE ${CMAKE_BINARY_DIR}/package-info.sh
  "# Written by CMake (cmake/EkPackaging.cmake); read by scripts/package.\n"
  "EK_PROJECT_VERSION='${PROJECT_VERSION}'\n"
  "EK_PACKAGE_VERSION='${EK_PACKAGE_VERSION}'\n"
  "EK_PACKAGE_FILE='${CPACK_PACKAGE_FILE_NAME}'\n"
  "EK_PACKAGE_GENERATORS='${CPACK_GENERATOR}'\n"
  "EK_HOST_CC='${CMAKE_C_COMPILER}'\n"
  "EK_OBJDUMP='${CMAKE_OBJDUMP}'\n"
  "EK_PE_FORMAT='${EK_PE_FORMAT}'\n")

include(CPack)
