# arch.sh: sourced by the scripts that build, test or package for a Debian architecture. For $arch
# (this machine's when empty) it sets what they need to know of it; an architecture that it does
# not know ends the script with one line and status 2.
#
# Usage: . lib/arch.sh   (in a script whose arguments may hold --arch ARCH or -a ARCH anywhere:
#                          it takes them out, and the other arguments stay in their order), or:
#                          arch=ARCH; . lib/arch.sh, from a function called without arguments
# Sets: arch; foreign (empty when arch is this machine's); build_dir (build, or build/ARCH for
# a foreign one); qemu and qemu_package (the VM's emulator), machine (its machine and CPU
# options), console (the guest's console), results_device (the guest's device that carries its
# results to the host) and results_modules (its drivers); kernel_package (Debian's kernel for
# that VM); emulator (qemu's user-mode emulator, which runs a foreign build's programs here).
left=$#
while [ $left -gt 0 ]; do
    case $1 in
    --arch | -a)
        [ $# -ge 2 ] && [ $left -ge 2 ] || { echo "$(basename "$0"): $1 needs an architecture" >&2; exit 2; }
        arch=$2
        shift 2
        left=$((left - 2))
        ;;
    --arch=*)
        arch=${1#--arch=}
        shift
        left=$((left - 1))
        ;;
    *)
        # Each other argument goes to the end, so that after one turn they are in their order.
        set -- "$@" "$1"
        shift
        left=$((left - 1))
        ;;
    esac
done
unset left
host_arch=$(dpkg --print-architecture)
arch=${arch:-$host_arch}
case $arch in
amd64)
    qemu=qemu-system-x86_64 qemu_package=qemu-system-x86 machine= console=ttyS0
    kernel_package=linux-image-amd64 emulator=qemu-x86_64 ;;
arm64)
    qemu=qemu-system-aarch64 qemu_package=qemu-system-arm machine="-M virt -cpu cortex-a57"
    console=ttyAMA0 kernel_package=linux-image-arm64 emulator=qemu-aarch64 ;;
armhf)
    qemu=qemu-system-arm qemu_package=qemu-system-arm machine="-M virt -cpu cortex-a15"
    console=ttyAMA0 kernel_package=linux-image-armmp emulator=qemu-arm ;;
*)
    echo "$(basename "$0"): unknown architecture \"$arch\"; known ones: amd64, arm64, armhf" >&2
    exit 2 ;;
esac
# The PC's second serial port; qemu's virt machine has only one under Debian 12's qemu (7.2), so
# there the results go onto a virtio disk (a virtio serial port may lose the last of what the
# guest wrote when it powers off at once; a disk's writes are done once sync returns).
results_device=ttyS1 results_modules=
[ "$console" = ttyS0 ] || results_device=vda results_modules="virtio_mmio virtio_blk"
foreign= build_dir=build
if [ "$arch" != "$host_arch" ]; then
    foreign=yes build_dir=build/$arch
fi

# The test VM's copy of an alsa-utils program (aseqdump, aplaymidi): this machine's own, or for a
# foreign architecture the one unpacked into TARGET_SYSTEM (see tests/vm/host/foreign-system.sh).
guest_program() { # NAME
    if [ -n "$foreign" ]; then
        echo "$TARGET_SYSTEM/$1"
    else
        command -v "$1"
    fi
}

# Tells the test VM's scripts of a foreign build in build_dir, as that build's CTest does.
export_target() {
    if [ -n "$foreign" ]; then
        TARGET_ARCH=$arch TARGET_SYSTEM=$(pwd)/$build_dir/vm-system TARGET_EMULATOR=$emulator
        export TARGET_ARCH TARGET_SYSTEM TARGET_EMULATOR
    fi
}
