# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit Windows (PE32, i686) with mingw-w64; tests under 32-bit Wine.
set(EK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EK_MINGW_MACHINE i386)
set(EK_PE_FORMAT pei-i386)
set(EK_WINE_ARCH win32)
find_program(WINE_PROGRAM wine REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.toolchain-common.cmake)
