#!/usr/bin/env bash
# Checks what `cmake --install` and `cpack` make of a finished build.
#
# Usage: check_package.sh InstallTree|DebPackage|Lintian BUILD_DIR VERSION [SKIP_NOTES]
#   InstallTree  installs into a temporary prefix: the programs in bin/, their manual pages
#                in share/man/man1 (rendered without a warning and, at any width, without a
#                path or identifier broken across lines, naming the version and every option
#                of the stand-in's help text), the installed stand-in's, report reader's,
#                preflight's, comparison's and series' --version, the installed preflight's
#                --help under its installed name, the pages of the stand-in, the report
#                reader, the preflight, the comparison and the series documenting every
#                option of their help texts
#   DebPackage   builds the DEB and reads it with dpkg-deb --info and --contents: name,
#                version, a Depends line with the shared libraries, exactly the installed
#                files, each stamped with SOURCE_DATE_EPOCH (by default the last commit's
#                time), a changelog whose latest entry is this version and that names every
#                program, a copyright file holding LICENSE's terms
#   Lintian      builds the DEB and runs lintian on it: no error and no warning. Where lintian
#                is not installed, exits 77 (a skip) and appends the reason to SKIP_NOTES
set -uo pipefail

check=$1 build=$2 version=$3 skip_notes=${4-}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tps-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The files both the install tree and the package hold, relative to the prefix.
expected_files=(
  bin/tps_stand_in_node
  bin/tps_benchmark
  bin/tps_compare
  bin/tps_preflight
  bin/tps_report_json
  bin/tps_series
  share/man/man1/tps_stand_in_node.1.gz
  share/man/man1/tps_benchmark.1.gz
  share/man/man1/tps_compare.1.gz
  share/man/man1/tps_preflight.1.gz
  share/man/man1/tps_report_json.1.gz
  share/man/man1/tps_series.1.gz
  share/doc/tps-benchmark/changelog.gz
  share/doc/tps-benchmark/copyright
)

# page_text PAGE.gz: the page as plain text; groff's warnings go to $work/groff.err.
page_text() {
  zcat "$1" | groff -man -ww -Tascii -P-c -P-b -P-u 2>"$work/groff.err"
}

# build_deb: makes the DEB from the build into $work/package and sets $deb.
build_deb() {
  cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.out" 2>&1 ||
    { cat "$work/cpack.out"; fail "cpack"; exit 1; }
  deb=$work/package/tps-benchmark_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || { ls "$work/package"; fail "no package named $(basename "$deb")"; exit 1; }
}

