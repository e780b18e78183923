# SPDX-License-Identifier: Apache-2.0
# Run at install time (cmake/EkPackaging.cmake): writes README.txt into the installed tree from
# the configured template EK_README_TEMPLATE. A line starting with "?" names a file that only
# some builds make; it is kept (without the "?") when that file was installed, else dropped, so
# the README lists exactly what the package holds. Windows line ends.
file(STRINGS "${EK_README_TEMPLATE}" lines)
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\? +([^ ]+)")
    string(REPLACE "\\" "/" path "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${EK_README_ROOT}/${path}")
      continue()
    endif()
    string(REGEX REPLACE "^\\?" " " line "${line}")
  endif()
  string(APPEND text "${line}\r\n")
endforeach()
file(WRITE "${EK_README_ROOT}/README.txt" "${text}")
