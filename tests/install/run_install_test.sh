#!/usr/bin/env bash
# Installs the build into a prefix inside the build directory and builds and runs consumers
# against the installed tree only: the C program (consumer.c, the module's C interface) and the
# C++ program (consumer.cpp, the host layer), once through find_package(zuvarta) and once through
# pkg-config; then the installed command line. Any failure (install, configure, compile, link,
# run, a wrong value, a file missing from the tree or one that must not be there) fails the test.
#
#   run_install_test.sh SOURCE_DIR BUILD_DIR CMAKE C_COMPILER CXX_COMPILER MAKE_PROGRAM plain|sanitize
set -euo pipefail

source_dir="$1" build_dir="$2" cmake="$3" cc="$4" cxx="$5" make_program="$6" mode="${7:-plain}"
work="$build_dir/install-test"
prefix="$work/prefix"
here="$source_dir/tests/install"
flags=()
[ "$mode" = sanitize ] && flags=(-fsanitize=address,undefined -fno-omit-frame-pointer)
# Nothing from the build tree or the caller's environment may help the consumers find a library.
unset LD_LIBRARY_PATH LD_PRELOAD PKG_CONFIG_PATH CMAKE_PREFIX_PATH

fail() { echo "install test: $*" >&2; exit 1; }
step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"

step "install into $prefix"
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

step "installed tree"
pc_file="$(find "$prefix" -path '*/pkgconfig/zuvarta.pc' | head -n 1)"
[ -n "$pc_file" ] || fail "no pkgconfig/zuvarta.pc"
libdir="$(dirname "$(dirname "$pc_file")")"
for f in bin/zuvarta include/zuvarta/zuvarta.h include/zuvarta/records.h include/zuvarta/common.h \
         include/zuvarta/host_kernel.h include/zuhost/host/module.h; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
for f in libzuvarta.so libzuvarta.so.0 libzuhost.so libzuhost.so.0 zuvarta_plot.so cmake/zuvarta/zuvartaConfig.cmake \
         cmake/zuvarta/zuvartaConfigVersion.cmake cmake/zuvarta/zuvartaTargets.cmake pkgconfig/zuvarta-host.pc; do
  [ -e "$libdir/$f" ] || fail "missing $libdir/$f"
done
# A build with MPI installs its MPI module beside the libraries, where the host layer opens it.
if [ -e "$build_dir/zuvarta_mpi.so" ]; then
  [ -e "$libdir/zuvarta_mpi.so" ] || fail "missing $libdir/zuvarta_mpi.so"
fi
# Platform internals and the static libraries of the layers are not part of the product.
[ ! -e "$prefix/include/zuvarta/fpenv.h" ] || fail "fpenv.h was installed"
leaked="$(find "$prefix" -name '*.a' -o -path '*/include/*' -name '*.h' | grep -v -e '/include/zuvarta/' -e '/include/zuhost/host/' || true)"
[ -z "$leaked" ] || fail "unexpected files installed: $leaked"
for lib in libzuvarta libzuhost; do
  soname="$(objdump -p "$libdir/$lib.so" | awk '$1 == "SONAME" {print $2}')"
  [ "$soname" = "$lib.so.0" ] || fail "$lib.so has SONAME '$soname', expected $lib.so.0"
