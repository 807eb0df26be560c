# Third-party libraries of the Windows cross build: static MinGW-w64 builds from
# Debian's source packages, installed by scripts/windows-deps.sh into one prefix
# (KELP_WINDOWS_PREFIX), where it also copies the header-only libraries.
if(NOT DEFINED ENV{KELP_WINDOWS_PREFIX})
  message(FATAL_ERROR "KELP_WINDOWS_PREFIX is not set: build through scripts/build-windows.sh")
endif()
list(APPEND CMAKE_PREFIX_PATH "$ENV{KELP_WINDOWS_PREFIX}")
# windres, for the programs' manifests and version information (kelp_program_resources).
enable_language(RC)

# gRPC's package finds zlib and OpenSSL again: take their static libraries (and with
# them the system libraries they need), never an import library of a DLL.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(absl CONFIG REQUIRED)
find_package(protobuf CONFIG REQUIRED)
find_package(gRPC CONFIG REQUIRED)

set(KELP_GRPC_LIBS gRPC::grpc++ protobuf::libprotobuf)
set(KELP_GRPC_REFLECTION gRPC::grpc++_reflection)
# windows.h without its rarely used parts, the old winsock.h among them: that one clashes
# with winsock2.h in a batch of sources that includes windows.h first.
add_compile_definitions(WIN32_LEAN_AND_MEAN)
# Winsock for Asio (gRPC's own targets name theirs).
set(KELP_SOCKET_LIBS ws2_32 mswsock)

# Unit tests run under Wine; only those marked PORTABLE are built (the others need
# pseudo-terminals or POSIX-only clients).
set(KELP_WINE wine CACHE STRING "Runs Windows test programs")
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELP_WINE})

# Header-only libraries come from the Debian packages installed for the Linux build.
# A folder of links exposes just them: /usr/include itself would bring the Linux C
# library's headers into the Windows build.
set(KELP_HEADER_ONLY ${CMAKE_BINARY_DIR}/header-only)
foreach(item nlohmann asio asio.hpp CLI)
  if(NOT EXISTS ${KELP_HEADER_ONLY}/${item})
    file(MAKE_DIRECTORY ${KELP_HEADER_ONLY})
    file(CREATE_LINK /usr/include/${item} ${KELP_HEADER_ONLY}/${item} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${KELP_HEADER_ONLY})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

# GoogleTest from the sources Debian ships in /usr/src/googletest.
if(KELP_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
