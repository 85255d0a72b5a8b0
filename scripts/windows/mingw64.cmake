# CMake toolchain for x86_64-w64-mingw32 with the posix-thread compilers
# (std::thread needs winpthreads). Used for the Windows libraries that
# deps.sh builds and for the program's own Windows build.
#
# The dependency prefix comes from -DMERIDORA_WIN64_PREFIX=..., else from the
# environment variable of the same name, else from `deps.sh --print-prefix`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${_mingw}-strip CACHE FILEPATH "")

if(NOT MERIDORA_WIN64_PREFIX AND DEFINED ENV{MERIDORA_WIN64_PREFIX})
  set(MERIDORA_WIN64_PREFIX "$ENV{MERIDORA_WIN64_PREFIX}")
endif()
if(NOT MERIDORA_WIN64_PREFIX)
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/deps.sh" --print-prefix
                  OUTPUT_VARIABLE MERIDORA_WIN64_PREFIX
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "deps.sh --print-prefix failed")
  endif()
endif()
# try_compile projects re-read this file without our cache variables.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MERIDORA_WIN64_PREFIX)
set(ENV{MERIDORA_WIN64_PREFIX} "${MERIDORA_WIN64_PREFIX}")

set(CMAKE_FIND_ROOT_PATH "${MERIDORA_WIN64_PREFIX}" /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, told to look only into the prefix: the host's own
# .pc files describe Linux libraries.
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf)
set(ENV{PKG_CONFIG_LIBDIR} "${MERIDORA_WIN64_PREFIX}/lib/pkgconfig:${MERIDORA_WIN64_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test discovery (gtest_discover_tests) and try_run start Windows programs
# through Wine when it is there; the prefix's bin/ holds the DLLs.
# -DCMAKE_CROSSCOMPILING_EMULATOR= (empty) keeps Wine out, as deps.sh does.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(_meridora_wine NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(_meridora_wine)
    # Wine maps / to drive Z:; WINEPATH finds the prefix's DLLs.
    string(REPLACE "/" "\\" _meridora_bin "Z:${MERIDORA_WIN64_PREFIX}/bin")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env "WINEPATH=${_meridora_bin}" WINEDEBUG=-all "${_meridora_wine}")
  endif()
endif()
