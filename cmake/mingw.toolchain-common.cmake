# SPDX-License-Identifier: Apache-2.0
# What both Windows toolchain files share. The including file sets EK_MINGW_TRIPLE (the
# mingw-w64 target, e.g. i686-w64-mingw32), CMAKE_SYSTEM_PROCESSOR, EK_MINGW_MACHINE (dlltool's
# machine name), EK_PE_FORMAT (objdump's name of the image format) and EK_WINE_ARCH.
#
# The posix thread model compilers build everything: the win32 model has no std::mutex and
# GoogleTest does not build with it. The shipped DLL alone is compiled and linked against the
# win32 model's runtime (EK_DLL_RUNTIME_DIR, see src/api/CMakeLists.txt), which needs no
# winpthreads and so takes nothing from the process that it cannot give back at unloading.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${EK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${EK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(EK_DLLTOOL ${EK_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(EK_OBJDUMP ${EK_MINGW_TRIPLE}-objdump REQUIRED)

# The folder of the win32 thread model's compiler proper and runtime libraries; the posix
# driver compiles and links with them when given -B with this folder.
execute_process(COMMAND ${EK_MINGW_TRIPLE}-gcc-win32 -print-libgcc-file-name
                OUTPUT_VARIABLE ek_win32_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE ek_win32_found)
if(NOT ek_win32_found EQUAL 0 OR NOT EXISTS "${ek_win32_libgcc}")
  message(FATAL_ERROR "${EK_MINGW_TRIPLE}-gcc-win32 (the win32 thread model compiler) is missing")
endif()
get_filename_component(EK_DLL_RUNTIME_DIR "${ek_win32_libgcc}" DIRECTORY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
