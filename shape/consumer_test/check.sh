#!/usr/bin/env bash
# Installs the project into a fresh prefix and builds this consumer against it
# three ways: find_package, add_subdirectory and pkg-config. Each build must
# print the expected report, and the install must hold the program and its
# manual page.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=$'The area of Square is: 0.25\nThe area of Rectangle is: -6.00\nThe area of Triangle is: 0.38\n'
check_output() {  # label program
  local got
  got=$("$2"; echo x)
  if [ "${got%x}" != "$expected" ]; then
    echo "consumer through $1 printed:"; printf '%s' "${got%x}"; exit 1
  fi
  echo "consumer through $1: ok"
}

cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAREA_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
cmake --install "$work/build" >/dev/null

for file in bin/area include/shape/shape.hpp share/man/man1/area.1; do
  [ -f "$work/prefix/$file" ] || { echo "install lacks $file"; exit 1; }
done
[ "$("$work/prefix/bin/area" | wc -c)" -eq 95 ] || { echo "installed area prints the wrong report"; exit 1; }
libdir=$(dirname "$(find "$work/prefix" -name libshape.a -o -name 'libshape.so' | head -n 1)")

cmake -S "$here" -B "$work/package" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/package" >/dev/null
check_output find_package "$work/package/consumer"

cmake -S "$here" -B "$work/subdirectory" -G Ninja -DSHAPE_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$work/subdirectory" --target consumer >/dev/null
check_output add_subdirectory "$work/subdirectory/consumer"

# shellcheck disable=SC2046  # the flags are meant to split
c++ -o "$work/pkg-config-consumer" "$here/main.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs shape)
check_output pkg-config "$work/pkg-config-consumer"
