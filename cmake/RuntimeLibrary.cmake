# meridora_runtime_library(<target> <definition> <pkg-config prefix> <library name>)
# For code that opens a library itself when it is first needed (core/shared_library.hpp):
# <target> gets the module's headers and <definition> set to the library's runtime name
# (its soname). Where that name can't be read from the file (not ELF), the library is
# linked as usual and <definition> is empty: its functions are then looked up among
# those already loaded.
function(meridora_runtime_library target definition prefix name)
  target_include_directories(${target} PRIVATE ${${prefix}_INCLUDE_DIRS})
  set(_soname "")
  if(CMAKE_READELF AND NOT APPLE AND NOT WIN32)
    find_library(_lib_${prefix} NAMES ${name} HINTS ${${prefix}_LIBRARY_DIRS} NO_CACHE)
    if(_lib_${prefix})
      execute_process(COMMAND ${CMAKE_READELF} -d ${_lib_${prefix}} OUTPUT_VARIABLE _dyn ERROR_QUIET)
      string(REGEX MATCH "Library soname: \\[([^]]+)\\]" _m "${_dyn}")
      set(_soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(_soname)
    message(STATUS "lib${name} is opened at run time as ${_soname}")
  else()
    message(STATUS "lib${name} is linked")
    target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
  endif()
  target_compile_definitions(${target} PRIVATE ${definition}="${_soname}")
endfunction()
