#!/usr/bin/env bash
# Installs the Debian packages that a task needs: "run" (build and serve),
# "test" (build with sanitizers, run every test), "lint" (clang-tidy and the
# format check) or "bench" (benchmarks).
# apt-get update runs only when something is missing.
set -euo pipefail

run_packages=(g++ make cmake pkg-config libboost1.81-dev libpq-dev libssl-dev libcrypt-dev nettle-dev
  nlohmann-json3-dev zlib1g-dev libbrotli-dev postgresql postgresql-client openssl curl ca-certificates
  libcmark-gfm-dev libcmark-gfm-extensions-dev highlight libvips-dev)
test_packages=("${run_packages[@]}" googletest libgtest-dev libgmock-dev python3 python3-aiosmtpd
  chromium fonts-dejavu-core python3-prometheus-client nginx-light python3-feedparser python3-brotli
  libxml2-utils clang-format systemd default-jre-headless nodejs
  python3-pil libimage-exiftool-perl)
# The page checks' npm packages (tests/pages/node) need npm, which some builds of nodejs carry.
command -v npm >/dev/null || test_packages+=(npm)
lint_packages=("${test_packages[@]}" clang-tidy-19)
bench_packages=("${test_packages[@]}" libbenchmark-dev wrk golang-go golang-github-lib-pq-dev
  libjemalloc2 libmimalloc2.0)

fuzz_packages=("${run_packages[@]}" clang-19 libclang-rt-19-dev)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  lint) wanted=("${lint_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  fuzz) wanted=("${fuzz_packages[@]}") ;;
  *) echo "usage: $0 run|test|lint|bench|fuzz" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
