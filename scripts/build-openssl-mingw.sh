#!/usr/bin/env bash
# Builds OpenSSL 3 as static libraries for 64-bit Windows (mingw-w64) from
# Debian's own source package, for the Windows programs. Nothing prebuilt is
# used: the upstream release tarball comes through apt (a private
# configuration whose deb-src lines copy the machine's deb lines; nothing
# under /etc is changed), apt checks it against the archive's signed index,
# and its OpenSSL signature is checked with gpgv against the key that the
# Debian part of the package carries.
#
#   build-openssl-mingw.sh            prints the install folder (bin/ include/ lib64/)
#
# The result is cached outside the work tree, in
#   ${ZK_OPENSSL_MINGW_CACHE:-${XDG_CACHE_HOME:-~/.cache}/zynkolvar/openssl-mingw64}/<key>
# where key = sha256 of (tarball sha256, Configure options, compiler
# version); a matching cache is reused without building. Progress goes to
# stderr, the install folder alone to stdout.
set -euo pipefail

CACHE=${ZK_OPENSSL_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar/openssl-mingw64}
TRIPLE=x86_64-w64-mingw32
CC_POSIX=${TRIPLE}-gcc-posix
CONFIGURE_OPTIONS=(mingw64 "--cross-compile-prefix=${TRIPLE}-" no-shared no-tests no-module)
JOBS=${ZK_JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}

say() { echo "build-openssl-mingw: $*" >&2; }
die() {
  say "$*"
  exit 1
}

command -v "$CC_POSIX" >/dev/null || die "$CC_POSIX not found (scripts/install-deps.sh --windows)"
for tool in apt-get gpgv gpg sha256sum tar make perl; do
  command -v "$tool" >/dev/null || die "$tool not found"
done

# --- The source, through a private apt configuration -------------------------
APT="$CACHE/apt"
mkdir -p "$APT/lists/partial" "$APT/archives/partial" "$APT/parts" "$APT/preferences.d"
SOURCES="$APT/sources.list"

# deb lines of the machine (one-line and deb822 forms) as deb-src lines.
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Paragraphs: Types, URIs, Suites, Components, Signed-By; Enabled: no skipped.
    awk '
      function flush() {
        if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled != "no" && uris != "" && suites != "") {
          n = split(uris, u, /[[:space:]]+/); m = split(suites, s, /[[:space:]]+/)
          opt = (signed != "") ? "[signed-by=" signed "] " : ""
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) if (u[i] != "" && s[j] != "")
            print "deb-src " opt u[i] " " s[j] " " components
        }
        types = uris = suites = components = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^[[:space:]]+/, "")
        if (key == "types") types = $0; else if (key == "uris") uris = $0
        else if (key == "suites") suites = $0; else if (key == "components") components = $0
        else if (key == "signed-by") signed = $0; else if (key == "enabled") enabled = tolower($0) }
      END { flush() }' "$f"
  done
} | sort -u >"$SOURCES.new"
[ -s "$SOURCES.new" ] || die "no Debian deb lines found under /etc/apt to copy as deb-src"
mv "$SOURCES.new" "$SOURCES"

apt_private=(
  -o "Dir::Etc::SourceList=$SOURCES"
  -o "Dir::Etc::SourceParts=$APT/parts"
  -o "Dir::Etc::Preferences=$APT/preferences"
  -o "Dir::Etc::PreferencesParts=$APT/preferences.d"
  -o "Dir::State=$APT"
  -o "Dir::State::Lists=$APT/lists"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "Dir::Cache=$APT"
  -o "Dir::Cache::Archives=$APT/archives"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
  -o "Acquire::Languages=none"
)
say "reading the source index (private apt lists in $APT)"
# A source that fails here (not every deb line has a deb-src twin) is only a
# warning; the download below tells whether Debian's was read.
apt-get "${apt_private[@]}" -qq update >&2 || say "apt-get update reported errors (going on)"

SRC="$CACHE/source"
mkdir -p "$SRC"
(cd "$SRC" && apt-get "${apt_private[@]}" -qq source --download-only openssl >&2) ||
  die "apt-get source --download-only openssl failed"

