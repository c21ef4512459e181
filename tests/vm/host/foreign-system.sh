#!/bin/sh
# foreign-system.sh: take what the test VM of another architecture runs (Debian's kernel for it,
# of kernel_arch in lib/arch.sh, with its modules, busybox-static, aseqdump, aplaymidi and aconnect
# from alsa-utils, and the synthesizers and sound servers of tests/servers.txt that have packages
# of another architecture, with the libraries they need) out of that architecture's .deb files
# into DIR, once: nothing goes into this machine's /boot or /usr.
#
# Usage: foreign-system.sh ARCH DIR
# DIR gets vmlinuz, kernel/ (the package's files, with modules.dep made by depmod, and of its
# modules only those of the image), busybox, aseqdump, aplaymidi and aconnect, root/ (the
# library packages that the servers depend on, and the servers' own packages, unpacked, where
# make-image.sh looks for their files, and outside usr/share only those files that an image
# takes), and "ready" last, which names the servers' packages; a DIR whose "ready" names those
# of the table now is left as it is.
# Needs ARCH as a foreign architecture of dpkg, with apt's lists for it (scripts/setup.sh --arch).
set -eu
here=$(dirname "$0")
arch=$1 dir=$2
. "$here/../../../lib/arch.sh"
servers_table=$here/../../servers.txt
. "$here/../../../lib/servers.sh"
# The servers' packages of ARCH (tests/servers.txt's foreign column), which are unpacked whole:
# their libraries come with them below. The modules that their sound needs stay in the kernel's.
servers=$(servers_packages "$arch" | sort -u)
server_modules=$(servers_modules "$arch")
ready() { [ -e "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$servers" ]; }
ready && exit 0
# The run of make-image.sh that this script starts while it makes DIR (see below) takes DIR as it
# is: FOREIGN_SYSTEM_MAKING names it.
[ "${FOREIGN_SYSTEM_MAKING:-}" != "$dir" ] || exit 0
# One run makes DIR; one that starts meanwhile (CTest runs VM tests at once) waits, and takes it.
mkdir -p "$(dirname "$dir")"
exec 9> "$dir.lock"
flock 9
ready && exit 0

rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/kernel" "$dir/extra" "$dir/root"
# The metapackage (linux-image-arm64) names the kernel's own package; it is of kernel_arch, which
# may be another architecture than the programs' (lib/arch.sh). Up to Debian 13 that package holds
# the files; Debian 14's depends on those of the same version that hold them: linux-binary-VERSION
# (the image), linux-modules-VERSION and linux-base-VERSION (the configuration, modules.builtin).
kernel=$(apt-cache depends "$kernel_package:$kernel_arch" | awk '/Depends: linux-image-/ { print $2; exit }')
if [ -z "$kernel" ]; then
    echo "foreign-system.sh: apt knows no $kernel_package:$kernel_arch (run scripts/setup.sh --arch $arch)" >&2
    exit 1
fi
version=${kernel#linux-image-}
version=${version%:*}
kernel="$kernel $(apt-cache depends "$kernel" | awk -v version="$version" '$1 == "Depends:" {
    name = $2; sub(/:.*/, "", name)
    if (name ~ "^linux-(binary|modules|base)-" && substr(name, length(name) - length(version) + 1) == version) print $2 }')"
# The servers' libraries come from the packages of ARCH that apt would install with them, with
# the alternatives that apt picks (Debian 13 has both SDL2 and sdl2-compat, which would load an
# SDL3 that the image does not hold), less those of ARCH installed here already, whose libraries
# make-image.sh finds in this machine's multiarch folders. Only the library packages (lib*,
# zlib1g) hold them, and make-image.sh picks out the files it needs with readelf (PipeWire's
# modules and plugins, and JACK's drivers, are in library packages too).
# A Multi-Arch: same library of ARCH whose version is not this machine's instance's (a rebuild of
# one architecture alone: forky's libabsl20260526 is 20260526.0-2+b1 on amd64, 20260526.0-2 on
# i386) is one that apt will not install unasked, as it would remove this machine's: apt says
# which ("... but it is not going to be installed"), and the simulation, which installs nothing,
# asks for them by name.
request=$servers
tries=0
# shellcheck disable=SC2086 # one word a package
until apt-get install -s --no-install-recommends $request > "$dir/simulate.log" 2>&1; do
    more=$(sed -n "s/.*Depends: \([^ ]*:$arch\) .*but it is not going to be installed.*/\1/p" "$dir/simulate.log" | sort -u)
    tries=$((tries + 1))
    if [ -z "$more" ] || [ $tries -gt 5 ]; then
        tail -n 5 "$dir/simulate.log" >&2
        echo "foreign-system.sh: apt cannot install the servers of $arch here; all it printed is in $dir/simulate.log" >&2
        exit 1
    fi
    request="$request $more"
done
libraries=$(awk -v arch="$arch" '$1 == "Inst" && $2 ~ "^(lib|zlib).*:" arch "$" { print $2 }' "$dir/simulate.log")
# shellcheck disable=SC2086 # one word a package
if ! (cd "$dir/debs" && apt-get download $kernel "busybox-static:$arch" "alsa-utils:$arch" \
    $servers $libraries) > "$dir/download.log" 2>&1; then
    tail -n 5 "$dir/download.log" >&2
    echo "foreign-system.sh: apt-get download failed; all it printed is in $dir/download.log" >&2
    exit 1
