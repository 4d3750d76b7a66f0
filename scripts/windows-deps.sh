#!/usr/bin/env bash
# Builds the libraries the Windows build of the core needs, for Windows, from the distribution's
# own sources and headers, into one folder (default build/windows-deps; its prefix/ is what
# cmake/mingw-w64.cmake searches). Nothing comes from anywhere but Debian's archive:
#   - nlohmann JSON and Boost: header-only, the Linux packages' headers linked in one by one
#     (only those folders, so no Linux system header is ever seen);
#   - GoogleTest: the sources Debian ships in /usr/src/googletest;
#   - utf8proc, SQLite, libcurl (with Schannel, the system's TLS), OpenSSL (for the Live
#     client's TLS, which Boost.Asio writes for OpenSSL) and PortAudio (MME and WASAPI): their
#     Debian source packages, fetched by apt-get source with a source list and state of this
#     folder's own (the machine's apt configuration is neither read for sources nor changed),
#     at the version of the installed Linux package when the archive still has it.
# Each build uses OSTREL_DEPS_JOBS compilers (default 4).
# A library already built at the wanted version is kept. Usage: scripts/windows-deps.sh [folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=$(mkdir -p "${1:-$root/build/windows-deps}" && cd "${1:-$root/build/windows-deps}" && pwd)
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64.cmake
# A few compilers at a time: the machine that builds this may well be shared.
jobs=${OSTREL_DEPS_JOBS:-4}
mkdir -p "$prefix/include" "$prefix/lib" "$deps/src" "$deps/build"

say() { echo "windows-deps: $*"; }

# Header-only libraries.
for name in nlohmann boost; do
  [ -d "/usr/include/$name" ] || { say "/usr/include/$name missing (install-deps.sh installs it)" >&2; exit 1; }
  ln -sfn "/usr/include/$name" "$prefix/include/$name"
done
mkdir -p "$prefix/share/cmake/nlohmann_json"
cat >"$prefix/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CONFIG'
# nlohmann JSON from the Linux package's headers (header-only, the same for every target).
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  get_filename_component(_nlohmann_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_nlohmann_prefix}/include")
endif()
CONFIG

# build <name> <source folder> <cmake options...>: configure, build and install one library.
build() {
  local name=$1 source=$2
  shift 2
  say "building $name"
  rm -rf "$deps/build/$name"
  cmake -S "$source" -B "$deps/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOSTREL_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$deps/build/$name.log" 2>&1 ||
    { cat "$deps/build/$name.log" >&2; exit 1; }
  if ! cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/build/$name.log" 2>&1 ||
     ! cmake --install "$deps/build/$name" >>"$deps/build/$name.log" 2>&1; then
    tail -n 40 "$deps/build/$name.log" >&2
    exit 1
  fi
}

# stamp <name> <version>: whether <name> was built at <version>; mark <name> <version>: it is now.
stamp() { [ "$(cat "$prefix/.$1" 2>/dev/null)" = "$2" ]; }
mark() { echo "$2" >"$prefix/.$1"; }

gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
[ -n "$gtest_version" ] || { say "the googletest package is missing (install-deps.sh installs it)" >&2; exit 1; }
if ! stamp googletest "$gtest_version"; then
  build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  mark googletest "$gtest_version"
fi

# Debian source packages, through apt with a configuration of this folder's own.
apt_dir=$deps/apt
apt_options=(-q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User="$(id -un)")
prepare_sources() {  # the archive's source index, once per run that needs a source package
  [ -e "$apt_dir/.fresh" ] && return
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  {
    echo "deb-src http://deb.debian.org/debian $codename main"
    echo "deb-src http://deb.debian.org/debian-security $codename-security main"
  } >"$apt_dir/sources.list"
  apt-get "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; exit 1; }
  touch "$apt_dir/.fresh"
}
rm -f "$apt_dir/.fresh"
fetch_source() {  # fetch_source <source package> <installed binary package>: prints the folder
  local package=$1 binary=$2 version
  version=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true)
  rm -rf "$deps/src/$package"
  mkdir -p "$deps/src/$package"
  (
    cd "$deps/src/$package"
    apt-get "${apt_options[@]}" source "$package${version:+=$version}" >fetch.log 2>&1 ||
      apt-get "${apt_options[@]}" source "$package" >>fetch.log 2>&1 ||
      { cat fetch.log >&2; exit 1; }
  ) || exit 1
  find "$deps/src/$package" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1
}

utf8proc_version=$(dpkg-query -W -f='${source:Version}' libutf8proc-dev 2>/dev/null || echo newest)
if ! stamp utf8proc "$utf8proc_version"; then
  prepare_sources
  source_dir=$(fetch_source utf8proc libutf8proc-dev)
  build utf8proc "$source_dir" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  mark utf8proc "$utf8proc_version"
fi