case $check in
  InstallTree)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 ||
      { cat "$work/install.out"; fail "cmake --install"; exit 1; }
    for file in "${expected_files[@]}"; do
      [ -f "$prefix/$file" ] || fail "$file is not installed"
    done
    for program in tps_benchmark tps_preflight tps_report_json tps_compare tps_series tps_stand_in_node; do
      [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
      page=$prefix/share/man/man1/$program.1.gz
      [ -f "$page" ] || continue
      text=$(page_text "$page")
      [ -s "$work/groff.err" ] && fail "$program.1 renders with warnings: $(cat "$work/groff.err")"
      grep -q "^NAME" <<<"$text" || fail "$program.1 has no NAME section"
      grep -q "tps_benchmark $version" <<<"$text" || fail "$program.1 does not name version $version"
      grep -q "@PROJECT_VERSION@" <<<"$text" && fail "$program.1 still holds the version placeholder"
      # At any width, no path, identifier or option is broken across lines: a line may end in
      # a hyphen only after a word of prose ("stand-").
      for width in 30 40 50 60 70 80; do
        broken=$(zcat "$page" | groff -man -Tascii -P-c -P-b -P-u -rLL=${width}n 2>/dev/null |
          awk '/-$/ && ($NF ~ /[\/_]/ || $NF ~ /^-+[^-]/) { print $NF }')
        [ -z "$broken" ] && continue
        fail "$program.1 breaks at width $width: $(tr '\n' ' ' <<<"$broken")"
      done
    done
    # The preflight is found from the benchmark's page, and speaks under its installed name.
    grep -q 'tps_preflight(1)' <<<"$(page_text "$prefix/share/man/man1/tps_benchmark.1.gz")" ||
      fail "tps_benchmark.1 does not name tps_preflight(1)"
    help=$("$prefix/bin/tps_preflight" --help) || fail "tps_preflight --help failed"
    grep -q '^Usage: tps_preflight' <<<"$help" || fail "tps_preflight --help printed: $help"
    # The series finds tps_compare beside itself to say its version.
    for program in tps_stand_in_node tps_report_json tps_preflight tps_compare tps_series; do
      shown=$("$prefix/bin/$program" --version)
      [ "$shown" = "$program $version" ] || fail "$program --version printed '$shown'"
    done
    # The pages document every option the programs' help texts offer.
    for program in tps_stand_in_node tps_report_json tps_preflight tps_compare tps_series; do
      page=$(page_text "$prefix/share/man/man1/$program.1.gz")
      for option in $("$prefix/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option" <<<"$page" || fail "$program.1 does not document $option"
      done
    done
    ;;
  DebPackage)
    build_deb
    info=$(dpkg-deb --info "$deb")
    echo "$info"
    field() { sed -n "s/^ $1: //p" <<<"$info"; }
    [ "$(field Package)" = tps-benchmark ] || fail "Package is '$(field Package)'"
    [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    depends=$(field Depends)
    # The libraries the two programs link against (each with a minimum version), one a line.
    depended_on=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
    for library in libc6 libstdc++6 libssl3 libboost-json1.81.0; do
      grep -qxF "$library" <<<"$depended_on" || fail "Depends lacks $library: $depends"
    done
    grep -q libicu <<<"$depends" && fail "Depends still names ICU: $depends"
    # Exactly the installed files, below /usr, nothing from the build or the tests.
    dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/contents"
    printf './usr/%s\n' "${expected_files[@]}" | sort >"$work/expected"
    diff -u "$work/expected" "$work/contents" || fail "the package holds other files than expected"
    # Reproducible: every time stamp is SOURCE_DATE_EPOCH, by default the last commit's time.
    epoch=${SOURCE_DATE_EPOCH-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null)}
    if [ -n "$epoch" ]; then
      stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
      others=$(TZ=UTC dpkg-deb --contents "$deb" | awk -v stamp="$stamp" '$4 " " $5 != stamp')
      [ -z "$others" ] || fail "time stamps other than $stamp (SOURCE_DATE_EPOCH):"$'\n'"$others"
    fi
    # A version bump without its changelog entry, or a licence changed in one place only.
    dpkg-deb --extract "$deb" "$work/unpacked"
    # Relative to the package's root, which is extracted under $work/unpacked.
    doc_in_package=usr/share/doc/tps-benchmark
    doc=$work/unpacked/$doc_in_package
    zcat "$doc/changelog.gz" >"$work/changelog"
    latest=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)
    [ "$latest" = "$version" ] || fail "the changelog's latest entry is '$latest', not $version"
    # Whoever reads the changelog learns of every program the package installs.
    for file in "${expected_files[@]}"; do
      [[ $file == bin/* ]] || continue
      grep -qw -- "${file#bin/}" "$work/changelog" || fail "the changelog does not name ${file#bin/}"
    done
    # The copyright file's License paragraph is LICENSE's terms, indented, " ." for a blank.
    sed -n '/^License:/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$work/terms"
    sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '1{/^$/d}' >"$work/license_terms"
    diff -u "$work/license_terms" "$work/terms" || fail "the copyright file does not hold LICENSE's terms"
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$doc/copyright" ||
      fail "the copyright file does not name LICENSE's holder"
    ;;
  Lintian)
    if ! command -v lintian >/dev/null; then
      reason="lintian is not installed (scripts/install-deps.sh test installs it)"
      echo "SKIPPED: $reason"
      [ -n "$skip_notes" ] && echo "$reason" >>"$skip_notes"
      exit 77
    fi
    build_deb
    # Informational tags are shown, but only errors and warnings fail.
    lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1 ||
      fail "lintian reports the above"
    ;;
  *)
    echo "check_package.sh: unknown check '$check'" >&2
    exit 2
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
