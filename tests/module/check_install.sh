#!/bin/sh
# check_install.sh CMAKE BUILD_DIR CONSUMER_DIR WORK_DIR LIBDIR CC
# Installs the build into WORK_DIR/prefix, then builds and runs a small host
# against it twice: through find_package(orvane) and through pkg-config.
set -eu
cmake=$1 build=$2 consumer=$3 work=$4 libdir=$5 cc=$6
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

"$cmake" -S "$consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
"$cmake" --build "$work/cmake" >"$work/build.log"
"$work/cmake/orvane_consumer"

flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs orvane)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror "$consumer/consumer.c" $flags -Wl,-rpath,"$prefix/$libdir" -o "$work/pc_consumer"
"$work/pc_consumer"