done
# Every installed header compiles on its own with only the installed include directories.
for h in "$prefix"/include/zuvarta/*.h "$prefix"/include/zuhost/host/*.h; do
  echo "#include \"$h\"" | "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -x c++ \
    -I"$prefix/include" -I"$prefix/include/zuhost" - || fail "$h does not compile alone"
done
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c -I"$prefix/include" "$prefix/include/zuvarta/zuvarta.h" ||
  fail "zuvarta.h is not valid C11"

# How programs that load the module at run time (through the host layer) are started. Normally
# plainly: libzuhost.so's run path ($ORIGIN) lets the loader find the module beside it. Under
# AddressSanitizer the runtime's dlopen interceptor makes the sanitizer library the caller, whose
# run path is not ours, so there the installed library directory is named explicitly (it is still
# the installed module that must be loaded, checked below).
loader=()
[ "$mode" = sanitize ] && loader=(env LD_LIBRARY_PATH="$libdir")

# Runs one consumer (its output kept in EXE.out); prints its critical value line on stdout.
run() {
  local exe="$1"
  ${loader[@]+"${loader[@]}"} "$exe" >"$exe.out" || { cat "$exe.out" >&2; fail "$exe failed"; }
  sed 's/^/   /' "$exe.out" >&2
  grep '^critical value ' "$exe.out" || fail "$exe printed no critical value"
}

check_module_file() {  # the C++ consumer must have loaded the installed module
  local exe="$1" file
  file="$(sed -n 's/^module file //p' "$exe.out")"
  case "$file" in
    "$libdir"/libzuvarta.so.0*) ;;
    *) fail "$exe loaded the module from '$file', not from $libdir" ;;
  esac
}

step "find_package: configure, build, run"
fp="$work/find_package"
"$cmake" -S "$here" -B "$fp" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="${flags[*]:-}" -DCMAKE_CXX_FLAGS="${flags[*]:-}" >"$fp.log" 2>&1 ||
  { cat "$fp.log"; fail "find_package configure failed"; }
"$cmake" --build "$fp" >>"$fp.log" 2>&1 || { cat "$fp.log"; fail "find_package build failed"; }
c_fp="$(run "$fp/consumer_c")"
cpp_fp="$(run "$fp/consumer_cpp")"
check_module_file "$fp/consumer_cpp"

step "find_package refuses an incompatible version"
mkdir -p "$work/version"
cat >"$work/version/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(zuvarta_version LANGUAGES NONE)
find_package(zuvarta 99 REQUIRED)
CMAKE
if "$cmake" -S "$work/version" -B "$work/version/build" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/version.log" 2>&1; then
  fail "find_package(zuvarta 99) succeeded"
fi
grep -q "compatible with requested version" "$work/version.log" || { cat "$work/version.log"; fail "version refusal not from the version file"; }

step "pkg-config: compile, link, run"
pc="$work/pkg_config"
mkdir -p "$pc"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists --print-errors "zuvarta = $(pkg-config --modversion zuvarta)" zuvarta-host ||
  fail "pkg-config does not find the packages"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror ${flags[@]+"${flags[@]}"} "$here/consumer.c" -o "$pc/consumer_c" \
  $(pkg-config --cflags --libs zuvarta) -lm -Wl,-rpath,"$(pkg-config --variable=libdir zuvarta)" ||
  fail "pkg-config C build failed"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -Wall -Wextra -Werror ${flags[@]+"${flags[@]}"} "$here/consumer.cpp" -o "$pc/consumer_cpp" \
  $(pkg-config --cflags --libs zuvarta-host) -Wl,-rpath,"$(pkg-config --variable=libdir zuvarta-host)" ||
  fail "pkg-config C++ build failed"
c_pc="$(run "$pc/consumer_c")"
cpp_pc="$(run "$pc/consumer_cpp")"
check_module_file "$pc/consumer_cpp"

step "installed command line"
cli_json="$(echo '{"k":3,"estimates":[1,2,3],"covariance":[0.5,0,0.5,0,0,0.5],"df":20,"comparisonType":"pairs","method":"exact"}' |
  ${loader[@]+"${loader[@]}"} "$prefix/bin/zuvarta" compare - --json)" || fail "installed zuvarta compare failed"
cli_value="$(echo "$cli_json" | sed -n 's/^ *"criticalValue": *\([^,]*\),*$/\1/p')"
[ -n "$cli_value" ] || fail "no criticalValue in the command line's output"
cli_line="$(awk -v v="$cli_value" 'BEGIN { printf "critical value %.12f\n", v }')"
echo "   zuvarta compare: criticalValue $cli_value"

# The installed program draws its plot through the installed plotting module (opened from the
# library directory), and does not map cairo otherwise.
if objdump -p "$prefix/bin/zuvarta" | grep -q 'NEEDED.*libcairo'; then fail "bin/zuvarta links cairo"; fi
plot="$work/installed_plot.svg"
echo '{"k":3,"estimates":[1,2,3],"covariance":[0.5,0,0.5,0,0,0.5],"df":20,"comparisonType":"pairs","method":"exact"}' |
  ${loader[@]+"${loader[@]}"} "$prefix/bin/zuvarta" compare - --plot "$plot" >/dev/null || fail "installed zuvarta --plot failed"
grep -q '<svg' "$plot" || fail "the installed command line drew no SVG"
echo "   zuvarta compare --plot: $(wc -c <"$plot") bytes of SVG"

# Every way into the installed tree gives the same critical value.
for v in "$c_fp" "$cpp_fp" "$c_pc" "$cpp_pc" "$cli_line"; do
  [ "$v" = "$c_fp" ] || fail "critical values differ: '$c_fp' and '$v'"
done
echo "install test: passed ($c_fp)"
