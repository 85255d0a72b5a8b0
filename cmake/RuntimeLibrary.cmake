# meridora_runtime_library(<target> <definition> <pkg-config prefix> <library name>)
# For code that opens a library itself when it is first needed (core/shared_library.hpp):
# <target> gets the module's headers and <definition> set to the library's runtime name
# (its soname; on Windows the DLL its import library names, which is also listed in
# runtime-dlls.txt of the build folder for the zip). Where that name can't be read
# from the file (not ELF), the library is linked as usual and <definition> is empty:
# its functions are then looked up among those already loaded.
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
  if(WIN32)
    # The DLL an import library stands for: nothing references the library's
    # functions by name, so linking would not even load it.
    find_program(MERIDORA_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool)
    find_library(_lib_${prefix} NAMES ${name} HINTS ${${prefix}_LIBRARY_DIRS} NO_CACHE)
    if(MERIDORA_DLLTOOL AND _lib_${prefix})
      execute_process(COMMAND ${MERIDORA_DLLTOOL} -I ${_lib_${prefix}} OUTPUT_VARIABLE _soname
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT _soname)
      message(FATAL_ERROR "lib${name}: the name of its DLL can't be read from ${_lib_${prefix}}")
    endif()
    # The Windows zip ships these beside the program though no import names them.
    set_property(GLOBAL APPEND PROPERTY MERIDORA_RUNTIME_DLLS ${_soname})
    get_property(_dlls GLOBAL PROPERTY MERIDORA_RUNTIME_DLLS)
    list(REMOVE_DUPLICATES _dlls)
    string(REPLACE ";" "\n" _lines "${_dlls}")
    file(WRITE ${CMAKE_BINARY_DIR}/runtime-dlls.txt "${_lines}\n")
  endif()
  if(_soname)
    message(STATUS "lib${name} is opened at run time as ${_soname}")
  else()
    message(STATUS "lib${name} is linked")
    target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
  endif()
  target_compile_definitions(${target} PRIVATE ${definition}="${_soname}")
endfunction()
