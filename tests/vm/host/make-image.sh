#!/bin/sh
# make-image.sh: build the test VM (the host's kernel, or another architecture's, and an initramfs of busybox, ALSA's sequencer modules and the programs under test).
#
# Usage: make-image.sh OUTDIR [servers] DEST=SOURCE...
# Each SOURCE file is copied to /DEST in the initramfs, with the shared libraries it needs.
# "servers" adds the synthesizers and sound servers of tests/servers.txt (see copy_servers below).
# OUTDIR gets vmlinuz and initrd.gz; "init" among the DESTs is the guest's first process.
# With TARGET_ARCH set to another architecture than this machine's, as a cross-build's tests
# set it, the VM is of that architecture: its kernel and busybox come from TARGET_SYSTEM (see
# foreign-system.sh), and TARGET_EMULATOR runs its busybox here.
# With MAKE_IMAGE_TAKEN naming a file, each file that goes into the image is noted there too,
# by its real path: foreign-system.sh keeps of its libraries those alone.
set -eu
here=$(dirname "$0")
arch=${TARGET_ARCH:-}
. "$here/../../../lib/arch.sh"
servers_table=$here/../../servers.txt
. "$here/../../../lib/servers.sh"

outdir=$1
shift

if [ -n "$foreign" ]; then
    "$here/foreign-system.sh" "$arch" "$TARGET_SYSTEM"
    kernel=$TARGET_SYSTEM/vmlinuz
    sourcemoddir=$(cat "$TARGET_SYSTEM/moddir")
    kver=$(basename "$sourcemoddir")
    moddir=/lib/modules/$kver
    busybox=$TARGET_SYSTEM/busybox
    config=$TARGET_SYSTEM/kernel/boot/config-$kver
    whose="Debian's $arch kernel $kver"
else
    # (vmlinux where the architecture boots the kernel as an ELF file, as POWER does)
    # shellcheck disable=SC2012 # Debian's kernels, whose names have no blanks
    kernel=$(ls /boot/vmlinuz-* /boot/vmlinux-* 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$kernel" ]; then
        echo "make-image.sh: no kernel in /boot (install $kernel_package)" >&2
        exit 1
    fi
    kver=${kernel#/boot/vmlinu?-}
    moddir=/lib/modules/$kver
    sourcemoddir=$moddir
    busybox=/bin/busybox
    config=/boot/config-$kver
    whose="this machine's kernel $kver"
fi
# The kernel's configuration: in boot/ up to Debian 13, and from Debian 14 on beside its modules
# (an installed system links it into /boot too).
[ -e "$config" ] || config=$sourcemoddir/config

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root" # the guest's / : an ordinary user must be able to reach its programs
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root$moddir" "$root/usr/share"

# busybox provides the shell and every small command the guest uses.
cp "$busybox" "$root/bin/busybox"
for applet in $(${foreign:+"$TARGET_EMULATOR"} "$root/bin/busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# Copies a file, keeping its path, unless it is already there.
copy_file() {
    [ -e "$root$2" ] && return 0
    mkdir -p "$root$(dirname "$2")"
    cp -L "$1" "$root$2"
    [ -z "${MAKE_IMAGE_TAKEN:-}" ] || readlink -f "$1" >> "$MAKE_IMAGE_TAKEN"
}

# Copies the shared libraries (and the loader) that a program needs, at the paths ldd shows.
copy_libraries() {
    if [ -n "$foreign" ]; then
        copy_foreign_libraries "$1"
        return
    fi
    ldd "$1" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }' | while read -r lib; do
        copy_file "$lib" "$lib"
    done
}

# ldd cannot read another architecture's program: readelf names its loader and the libraries it
# needs, found here in the multiarch folders, else the cross toolchain's, those of the
# packages that foreign-system.sh unpacked into TARGET_SYSTEM/root (fluidsynth's), or a folder
# that the library's RUNPATH names (libpulse's own), here or under TARGET_SYSTEM/root; each goes
# to the guest's multiarch folder, where its loader finds it, with the libraries it needs in turn.
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2> /dev/null || true)
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2> /dev/null || true)
copy_foreign_libraries() { # FILE
    readelf -h "$1" > /dev/null 2>&1 || return 0 # a script
    loader=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
    [ -z "$loader" ] || copy_file "$loader" "$loader"
    for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        [ -e "$root/lib/$multiarch/$lib" ] && continue
        # (read again for each library, as the call for the one before may have changed it)
        runpath=$(readelf -d "$1" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]$/\1/p' | tr : ' ')
        found=
        for libdir in /lib/$multiarch /usr/lib/$multiarch /usr/$triplet/lib $runpath \
            ${TARGET_SYSTEM:+"$TARGET_SYSTEM/root/lib/$multiarch" "$TARGET_SYSTEM/root/usr/lib/$multiarch"} \
            $(for dir in $runpath; do echo "${TARGET_SYSTEM:-}/root$dir"; done); do
            [ -e "$libdir/$lib" ] && found=$libdir/$lib && break
        done
        if [ -z "$found" ]; then
            echo "make-image.sh: $1 needs $lib, which is not here for $arch" >&2
            exit 1
        fi
        copy_file "$found" "/lib/$multiarch/$lib"
        copy_foreign_libraries "$found"
    done
}