fi
# Each package goes once it is unpacked, so that the disk does not hold it twice. The kernel's
# come without the device trees of the boards that it runs on (up to 113 MB), as qemu makes
# the one of its virtual machine.
for deb in "$dir"/debs/linux-*.deb; do
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir/kernel" --exclude='*.dtb' --exclude='*.dtbo'
    rm "$deb"
done
unpack() { # FOLDER DEB...
    into=$1
    shift
    for deb in "$@"; do
        dpkg-deb -x "$deb" "$into"
        rm "$deb"
    done
}
unpack "$dir/extra" "$dir"/debs/busybox-static_*.deb "$dir"/debs/alsa-utils_*.deb
# shellcheck disable=SC2046 # the servers' package files, whose Debian names have no blanks
unpack "$dir/root" "$dir"/debs/lib*.deb $(for package in $servers; do echo "$dir/debs/${package%:*}_*.deb"; done)

# The package has no modules.dep: its postinst runs depmod, here on the unpacked tree.
# Debian 12 unpacks the modules in lib/modules, later releases in usr/lib/modules.
# shellcheck disable=SC2012 # the first path that exists; Debian's names have no blanks
moddir=$(ls -d "$dir"/kernel/lib/modules/* "$dir"/kernel/usr/lib/modules/* 2> /dev/null | head -n 1)
kver=$(basename "$moddir")
depmod -b "${moddir%/lib/modules/*}" "$kver"
# Only the modules that make-image.sh takes stay, with all that they depend on: the others are
# most of the package, hundreds of MB in every root that tests this architecture.
for module in $vm_modules $gadget_modules $results_modules $server_modules; do
    grep -E "/${module}[.]ko([.](xz|zst|gz))?:" "$moddir/modules.dep" | tr -d ':' | tr ' ' '\n'
done | sort -u > "$dir/modules.kept"
(cd "$moddir" && find . -name '*.ko*' -type f | sed 's|^[.]/||' | sort | comm -23 - "$dir/modules.kept" | xargs -r rm -f)
# (vmlinux where the kernel is booted as an ELF file, as ppc64el's is, or is an uncompressed
# Image, as riscv64's is; up to Debian 13 in boot/, from Debian 14 on beside its modules)
# shellcheck disable=SC2012 # the first path that exists; Debian's names have no blanks
image=$(ls "$dir/kernel/boot/vmlinuz-$kver" "$dir/kernel/boot/vmlinux-$kver" "$moddir/vmlinuz" "$moddir/vmlinux" 2> /dev/null | head -n 1)
if [ -z "$image" ]; then
    echo "foreign-system.sh: the packages of $kernel hold no kernel image for $kver" >&2
    exit 1
fi
mv "$image" "$dir/vmlinuz"
echo "$moddir" > "$dir/moddir"
# Debian 12 has busybox in /bin, later releases in /usr/bin.
# shellcheck disable=SC2012 # the first path that exists; Debian's names have no blanks
cp "$(ls "$dir"/extra/bin/busybox "$dir"/extra/usr/bin/busybox 2> /dev/null | head -n 1)" "$dir/busybox"
cp "$dir/extra/usr/bin/aseqdump" "$dir/extra/usr/bin/aplaymidi" "$dir/extra/usr/bin/aconnect" "$dir/"
rm -rf "$dir/debs" "$dir/extra"

# Of root/, only the files that an image takes stay, and usr/share, whose folders make-image.sh
# copies whole: make-image.sh, run here on all that an image takes from DIR (the programs above
# and tests/servers.txt's rows), notes each file that it copies (MAKE_IMAGE_TAKEN), and the
# others go.
# They are most of root/, libraries, plugins and programs that no image loads: among them Mesa's
# libgallium with libLLVM and libz3 (up to 230 MB), which SDL, FluidSynth's audio, depends on
# and loads only to draw on a display. An image that would need a file that went fails by name
# ("make-image.sh: ... needs ..."), as it does where a library is missing.
real=$(cd "$dir" && pwd -P)
rm -rf "$dir/taken" "$dir/probe"
if ! FOREIGN_SYSTEM_MAKING=$real MAKE_IMAGE_TAKEN=$dir/taken TARGET_ARCH=$arch TARGET_SYSTEM=$real \
    TARGET_EMULATOR=${TARGET_EMULATOR:-$emulator} "$here/make-image.sh" "$dir/probe" servers \
    "bin/aseqdump=$dir/aseqdump" "bin/aplaymidi=$dir/aplaymidi" "bin/aconnect=$dir/aconnect" \
    > "$dir/probe.log" 2>&1; then
    tail -n 5 "$dir/probe.log" >&2
    echo "foreign-system.sh: make-image.sh failed on the programs of $dir; all it printed is in $dir/probe.log" >&2
    exit 1
fi
rm -rf "$dir/probe" "$dir/probe.log"
sort -u -o "$dir/taken" "$dir/taken"
if ! grep -qF "$real/root/" "$dir/taken"; then
    echo "foreign-system.sh: make-image.sh took nothing of $dir/root, not even FluidSynth's library: nothing is removed" >&2
    exit 1
fi
find "$real/root" -type f ! -path "$real/root/usr/share/*" | sort | comm -23 - "$dir/taken" | xargs -r rm -f
echo "$servers" > "$dir/ready"
