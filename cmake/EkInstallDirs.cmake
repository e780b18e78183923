# SPDX-License-Identifier: Apache-2.0
# Install folders, set before any install rule: on Debian the libraries go to the multiarch
# folder (lib/x86_64-linux-gnu), in the .deb and the .tar.gz alike, and the documents to the
# Debian package's own folder share/doc/ekestrelapi.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND
   (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries" FORCE)
endif()
set(CMAKE_INSTALL_DOCDIR share/doc/ekestrelapi CACHE PATH "Documentation" FORCE)
include(GNUInstallDirs)
