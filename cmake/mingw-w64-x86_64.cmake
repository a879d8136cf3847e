# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain
# (g++-mingw-w64-x86-64-posix).  The posix threads model gives std::thread;
# everything is linked statically, so the executables need no DLL beyond
# those Windows itself has.
#
# TORLEN_MINGW_PREFIX names the prefix scripts/deps builds for mingw64
# (OpenSSL's libcrypto, libssh2, GoogleTest); libraries and packages are
# looked up there and in the toolchain's own tree only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_ASM_COMPILER ${triple}-gcc-posix)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(TORLEN_MINGW_PREFIX "" CACHE PATH "prefix of the mingw64 libraries built by scripts/deps")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORLEN_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(TORLEN_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TORLEN_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${TORLEN_MINGW_PREFIX})
  set(OPENSSL_ROOT_DIR ${TORLEN_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives: libz.a rather than the import library of zlib1.dll.
# (CMAKE_FIND_LIBRARY_SUFFIXES set here would not hold: the platform files,
# read after this one, put .dll.a first.)
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# CTest runs the Windows test executables under Wine; give it a prefix of
# its own (WINEPREFIX=$(mktemp -d), WINEDEBUG=-all).
find_program(TORLEN_WINE NAMES wine64 wine)
if(TORLEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORLEN_WINE})
endif()