# SQLite: its one-file form made from the source tree by the host's compiler and tclsh (the
# same text for every system), then compiled for Windows, with full-text search as the history
# uses it.
sqlite_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev 2>/dev/null || echo newest)
if ! stamp sqlite "$sqlite_version"; then
  command -v tclsh >/dev/null || { say "tclsh is missing (install-deps.sh installs tcl)" >&2; exit 1; }
  prepare_sources
  source_dir=$(fetch_source sqlite3 libsqlite3-dev)
  say "building sqlite"
  rm -rf "$deps/build/sqlite"
  mkdir -p "$deps/build/sqlite"
  (
    cd "$deps/build/sqlite"
    env -u CC -u CXX "$source_dir/configure" --disable-tcl --disable-readline >configure.log 2>&1 &&
      make -j "$jobs" sqlite3.c >make.log 2>&1 &&
      x86_64-w64-mingw32-gcc-posix -O2 -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 \
        -DSQLITE_OMIT_LOAD_EXTENSION >compile.log 2>&1 &&
      x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o &&
      cp sqlite3.h sqlite3ext.h "$prefix/include/"
  ) || { tail -n 40 "$deps/build/sqlite/"*.log >&2; exit 1; }
  mark sqlite "$sqlite_version"
fi

# libcurl for HTTP and HTTPS only, TLS through Schannel, no compression or IDN libraries.
curl_version=$(dpkg-query -W -f='${source:Version}' libcurl4-openssl-dev 2>/dev/null || echo newest)
if ! stamp curl "$curl_version"; then
  prepare_sources
  source_dir=$(fetch_source curl libcurl4-openssl-dev)
  build curl "$source_dir" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON
  mark curl "$curl_version"
fi
# OpenSSL for the Live client's TLS (Boost.Asio's TLS streams are written for OpenSSL): the
# libraries only, static, no loadable modules; a few jobs, since it is the longest to build.
openssl_version=$(dpkg-query -W -f='${source:Version}' libssl-dev 2>/dev/null || echo newest)
if ! stamp openssl "$openssl_version"; then
  command -v perl >/dev/null || { say "perl is missing" >&2; exit 1; }
  prepare_sources
  source_dir=$(fetch_source openssl libssl-dev)
  say "building openssl"
  rm -rf "$deps/build/openssl"
  mkdir -p "$deps/build/openssl"
  (
    cd "$deps/build/openssl"
    env CC="${CMAKE_C_COMPILER_LAUNCHER:+$CMAKE_C_COMPILER_LAUNCHER }x86_64-w64-mingw32-gcc-posix" \
      AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib RC=x86_64-w64-mingw32-windres \
      perl "$source_dir/Configure" mingw64 no-shared no-module no-tests \
      --prefix="$prefix" --libdir=lib >configure.log 2>&1 &&
      make -j "$jobs" build_libs >make.log 2>&1 &&
      make install_dev >install.log 2>&1
  ) || { tail -n 40 "$deps/build/openssl/"*.log >&2; exit 1; }
  mark openssl "$openssl_version"
fi

# PortAudio with the Windows host APIs the program may meet (MME and WASAPI); no ASIO (its SDK
# is not free to ship), no DirectSound (its build asks for the DirectX SDK) and no kernel
# streaming. Its install step knows only the shared library: the static one is laid out here.
portaudio_version=$(dpkg-query -W -f='${source:Version}' portaudio19-dev 2>/dev/null || echo newest)
if ! stamp portaudio "$portaudio_version"; then
  prepare_sources
  source_dir=$(fetch_source portaudio19 portaudio19-dev)
  say "building portaudio"
  rm -rf "$deps/build/portaudio"
  log=$deps/build/portaudio.log
  if ! cmake -S "$source_dir" -B "$deps/build/portaudio" -G Ninja -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOSTREL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DPA_USE_WMME=ON -DPA_USE_WASAPI=ON -DPA_USE_DS=OFF -DPA_USE_WDMKS=OFF -DPA_USE_WDMKS_DEVICE_INFO=OFF \
      -DPA_USE_ASIO=OFF -DPA_BUILD_TESTS=OFF -DPA_BUILD_EXAMPLES=OFF -DPA_ENABLE_DEBUG_OUTPUT=OFF >"$log" 2>&1 ||
     ! cmake --build "$deps/build/portaudio" --target portaudio_static -j "$jobs" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    exit 1
  fi
  cp "$deps/build/portaudio/libportaudio_static.a" "$prefix/lib/libportaudio.a"
  cp "$source_dir"/include/portaudio.h "$source_dir"/include/pa_win_*.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/portaudio-2.0.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: PortAudio
Description: Portable audio I/O (static, MME and WASAPI)
Version: 19
Libs: -L\${libdir} -lportaudio -lwinmm -lole32 -luuid -lsetupapi
Cflags: -I\${includedir}
PC
  mark portaudio "$portaudio_version"
fi
rm -rf "$apt_dir/.fresh" "$deps/src"
say "ready in $prefix"
