# SPDX-License-Identifier: Apache-2.0
# ek_add_subfolders(): adds every direct subfolder that holds a CMakeLists.txt, so a new folder
# of tests, test doubles or tools joins the build without editing its parent.
function(ek_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
