# SPDX-License-Identifier: Apache-2.0
# What a user downloads, made by CPack from the install rules (scripts/package drives it and
# makes the archives reproducible with packaging/normalize-archive.py):
#   Windows  eKestrelAPI-<version>-win32.zip / -win64.zip: bin/ (the DLLs, ekestrel-read.exe),
#            lib/ (the import libraries and .def files), include/, bindings/, examples/,
#            samples/, README.txt (CRLF), LICENSE and CHANGELOG.md;
#   Linux    eKestrelAPI-<version>-linux-<arch>.deb and .tar.gz: the libraries with their soname
#            links in the multiarch folder, the headers, the pkg-config and CMake files, the
#            programs with their manual pages, the samples and the bindings under
#            share/eKestrelAPI, and share/doc/ekestrelapi (copyright, changelog, README.txt,
#            LICENSE, the C example); the .tar.gz also has README.txt and LICENSE at its top.
# The version is the project's (CMakeLists.txt), without the Windows build number.
include(GNUInstallDirs)
set(EK_PACKAGE_VERSION ${EK_VERSION})
set(EK_DEB_MAINTAINER "eKestrel developers <dev@ekestrel.example>")

# The programs the packages ship; each has a manual page in packaging/man.
set(EK_SHIPPED_PROGRAMS ekestrel-read ekestrel-vcard)
if(TARGET ekestrel-bridge)
  list(APPEND EK_SHIPPED_PROGRAMS ekestrel-bridge)
endif()

# What is shipped has run paths relative to $ORIGIN in the build tree too: the linker's build id
# covers them, and installing rewrites the path but keeps the id, so an absolute build folder
# would reach the packages.
foreach(shipped IN LISTS EK_SHIPPED_PROGRAMS ITEMS eKestrelAPI eKestrelVerify eKestrelCore)
  if(TARGET ${shipped})
    set_target_properties(${shipped} PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
  endif()
endforeach()

# gzip -9n: no name or time in the header, as Debian wants its documents. At configure time;
# a changed source configures again.
function(ek_gzip source destination)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${destination} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# The Debian package's documents (also in the .tar.gz): copyright, the Debian changelog dated
# from CHANGELOG.md's release, README.txt, the licence, the C example, the manual pages.
function(ek_install_linux_documents)
  set(folder ${CMAKE_BINARY_DIR}/packaging)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
  file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md release REGEX "^## \\[${EK_PACKAGE_VERSION}\\] - ")
  string(REGEX REPLACE ".* - " "" release_date "${release}")
  if(NOT release_date)
    message(FATAL_ERROR "CHANGELOG.md has no entry for ${EK_PACKAGE_VERSION}")
  endif()
  execute_process(COMMAND env LC_ALL=C date -u -R -d "${release_date} 00:00:00"
                  OUTPUT_VARIABLE EK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${folder}/changelog @ONLY)
  ek_gzip(${folder}/changelog ${folder}/changelog.gz)
  set(EK_README_BRIDGE "")
  if(TARGET ekestrel-bridge)
    set(EK_README_BRIDGE "  bin/ekestrel-bridge            card reads for allowed web pages on loopback, with its\n                                 systemd user unit in lib/systemd/user (man ekestrel-bridge)\n")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-linux.txt.in ${folder}/README.txt @ONLY)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${folder}/changelog.gz ${folder}/README.txt
                ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/examples/read_card.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ekestrelapi)
  foreach(program IN LISTS EK_SHIPPED_PROGRAMS)
    set(page ${CMAKE_SOURCE_DIR}/packaging/man/${program}.1)
    if(NOT EXISTS ${page})
      message(WARNING "${program} is shipped but has no manual page ${page}")
      continue()
    endif()
    ek_gzip(${page} ${folder}/${program}.1.gz)
    install(FILES ${folder}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endfunction()

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(EK_PACKAGE_SYSTEM win64)
  else()
    set(EK_PACKAGE_SYSTEM win32)
  endif()
  set(EK_BINDINGS_DESTINATION bindings)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-windows.txt.in
    ${CMAKE_BINARY_DIR}/packaging/README-windows.txt @ONLY)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/read_card.c DESTINATION examples)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/samples/ DESTINATION samples)
  # Made by the DLLs' build where the toolchain can (lib/): the MSVC import library of the
  # companion and the .def files of both.
  install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/eKestrelVerify.lib
                ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/eKestrelAPI.def
                ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/eKestrelVerify.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} OPTIONAL)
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
  ek_install_linux_documents()
  set(CPACK_DEBIAN_PACKAGE_NAME ekestrelapi)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EK_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EK_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ekestrel.example/)
  # Dependencies (libc6, libstdc++6, libpcsclite1) from the binaries themselves, and a shlibs
  # file for packages built against this one.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The loader's cache is refreshed by dpkg's ldconfig trigger; the maintainer scripts CPack
  # writes for it are dropped by packaging/normalize-archive.py.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers)
  # The library talks to pcscd; ekestrel-vcard serves cards to the vpcd reader driver.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pcscd)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS vsmartcard-vpcd)
  # The .tar.gz alone has README.txt and LICENSE at its top as well.
  file(COPY ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_BINARY_DIR}/packaging/tarball-top)
  file(COPY_FILE ${CMAKE_BINARY_DIR}/packaging/README.txt
       ${CMAKE_BINARY_DIR}/packaging/tarball-top/README.txt ONLY_IF_DIFFERENT)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/CPackProject.cmake
    "# Written by cmake/EkPackaging.cmake: what one generator adds.\n"
    "if(CPACK_GENERATOR STREQUAL \"TGZ\")\n"
    "  set(CPACK_INSTALLED_DIRECTORIES \"${CMAKE_BINARY_DIR}/packaging/tarball-top;.\")\n"
    "endif()\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/CPackProject.cmake)
