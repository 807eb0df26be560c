# Third-party libraries of the Windows cross build: static MinGW-w64 builds from
# Debian's source packages, installed by scripts/windows-deps.sh into one prefix
# (KELP_WINDOWS_PREFIX), where it also copies the header-only libraries.
if(NOT DEFINED ENV{KELP_WINDOWS_PREFIX})
  message(FATAL_ERROR "KELP_WINDOWS_PREFIX is not set: build through scripts/build-windows.sh")
endif()
list(APPEND CMAKE_PREFIX_PATH "$ENV{KELP_WINDOWS_PREFIX}")

find_package(absl CONFIG REQUIRED)
find_package(protobuf CONFIG REQUIRED)
find_package(gRPC CONFIG REQUIRED)

set(KELP_GRPC_LIBS gRPC::grpc++ protobuf::libprotobuf)
set(KELP_GRPC_REFLECTION gRPC::grpc++_reflection)
# Winsock for Asio (gRPC's own targets name theirs).
set(KELP_SOCKET_LIBS ws2_32 mswsock)

# Unit tests run under Wine; only those marked PORTABLE are built (the others need
# pseudo-terminals or POSIX-only clients).
set(KELP_WINE wine CACHE STRING "Runs Windows test programs")
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELP_WINE})