servers=
for pair in "$@"; do
    if [ "$pair" = servers ]; then
        servers=yes
        continue
    fi
    dest=/${pair%%=*}
    source=${pair#*=}
    if ! [ -e "$source" ]; then
        echo "make-image.sh: $source (for $dest) is missing: run scripts/setup.sh" >&2
        exit 1
    fi
    copy_file "$source" "$dest"
    copy_libraries "$source"
done

# Copies a module, as modules.dep names it, to the same path in the image without its compression:
# Debian 12 ships plain .ko files, Debian 13 xz-compressed ones, other kernels zstd or gzip ones.
# Uncompressed, they load with busybox's modprobe whatever decompressors it was built with.
copy_module() { # FILE
    plain=${1%.xz}
    plain=${plain%.zst}
    plain=${plain%.gz}
    [ -e "$root$moddir/$plain" ] && return 0
    mkdir -p "$root$(dirname "$moddir/$plain")"
    case $1 in
    *.xz) xz -dc ;;
    *.zst) zstd -dcq ;;
    *.gz) gzip -dc ;;
    *) cat ;;
    esac < "$sourcemoddir/$1" > "$root$moddir/$plain"
}

# The USB synthesizer needs the kernel's USB gadget drivers. A kernel built without them, as its
# configuration says (Debian's s390x, ppc64el and mips64el kernels have CONFIG_USB_GADGET not
# set), cannot have it: the image then says why in /no-usb-gadget, and the scenarios that plug
# it in skip by name (scenarios.sh). Where the configuration has them, or cannot be read, their
# modules must be there, as any other.
unset_options=
if [ -e "$config" ]; then
    for option in USB_GADGET USB_DUMMY_HCD USB_LIBCOMPOSITE USB_F_MIDI; do
        grep -Eq "^CONFIG_$option=[ym]\$" "$config" || unset_options="$unset_options${unset_options:+, }CONFIG_$option"
    done
fi
if [ -n "$unset_options" ]; then
    gadget_modules=
    case $unset_options in
    *,*) unset_options="$(echo "$unset_options" | sed 's/\(.*\), /\1 and /') are" ;;
    *) unset_options="$unset_options is" ;;
    esac
    echo "$whose has no USB gadget drivers ($unset_options not set in its $(basename "$config"))" > "$root/no-usb-gadget"
fi