# The version apt chose: the highest that the index offers.
VERSION=$(apt-cache "${apt_private[@]}" showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1)
DSC="openssl_${VERSION#*:}.dsc"
if [ -z "$VERSION" ] || [ ! -f "$SRC/$DSC" ]; then die "no $DSC for openssl in $SRC"; fi
UPSTREAM=${VERSION%-*}
UPSTREAM=${UPSTREAM#*:}
# Earlier versions' files go (the cached builds stay under their own keys).
find "$SRC" -maxdepth 1 -type f -name 'openssl_*' ! -name "openssl_${VERSION#*:}.*" \
  ! -name "openssl_${UPSTREAM}.orig.*" -delete
TARBALL="$SRC/openssl_${UPSTREAM}.orig.tar.gz"
DEBIAN_PART=$(find "$SRC" -maxdepth 1 -name "openssl_${VERSION#*:}.debian.tar.*" | head -n1)
[ -f "$TARBALL" ] || die "no upstream tarball $TARBALL"
[ -f "$TARBALL.asc" ] || die "no upstream signature $TARBALL.asc"
[ -n "$DEBIAN_PART" ] || die "no Debian part for openssl $VERSION"

# --- The upstream signature ---------------------------------------------------
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
tar -xf "$DEBIAN_PART" -C "$WORK" debian/upstream/signing-key.asc ||
  die "the Debian part has no debian/upstream/signing-key.asc"
gpg --batch --quiet --homedir "$WORK" --dearmor <"$WORK/debian/upstream/signing-key.asc" >"$WORK/upstream.gpg"
gpgv --keyring "$WORK/upstream.gpg" "$TARBALL.asc" "$TARBALL" 2>"$WORK/gpgv.log" || {
  cat "$WORK/gpgv.log" >&2
  die "the OpenSSL signature of $(basename "$TARBALL") does not verify"
}
say "OpenSSL $UPSTREAM: upstream signature good ($(grep -o 'Good signature.*' "$WORK/gpgv.log" | head -n1))"

# --- The cache key ------------------------------------------------------------
TARBALL_SHA=$(sha256sum "$TARBALL" | cut -d' ' -f1)
COMPILER=$("$CC_POSIX" --version | head -n1)
KEY_TEXT=$(printf 'tarball %s\nconfigure %s\ncompiler %s\n' "$TARBALL_SHA" "${CONFIGURE_OPTIONS[*]}" "$COMPILER")
KEY=$(printf '%s' "$KEY_TEXT" | sha256sum | cut -c1-16)
PREFIX="$CACHE/$KEY"
if [ -f "$PREFIX/.complete" ] && [ "$(cat "$PREFIX/.complete")" = "$KEY_TEXT" ]; then
  say "reusing $PREFIX"
  echo "$PREFIX"
  exit 0
fi

# --- The build ----------------------------------------------------------------
say "building OpenSSL $UPSTREAM for $TRIPLE into $PREFIX (-j$JOBS)"
rm -rf "$PREFIX"
tar -xzf "$TARBALL" -C "$WORK"
TREE=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n1)
[ -n "$TREE" ] || die "the tarball holds no openssl-* folder"
(
  cd "$TREE"
  # The POSIX thread variant of the compiler, as the programs use.
  CC=gcc-posix CXX=g++-posix ./Configure "${CONFIGURE_OPTIONS[@]}" --prefix="$PREFIX" --libdir=lib64 \
    --openssldir="$PREFIX/ssl" >"$WORK/configure.log" 2>&1 || {
    tail -n 30 "$WORK/configure.log" >&2
    exit 1
  }
  make -j"$JOBS" build_libs >"$WORK/make.log" 2>&1 || {
    tail -n 40 "$WORK/make.log" >&2
    exit 1
  }
  make install_dev >>"$WORK/make.log" 2>&1 || {
    tail -n 40 "$WORK/make.log" >&2
    exit 1
  }
) || die "the OpenSSL build failed"
printf '%s' "$KEY_TEXT" >"$PREFIX/.complete"
say "built $PREFIX"
echo "$PREFIX"