endif()
# Only the sources: nothing a build of an example may have left beside them.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bindings/ DESTINATION ${EK_BINDINGS_DESTINATION}
  FILES_MATCHING PATTERN "*.cs" PATTERN "*.pas" PATTERN "*.exe.config")

set(CPACK_PACKAGE_NAME eKestrelAPI)
set(CPACK_PACKAGE_VENDOR eKestrel)
set(CPACK_PACKAGE_VERSION ${EK_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Reads the EU vehicle registration certificate from a smart card through PC/SC")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "eKestrelAPI is a C library that host applications load to read the EU\n"
  "electronic vehicle registration certificate from a smart card through\n"
  "PC/SC (pcsc-lite). eKestrelVerify checks the issuing authority's\n"
  "signatures over the files the card hands out, so that a host shows as\n"
  "genuine only what chains to a trusted root.\n"
  "\n"
  "The package also holds ekestrel-read, which reads and checks a card from\n"
  "the command line, ekestrel-vcard, a virtual card for the vpcd reader\n"
  "driver, fictional sample card images, the headers, the pkg-config and\n"
  "CMake files, and C# and Pascal bindings.")
set(CPACK_PACKAGE_FILE_NAME eKestrelAPI-${EK_PACKAGE_VERSION}-${EK_PACKAGE_SYSTEM})
set(CPACK_STRIP_FILES ON)

list(JOIN EK_SHIPPED_PROGRAMS " " EK_SHIPPED_PROGRAM_NAMES)
# For scripts/package and its checks: what this build packages and the compiler a host uses.
file(WRITE ${CMAKE_BINARY_DIR}/package-info.sh
  "# Written by CMake (cmake/EkPackaging.cmake); read by scripts/package.\n"
  "EK_PROJECT_VERSION='${PROJECT_VERSION}'\n"
  "EK_PACKAGE_VERSION='${EK_PACKAGE_VERSION}'\n"
  "EK_PACKAGE_FILE='${CPACK_PACKAGE_FILE_NAME}'\n"
  "EK_PACKAGE_GENERATORS='${CPACK_GENERATOR}'\n"
  "EK_HOST_CC='${CMAKE_C_COMPILER}'\n"
  "EK_OBJDUMP='${CMAKE_OBJDUMP}'\n"
  "EK_PE_FORMAT='${EK_PE_FORMAT}'\n"
  "EK_LIBDIR='${CMAKE_INSTALL_LIBDIR}'\n"
  "EK_SHIPPED_PROGRAMS='${EK_SHIPPED_PROGRAM_NAMES}'\n")

if(WIN32)
  # Last of all install rules: README.txt lists what the installed tree holds.
  install(CODE "set(EK_README_TEMPLATE \"${CMAKE_BINARY_DIR}/packaging/README-windows.txt\")
    set(EK_README_ROOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    include(\"${CMAKE_SOURCE_DIR}/packaging/write-readme.cmake\")")
endif()

include(CPack)