# The sequencer modules, and for the USB synthesizer a virtual USB host and device controller
# (dummy_hcd), the USB MIDI gadget (libcomposite, usb_f_midi, set up through configfs), the host's
# USB MIDI driver (snd-usb-audio) and the sequencer port of each raw MIDI card (snd-seq-midi);
# with every module they depend on, for busybox's modprobe, whose modules.dep then names them
# uncompressed too. A module that the kernel has neither as a file nor built in stops the build.
# There is no /sbin/modprobe: the kernel cannot load a module on its own (such as snd-seq-dummy's
# "Midi Through" port), so each scenario has exactly the ports it sets up. A VM whose results go
# onto a virtio disk (lib/arch.sh) has that disk's drivers too (init.sh loads them).
sed -E 's/[.]ko[.](xz|zst|gz)/.ko/g' "$sourcemoddir/modules.dep" > "$root$moddir/modules.dep"
# (and those that the servers' sound needs, in the image that has them)
server_modules=
[ -z "$servers" ] || server_modules=$(servers_modules "$foreign")
for module in $vm_modules $gadget_modules $results_modules $server_modules; do
    files=$(grep -E "/${module}[.]ko([.](xz|zst|gz))?:" "$sourcemoddir/modules.dep" | tr -d ':')
    if [ -z "$files" ] && ! grep -qs "/${module}[.]ko\$" "$sourcemoddir/modules.builtin"; then
        echo "make-image.sh: the kernel $kver has no module $module (see $sourcemoddir/modules.dep)" >&2
        exit 1
    fi
    for file in $files; do
        copy_module "$file"
    done
done

# The synthesizers and sound servers of tests/servers.txt that this image's release and
# architecture have, from Debian's packages of the architecture: this machine's, or for another
# one those that foreign-system.sh unpacked into TARGET_SYSTEM/root. Each file of a row goes to
# its own path, where its program looks for it. A PipeWire configuration brings the modules that
# it and WirePlumber's load, where they are there (rtkit's is not, everywhere); PipeWire's other
# modules and plugins (cameras, Bluetooth, network audio, echo cancelling) stay out, as nothing
# here loads them, and their libraries would only make the image larger. Every image gets the
# table and its reader, which scenarios.sh reads its rows' setup words with.
sysroot=${foreign:+$TARGET_SYSTEM/root}
copy_server() {
    server_here "$foreign" || return 0
    # The loopback card's sound is recorded (tests/vm/guest/scenarios.sh).
    [ "$server_sound" != aloop ] || server_files="$server_files /usr/bin/arecord"
    # (each entry's pattern is matched below, in the system it comes from)
    set -f
    for entry in $(echo "$server_files" | sed "s|MULTIARCH|$multiarch|g"); do
        set +f
        case $entry in
        */)
            if ! [ -d "$sysroot$entry" ]; then
                echo "make-image.sh: $sysroot$entry (of $server_word in tests/servers.txt) is missing: run scripts/setup.sh" >&2
                exit 1
            fi
            mkdir -p "$root$entry"
            cp -r "$sysroot$entry." "$root$entry"
            continue
            ;;
        *=/*) dest=${entry%%=*} source=$sysroot${entry#*=} ;;
        *=*) dest=${entry%%=*} source=$here/../../${entry#*=} ;;
        *) source=$sysroot$entry dest= ;;
        esac
        # shellcheck disable=SC2086 # the path is a shell pattern
        for file in $source; do
            if ! [ -e "$file" ]; then
                echo "make-image.sh: $file (of $server_word in tests/servers.txt) is missing: run scripts/setup.sh" >&2
                exit 1
            fi
            copy_file "$file" "${dest:-${file#"$sysroot"}}"
            copy_libraries "$file"
        done
    done
    set +f
}
copy_servers() {
    servers_each copy_server
    modules=/usr/lib/$multiarch/pipewire-0.3
    for file in $(sed -n 's/^[[:space:]]*{ *name *= *\(libpipewire-module-[a-z0-9-]*\).*/\1/p' \
        "$root/usr/share/pipewire/pipewire.conf" "$root/usr/share/wireplumber/wireplumber.conf" 2> /dev/null |
        sort -u | while read -r module; do
        [ -e "$sysroot$modules/$module.so" ] && echo "$modules/$module.so"
    done); do
        copy_file "$sysroot$file" "$file"
        copy_libraries "$sysroot$file"
    done
}
[ -z "$servers" ] || copy_servers
cp "$servers_table" "$root/servers.txt"
cp "$here/../../../lib/servers.sh" "$root/servers.sh"

# alsa-lib reads its configuration before it opens the sequencer.
cp -r /usr/share/alsa "$root/usr/share/alsa"

mkdir -p "$outdir"
cp "$kernel" "$outdir/vmlinuz"
(cd "$root" && find . | cpio --quiet -o -H newc) | gzip -1 > "$outdir/initrd.gz"
