# Cross-compiles for 64-bit Windows with the distribution's mingw-w64 (POSIX threads model, so
# std::thread and std::mutex work), everything linked statically: the programs need no DLL of
# the compiler's beside them and run as they are under Wine or on Windows.
# The libraries they use are built for Windows by scripts/windows-deps.sh into one folder
# (OSTREL_WINDOWS_DEPS, by default build/windows-deps of the checkout); only that folder and
# the compiler's own are searched, never the Linux system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT OSTREL_WINDOWS_DEPS)
  if(DEFINED ENV{OSTREL_WINDOWS_DEPS})
    set(OSTREL_WINDOWS_DEPS $ENV{OSTREL_WINDOWS_DEPS})
  else()
    get_filename_component(OSTREL_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again; they get the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTREL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${OSTREL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${OSTREL_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
