# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Windows (PE32+, x86_64) with mingw-w64; tests under wine64.
set(EK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EK_MINGW_MACHINE i386:x86-64)
set(EK_PE_FORMAT pei-x86-64)
set(EK_WINE_ARCH win64)
find_program(WINE_PROGRAM wine64 PATHS /usr/lib/wine REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.toolchain-common.cmake)
