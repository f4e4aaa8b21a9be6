#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root or with sudo), configures and builds.
#   scripts/setup.sh            normal build in build/
#   scripts/setup.sh --asan     also the AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config libopenblas-dev libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libcsv-dev libutf8proc-dev
          libcairo2-dev libfontconfig-dev
          librandom123-dev libboost-dev
          libopenmpi-dev openmpi-bin
          python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas
          python3-matplotlib python3-pytest
          r-base-core r-cran-rcpp r-cran-testthat r-cran-jsonlite r-cran-multcomp r-cran-emmeans)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
# With MPI, so that CI runs the command line as several processes (tests/mpi).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZU_WERROR=ON -DZU_MPI=ON >/dev/null
cmake --build build -j "$jobs"

# The Python package is assembled in build/python (the extension beside its modules). A .pth file
# in the site directory of Debian's python3 puts that directory on its path, so that
# `python3 -c "import zuvarta"` works from anywhere and every rebuild is picked up as it is, with
# nothing copied that could go stale (and no pip, which has no index offline). System-wide as root
# or with sudo; otherwise in the user's own site directory.
if [ -d build/python/zuvarta ]; then
  pth_line="$(pwd)/build/python"
  if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null; then
    site_dir=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
    [ "$(id -u)" -eq 0 ] && as_root="" || as_root="sudo"
  else
    site_dir=$(/usr/bin/python3 -m site --user-site)
    as_root=""
  fi
  $as_root mkdir -p "$site_dir"
  echo "$pth_line" | $as_root tee "$site_dir/zuvarta.pth" >/dev/null
  echo "python3: import zuvarta from $pth_line ($site_dir/zuvarta.pth)"
fi
# The R package (r/) is installed with R's own tool chain against this build: its native code links
# the command line's static libraries and libzuhost.so of build/ (run path build/, so a rebuild of
# the library is picked up; the package's R code and binding need this step again). Built from a
# copy in build/r-package so that no object file lands in the source tree. Into R's site library
# as root or with sudo, else the user's library (R_LIBS_USER, created when missing).
{
  rm -rf build/r-package
  cp -r r build/r-package
  r_install=(env ZUVARTA_SOURCE="$(pwd)" ZUVARTA_BUILD="$(pwd)/build" R CMD INSTALL --no-multiarch --no-docs build/r-package)
  if [ "$(id -u)" -eq 0 ]; then
    "${r_install[@]}" >build/r-install.log 2>&1 || { cat build/r-install.log; exit 1; }
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo "${r_install[@]}" >build/r-install.log 2>&1 || { cat build/r-install.log; exit 1; }
  else
    r_user_lib=$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')
    mkdir -p "$r_user_lib"
    "${r_install[@]}" -l "$r_user_lib" >build/r-install.log 2>&1 || { cat build/r-install.log; exit 1; }
  fi
  echo "R: library(zuvarta) installed against $(pwd)/build (log: build/r-install.log)"
}
if [ "${1:-}" = "--asan" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZU_SANITIZE=ON -DZU_WERROR=ON >/dev/null
  cmake --build build-asan -j "$jobs"
fi
