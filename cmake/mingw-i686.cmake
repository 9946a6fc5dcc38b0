# Cross build for 32-bit Windows with Debian's mingw-w64; test programs run under wine.
#
# The posix thread flavour of the compiler, because the win32 flavour of GCC 12 has no
# std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TESSARON_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSARON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARON_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSARON_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise report the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TESSARON_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Doubles rounded as IEEE double after every operation, as on 64-bit hosts, rather than
# carried in the x87's wider registers: saved numbers must be the same on every platform.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
