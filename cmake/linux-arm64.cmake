# Cross build for linux_arm64 with Debian's cross compiler, against the
# arm64 libraries that scripts/arm64-sysroot.sh unpacks into QUERN_SYSROOT.
# Programs that run during the build (protoc, grpc_cpp_plugin) stay the host's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUERN_SYSROOT)
if(NOT QUERN_SYSROOT)
  message(FATAL_ERROR "linux-arm64.cmake: set QUERN_SYSROOT to the arm64 sysroot")
endif()

set(CMAKE_FIND_ROOT_PATH ${QUERN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The sysroot holds no C library: the cross compiler's own comes first, the
# sysroot's headers after it.
foreach(_lang C CXX)
  set(CMAKE_${_lang}_STANDARD_INCLUDE_DIRECTORIES
      ${QUERN_SYSROOT}/usr/include/aarch64-linux-gnu ${QUERN_SYSROOT}/usr/include)
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${QUERN_SYSROOT}/usr/lib/aarch64-linux-gnu")
set(ENV{PKG_CONFIG_LIBDIR} "${QUERN_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${QUERN_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUERN_SYSROOT})
