#!/usr/bin/env bash
# Builds the libraries the Windows x86-64 build links statically and that Debian ships no mingw
# package of, from Debian's own source packages at the versions pinned below. The result is kept
# in one cache folder per machine (TESSIVO_WINDOWS_DEPS, by default ~/.cache/tessivo/windows-deps)
# and rebuilt only when the pinned list changes.
set -euo pipefail

cache="${TESSIVO_WINDOWS_DEPS:-$HOME/.cache/tessivo/windows-deps}"
host=x86_64-w64-mingw32
jobs="${TESSIVO_JOBS:-$(nproc)}"

# package=version suite: the Debian source packages, pinned. Rubber Band comes from Debian's
# next release, whose source is the one the registry here serves.
pinned=(
  "libpng1.6=1.6.39-2+deb12u5 bookworm-security"
  "libjpeg-turbo=1:2.1.5-2 bookworm"
  "libogg=1.3.5-3 bookworm"
  "libvorbis=1.3.7-1 bookworm"
  "flac=1.4.2+ds-2 bookworm"
  "fftw3=3.3.10-1 bookworm"
  "rubberband=3.3.0+dfsg-2 trixie"
  "googletest=1.12.1-0.2 bookworm"
)

prefix="$cache/prefix"
stamp="$prefix/.pinned"
# The recipe is part of what is pinned: a changed script builds everything again.
wanted="$(printf '%s\n' "${pinned[@]}"; sha256sum < "$0")"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  echo "Windows libraries are up to date in $prefix"
  exit 0
fi

# A private apt set-up reads Debian's source indexes without touching the machine's own lists.
apt_root="$cache/apt"
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$cache/src" "$cache/work"
cat > "$apt_root/sources.list" <<EOF
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
deb-src http://deb.debian.org/debian trixie main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$apt_root/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$apt_root/lists" -o "Dir::Cache=$apt_root/cache"
          -o "APT::Sandbox::User=root")
fetched=no

fetch() { # package version -> unpacked source folder on stdout
  local package="$1" version="$2" upstream folder
  upstream="${version#*:}"; upstream="${upstream%-*}"
  folder="$cache/src/$package-$upstream"
  if [ ! -d "$folder" ]; then
    if [ "$fetched" = no ]; then
      apt-get "${apt_opts[@]}" update >&2
      fetched=yes
    fi
    (cd "$cache/src" && apt-get "${apt_opts[@]}" source --download-only "$package=$version" >&2) || {
      echo "Cannot fetch the Debian source package $package $version." >&2
      exit 1
    }
    local dsc
    dsc="$(ls "$cache/src/${package}_${upstream}"*.dsc 2>/dev/null | head -n 1)"
    (cd "$cache/src" && dpkg-source --no-check -x "$dsc" "$folder" >&2)
  fi
  echo "$folder"
}

# Small C libraries, built once per machine: their configure checks do not queue for the
# compile slots that the project's own builds share (scripts/compile-slot.sh).
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_LINKER_LAUNCHER CMAKE_CXX_LINKER_LAUNCHER

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig"
export CPPFLAGS="-I$prefix/include -I/usr/$host/include"
export LDFLAGS="-L$prefix/lib -static"
autotools() { # source folder, configure flags...
  local source="$1"; shift
  local build="$cache/work/$(basename "$source")"
  rm -rf "$build" && mkdir -p "$build"
  (cd "$build" && "$source/configure" --host=$host --prefix="$prefix" --enable-static --disable-shared \
      CC=$host-gcc-posix CXX=$host-g++-posix "$@" >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null)
}
cmake_build() { # source folder, cmake flags...
  local source="$1"; shift
  local build="$cache/work/$(basename "$source")"
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" --parallel "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# One package into the prefix (its source already fetched).
build_one() { # package version
  local package="$1" version="$2" source
  source="$(fetch "$package" "$version")"
  case "$package" in
    libpng1.6) autotools "$source" ;;
    libjpeg-turbo) cmake_build "$source" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
      # JUCE includes jpeglib.h inside a namespace of its own after the Windows headers, and
      # looks for `boolean` there: declare it there always (the same unsigned char as Windows').
      sed -i '/#ifndef __RPCNDR_H__/{N;N;s/#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
          "$prefix/include/jconfig.h"
      cp "$source/jpegint.h" "$prefix/include/" ;; # installed as Debian's libjpeg-dev does
    libogg) autotools "$source" ;;
    libvorbis) autotools "$source" --disable-examples --disable-docs ;;
    flac) cmake_build "$source" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
            -DBUILD_CXXLIBS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DCMAKE_PREFIX_PATH="$prefix" ;;
    # The threads part (its planner lock) goes into the one library, as the engine expects it.
    fftw3) autotools "$source" --enable-float --enable-sse2 --enable-avx --disable-fortran --enable-threads \
             --with-combined-threads --with-our-malloc --disable-doc ;;
    rubberband)
      # The library's own single-file build, with its built-in FFT and resampler.
      mkdir -p "$cache/work/rubberband"
      $host-g++-posix -std=c++14 -O2 -DNDEBUG -c "$source/single/RubberBandSingle.cpp" \
          -o "$cache/work/rubberband/RubberBandSingle.o"
      rm -f "$prefix/lib/librubberband.a"
      $host-ar rcs "$prefix/lib/librubberband.a" "$cache/work/rubberband/RubberBandSingle.o"
      mkdir -p "$prefix/include/rubberband"
      cp "$source/rubberband/"*.h "$prefix/include/rubberband/" ;;
    googletest) cmake_build "$source" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON ;;
  esac
  touch "$prefix/.built/$package"
}

# What a package's build needs in the prefix first.
declare -A needs=([libvorbis]=libogg [flac]=libogg)

# A changed list starts again from nothing; an interrupted build goes on where it stopped.
if [ -f "$stamp" ]; then rm -rf "$prefix"; fi
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/.built" "$cache/logs"
# The sources first, one after the other (one index update, one download each), then every
# library at once: most of their time goes to configure scripts that use one core each.
for entry in "${pinned[@]}"; do
  spec="${entry%% *}"
  package="${spec%%=*}"; version="${spec#*=}"
  if [ ! -f "$prefix/.built/$package" ]; then fetch "$package" "$version" > /dev/null; fi
done
rm -f "$cache/logs/"*.failed
pids=()
names=()
for entry in "${pinned[@]}"; do
  spec="${entry%% *}"
  package="${spec%%=*}"; version="${spec#*=}"
  [ -f "$prefix/.built/$package" ] && continue
  echo "Building $package $version for Windows x86-64"
  (
    trap '[ $? -eq 0 ] || touch "$cache/logs/$package.failed"' EXIT
    needed="${needs[$package]:-}"
    if [ -n "$needed" ]; then
      while [ ! -f "$prefix/.built/$needed" ]; do
        [ -f "$cache/logs/$needed.failed" ] && { echo "$needed failed"; exit 1; }
        sleep 1
      done
    fi
    build_one "$package" "$version"
  ) > "$cache/logs/$package.log" 2>&1 &
  pids+=($!)
  names+=("$package")
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "!! ${names[$i]} did not build for Windows x86-64:"
    tail -n 40 "$cache/logs/${names[$i]}.log"
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1
echo "$wanted" > "$stamp"
echo "Windows libraries built into $prefix"
