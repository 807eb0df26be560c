#!/usr/bin/env bash
# Builds the third-party libraries of the Windows programs (x86-64, MinGW-w64,
# static) from Debian's own source packages into a cache outside the tree:
#
#   ${KELP_WINDOWS_DEPS_CACHE:-~/.cache/kelp/windows-deps}/
#     src/<package>/     apt-get source of each package
#     build/<library>/   its build tree
#     prefix/            headers, static libraries, CMake package files
#     stamps/<library>   the library's recipe key, written once it is installed
#
# A recipe key is a hash of the toolchain file, the library's build function and the
# key of the library built before it, so changing one recipe rebuilds that library
# and the ones after it, nothing else. An interrupted run resumes at the first library
# without a current stamp (inside it, where its build tool can); a finished cache
# returns in seconds. The last line printed is the prefix.
#
#   scripts/windows-deps.sh --check   builds nothing: exits 0 when every library is
#                                     built and current, 1 otherwise
set -euo pipefail
check_only=""
[[ "${1:-}" == "--check" ]] && check_only=1
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64.cmake
cache=${KELP_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelp/windows-deps}
prefix=$cache/prefix
jobs=${KELP_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
export KELP_WINDOWS_PREFIX=$prefix
mkdir -p "$cache"/{src,build,stamps} "$prefix"

log() { printf '[windows-deps] %s\n' "$*" >&2; }
fail() { tail -n 40 "$1" >&2; log "failed, see $1"; exit 1; }

# deb-src entries for the suites the machine already uses, so apt-get source works.
enable_deb_src() {
  local list=/etc/apt/sources.list.d/kelp-deb-src.sources
  apt-cache showsrc grpc 2>/dev/null | grep -q '^Package:' && return
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  log "enabling deb-src entries in $list"
  sed -n 's/^Types: deb$/Types: deb-src/; /^Types:\|^URIs:\|^Suites:\|^Components:\|^Signed-By:\|^$/p' \
    /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  $sudo apt-get update >/dev/null
}

# Unpacks Debian's source package $1 (with Debian's patches applied; "pkg/suite"
# picks a suite) once and sets $src to its folder.
src=""
fetch_source() {
  local pkg=${1%/*} dir=$cache/src/${1%/*}
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -q "$1" >"$dir.log" 2>&1) || { cat "$dir.log" >&2; exit 1; }
    touch "$dir/.unpacked"
  fi
  src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$pkg*" | head -n1)
}

cmake_lib() {  # name source-dir cmake-args...
  local name=$1 src=$2
  shift 2
  local build=$cache/build/$name
  cmake -S "$src" -B "$build" -G Ninja --toolchain "$toolchain" --no-warn-unused-cli \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_STANDARD=17 -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >"$build.configure.log" 2>&1 || fail "$build.configure.log"
  cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || fail "$build.build.log"
  cmake --install "$build" >"$build.install.log" 2>&1 || fail "$build.install.log"
}

key=$(sha256sum <"$toolchain" | cut -c1-16)
step() {  # name function
  local name=$1
  key=$({ echo "$key"; declare -f "$2" cmake_lib fetch_source drop_grpc_targets; declare -p grpc_unused; } | sha256sum | cut -c1-16)
  [[ -f $cache/stamps/$name && $(<"$cache/stamps/$name") == "$key" ]] && return
  [[ -n $check_only ]] && exit 1
  log "building $name"
  local t0=$SECONDS
  "$2"
  echo "$key" >"$cache/stamps/$name"
  log "$name done in $((SECONDS - t0)) s"
}

build_zlib_check() {
  [[ -f /usr/$triple/lib/libz.a ]] || { log "libz-mingw-w64-dev is missing (scripts/deps.sh installs it)"; exit 1; }
}

build_abseil() {
  fetch_source abseil
  cmake_lib abseil "$src" -DABSL_PROPAGATE_CXX_STD=ON -DABSL_ENABLE_INSTALL=ON
}

build_protobuf() {
  fetch_source protobuf
  # The host's protoc generates the code; the programs link the runtime library only.
  cmake_lib protobuf "$src" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF \
    -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF
}

build_cares() {
  fetch_source c-ares
  # 1.18's inet_net_pton.c takes INADDRSZ from the system's arpa/nameser.h, which
  # Windows does not have.
  cmake_lib c-ares "$src" -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF \
    -DCARES_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-DINADDRSZ=4
}

build_re2() {
  fetch_source re2
  # Debian's source leaves out the generated tables; make them as Debian's own build
  # does, from the system's Unicode data.
  (cd "$src" && make -s REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc)
  cmake_lib re2 "$src" -DRE2_BUILD_TESTING=OFF
}

build_openssl() {
  # The security suite's newer upload is not always on the mirror; bookworm's
  # own is.
  local build=$cache/build/openssl
  fetch_source openssl/bookworm
  rm -rf "$build" && cp -a "$src" "$build"
  (
    cd "$build"
    ./Configure mingw64 --prefix="$prefix" --libdir=lib --cross-compile-prefix=$triple- \
      no-shared no-tests no-module no-legacy >"$build.configure.log" 2>&1 || fail "$build.configure.log"
    make -j "$jobs" build_libs >"$build.build.log" 2>&1 || fail "$build.build.log"
    make install_dev >"$build.install.log" 2>&1 || fail "$build.install.log"
  )
}

# gRPC's libraries that the programs do not link: the insecure twins of the core and
# C++ libraries (a third of the whole build), the code generators' support library
# (it needs protoc's library) and the optional extras. They leave the default build
# and the installed package; the sed lines are idempotent, so a resumed run can apply
# them again.
grpc_unused=(grpc_unsecure grpc++_unsecure grpc_plugin_support grpc++_alts grpc++_error_details
             grpcpp_channelz)
drop_grpc_targets() {
  local t
  for t in "${grpc_unused[@]}"; do
    sed -i -e "s/^add_library($t\$/add_library($t EXCLUDE_FROM_ALL/" \
      -e "/^  install(TARGETS $t EXPORT gRPCTargets\$/,/^  )\$/d" "$1/CMakeLists.txt"
  done
}

# Without protobuf's compiler library, gRPC takes the well-known protos' folder (an
# include path of the generator's command) from PROTOBUF_INCLUDE_DIRS.
build_grpc() {
  fetch_source grpc
  drop_grpc_targets "$src"
  cmake_lib grpc "$src" -DgRPC_INSTALL=ON -DgRPC_BUILD_TESTS=OFF \
    -DgRPC_ABSL_PROVIDER=package -DgRPC_CARES_PROVIDER=package -DgRPC_PROTOBUF_PROVIDER=package \
    -DgRPC_PROTOBUF_PACKAGE_TYPE=CONFIG -DgRPC_RE2_PROVIDER=package -DgRPC_SSL_PROVIDER=package \
    -DgRPC_ZLIB_PROVIDER=package -DgRPC_BUILD_CSHARP_EXT=OFF \
    -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF \
    -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_ROOT_DIR="$prefix" -DZLIB_USE_STATIC_LIBS=ON \
    -DPROTOBUF_INCLUDE_DIRS="$prefix/include"
}

build_fmt() {
  fetch_source fmtlib
  cmake_lib fmt "$src" -DFMT_TEST=OFF -DFMT_DOC=OFF
}


t_all=$SECONDS
[[ -n $check_only ]] || enable_deb_src
build_zlib_check
step fmt build_fmt
step abseil build_abseil
step protobuf build_protobuf
step c-ares build_cares
step re2 build_re2
step openssl build_openssl
step grpc build_grpc
log "all libraries ready in $((SECONDS - t_all)) s"
echo "$prefix"
