# shellcheck shell=sh disable=SC2034 # it sets variables for the scripts that source it
# arch.sh: sourced by the scripts that build, test or package for a Debian architecture. For $arch
# (this machine's when empty) it sets what they need to know of it; an architecture that it does
# not know ends the script with one line and status 2.
#
# Usage: . lib/arch.sh   (in a script whose arguments may hold --arch ARCH or -a ARCH anywhere:
#                          it takes them out, and the other arguments stay in their order), or:
#                          arch=ARCH; . lib/arch.sh, from a function called without arguments
# Sets: arch; foreign (empty when arch is this machine's); build_dir (build, or build/ARCH for
# a foreign one); qemu and qemu_package (the VM's emulator, as the release packages it, which the
# autopkgtest depends on), qemu_suite and qemu_suite_packages (where the release's own qemu cannot
# run the VM, another suite of the release, and the packages that scripts/setup.sh takes from it
# instead; empty otherwise), machine (its machine and CPU
# options), console (the guest's console), results_device (the guest's device that carries its
# results to the host), results_modules (the drivers that the guest loads for it) and
# results_disk (where it is a disk, vda: qemu's device for it); kernel_package (Debian's kernel
# for that VM) and kernel_arch (the Debian architecture of that package: arch, but where that
# release has no kernel of arch's own that boots in qemu); kernel_options (what the VM's kernel
# command line needs besides the console, or nothing); cross_packages (Debian's cross toolchain
# for arch: crossbuild-essential-ARCH where Debian has it); dpkg_options (an option of dpkg's
# that scripts/setup.sh's install of arch's packages needs, or nothing); emulator (qemu's user-mode emulator,
# which runs a foreign build's programs here); asan and ubsan: whether Debian has that
# architecture's runtime of AddressSanitizer (libasan8) and of UndefinedBehaviorSanitizer
# (libubsan1), yes or no (see tests/CMakeLists.txt); cpus, the most CPUs that the VM's machine runs
# (tests/vm/host/run-vm.sh gives a VM one unless its job asks for more);
# audio_levels, whether FluidSynth's recording there keeps time well enough for its levels to be
# checked (tests/CMakeLists.txt); leak_check, whether the sanitized pass runs AddressSanitizer's
# leak check as the tool exits (tests/CMakeLists.txt); vm_modules and gadget_modules, the kernel
# modules of every test VM (tests/vm/host/make-image.sh): the sequencer's and the USB
# synthesizer's, and its gadget drivers where the kernel has them. Facts that differ between
# releases are those of this machine's release (host_release, from /etc/os-release: in
# maint/in-debian.sh's root, the root's; empty on testing and unstable, whose os-release has no
# number), or of the release arch_release where that is set (as .ci/run sets it to choose its
# runs).
# Each fact that turns a check off is checked where CI runs that target: asan=no and ubsan=no
# against the release's archive (tests/vm/host/runtimes.sh), audio_levels=no against the
# recording's own check (tests/vm/host/audio-levels.sh). leak_check=no is a cost, which no test
# can prove false: its case says what it saves.
left=$#
while [ $left -gt 0 ]; do
    case $1 in
    --arch | -a)
        # shellcheck disable=SC2015 # either test that fails is a missing architecture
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
host_release=${arch_release:-$(. /etc/os-release && echo "${VERSION_ID:-}")}
arch=${arch:-$host_arch}
# What most architectures have; a case below sets what its own differs in.
results_device= results_modules= results_disk= asan=yes ubsan=yes kernel_arch= cpus=2 audio_levels=yes
qemu_suite= qemu_suite_packages= kernel_options= cross_packages= dpkg_options=
leak_check=yes
vm_modules="snd-seq snd-seq-dummy snd-hrtimer configfs snd-usb-audio snd-seq-midi"
gadget_modules="dummy_hcd libcomposite usb_f_midi"
case $arch in
amd64)
    qemu=qemu-system-x86_64 qemu_package=qemu-system-x86 machine= console=ttyS0
    kernel_package=linux-image-amd64 emulator=qemu-x86_64 ;;
arm64)
    # Debian 12's AddressSanitizer for arm64 (GCC 12's libasan8) is so slow to check for leaks as
    # each run of the tool exits that the check would be most of its sanitized pass: there the pass
    # goes without it, which the other architectures' passes, running the same code, keep. It
    # saves 11 s of the VM's time at each run of the tool: 7 of the pass's 8 minutes, measured in
    # CI (126 s without). A cost, which no test checks.
    [ "$host_release" != 12 ] || leak_check=no
    qemu=qemu-system-aarch64 qemu_package=qemu-system-arm machine="-M virt -cpu cortex-a57"
    console=ttyAMA0 kernel_package=linux-image-arm64 emulator=qemu-aarch64 ;;
armhf)
    qemu=qemu-system-arm qemu_package=qemu-system-arm machine="-M virt -cpu cortex-a15"
    console=ttyAMA0 kernel_package=linux-image-armmp emulator=qemu-arm ;;
armel)
    # Debian's armel kernels (rpi, marvell) are for their boards alone: the rpi kernel has no GIC,
    # no architected timer and no SMP, so it boots on qemu's raspi0 (512 MiB, one core, no virtio)
    # but not on virt. The VM is armhf's, whose ARMv7 kernel runs armel's ARMv5 EABI soft-float
    # programs as it runs armhf's (its kuser helpers give them their atomic operations).
    # Its FluidSynth is soft-float code, which the emulator runs slowly: where its recording falls
    # behind the guest's clock, the levels' test skips by name, as on any VM too slow for real time,
    # and where it keeps time, they are checked.
    qemu=qemu-system-arm qemu_package=qemu-system-arm machine="-M virt -cpu cortex-a15"
    console=ttyAMA0 kernel_package=linux-image-armmp kernel_arch=armhf emulator=qemu-arm ;;
i386)
    qemu=qemu-system-i386 qemu_package=qemu-system-x86 machine= console=ttyS0
    kernel_package=linux-image-686 emulator=qemu-i386
    # Debian has no i386 kernel after 12: there an i386 system runs on the amd64 kernel, and the
    # programs reach the sequencer through its 32-bit compatibility layer. (Testing and unstable
    # have no number, and no i386 kernel either.)
    if [ "$host_release" != 12 ]; then
        qemu=qemu-system-x86_64 kernel_package=linux-image-amd64 kernel_arch=amd64
    fi ;;
riscv64)
    # AddressSanitizer's leak check, as each run of the tool exits, takes 7 s of the emulated
    # guest's CPU (a run that SIGTERM ends, without it, takes 1.4 s in all): there the sanitized
    # pass goes without it, as on Debian 12's arm64. It saves most of the pass, measured in CI:
    # 249 s of the guest's CPU with it on a loaded host, 70 s without. A cost, which no test checks.
    leak_check=no
    # qemu's default firmware for virt, OpenSBI, starts the kernel given by -kernel (Debian 13's
    # qemu-system-riscv depends on opensbi, Debian 12's qemu-system-misc does not). Its CPU
    # pages with Sv39 alone, as the RISC-V boards' do (a VisionFive 2's U74, say): under qemu's
    # default Sv57, every program built with AddressSanitizer faults as it starts, its shadow
    # memory being laid out for 39-bit addresses.
    # From Debian 13 on its emulator has a package of its own, which Debian 14's qemu-system-misc
    # no longer depends on.
    qemu=qemu-system-riscv64 qemu_package="qemu-system-riscv opensbi"
    [ "$host_release" != 12 ] || qemu_package="qemu-system-misc opensbi"
    machine="-M virt -cpu rv64,sv48=off,sv57=off"
    console=ttyS0 kernel_package=linux-image-riscv64 emulator=qemu-riscv64 ;;
s390x)
    # The console is the SCLP's, which qemu's first -serial is; the results go onto a virtio disk
    # on the channel subsystem (virtio_ccw is built into the kernel).
    # Debian 12's qemu (7.2) corrupts the guest's registers now and then where its timer interrupts
    # come often, as the sequencer's high-resolution timer makes them while the receiver runs: a
    # return that lands at the entry of the function it left, a compare-and-swap on an odd
    # address. Its kernel then oopses, most often as the first receiver closes its client.
    # bookworm-backports' qemu (10.0) runs the same image without it (docs/testing.md). There,
    # as from Debian 13 on, the emulator has a package of its own (which Debian 14's
    # qemu-system-misc no longer depends on); from backports come the two that it shares with the
    # others too.
    qemu=qemu-system-s390x qemu_package=qemu-system-s390x machine="-M s390-ccw-virtio"
    if [ "$host_release" = 12 ]; then
        # shellcheck disable=SC2100 # a package's name, not a subtraction
        qemu_package=qemu-system-misc
        qemu_suite=bookworm-backports qemu_suite_packages="qemu-system-s390x qemu-system-common qemu-system-data"
    fi
    console=ttysclp0 kernel_package=linux-image-s390x emulator=qemu-s390x
    results_device=vda results_modules=virtio_blk results_disk=virtio-blk-ccw ;;
ppc64el)
    # A pseries machine's console is its hypervisor's (hvc0, qemu's first -serial). Software
    # emulation has none of the speculation workarounds that the machine asks for by default
    # (qemu warns of each): they are turned off.
    qemu=qemu-system-ppc64 qemu_package=qemu-system-ppc
    machine="-M pseries,cap-cfpc=broken,cap-sbbc=broken,cap-ibs=broken,cap-ccf-assist=off -cpu power9"
    console=hvc0 kernel_package=linux-image-powerpc64le emulator=qemu-ppc64le ;;
loong64)
    # Debian's loong64 kernel is an EFI image, which qemu loads with -kernel on its virt machine
    # from Debian 14's qemu (11.1) on: Debian 12's (7.2) says "The image is not ELF". Debian has
    # loong64 from 14 on, so its VM always has that release's qemu, or a later one. As it boots,
    # the kernel's i8042 driver reads a legacy I/O port that the virt machine does not have, and
    # the kernel dies ("Attempted to kill init!"): the driver's init is left out, as no keyboard
    # or mouse is there anyway. Debian has no crossbuild-essential-loong64: the cross compiler and
    # loong64's C library are named one by one.
    # Its virt machine has its virtio devices on PCI alone, which the kernel finds through the
    # ACPI tables of the machine's EFI firmware (qemu-efi-loongarch64), which then starts it:
    # without firmware the kernel has neither, and the results would go on a serial port, whose
    # bytes cost the host so dearly there that sending a boot's 10 MB took 100 to 400 s.
    qemu=qemu-system-loongarch64 qemu_package="qemu-system-misc qemu-efi-loongarch64"
    machine="-M virt -bios /usr/share/qemu-efi-loongarch64/QEMU_EFI.fd"
    console=ttyS0 kernel_package=linux-image-loong64 emulator=qemu-loongarch64
    results_modules="virtio_pci virtio_blk" results_disk=virtio-blk-pci results_device=vda
    kernel_options=initcall_blacklist=i8042_init
    cross_packages="g++-loongarch64-linux-gnu libc6-dev:loong64"
    # forky's loong64 builds of some Multi-Arch: same libraries (librtmidi7, librtaudio7,
    # libsamplerate0, libxcb1) ship another changelog.Debian.gz than amd64's of the same version,
    # and dpkg refuses to unpack them beside this machine's ("trying to overwrite shared"): a
    # fault of those packages. The install of the architecture's packages leaves their changelogs
    # out, and nothing else.
    dpkg_options="--path-exclude=/usr/share/doc/*/changelog.Debian.gz" ;;
mips64el)
    # Debian 12 has neither sanitizer's runtime for mips64el (no libasan8, no libubsan1). The
    # Malta board has one CPU for this kernel, which does not boot on two. Its results go on its
    # second serial port (see below).
    cpus=1 results_device=ttyS1
    qemu=qemu-system-mips64el qemu_package=qemu-system-mips machine="-M malta -cpu MIPS64R2-generic"
    console=ttyS0 kernel_package=linux-image-5kc-malta emulator=qemu-mips64el asan=no ubsan=no ;;
*)
    echo "$(basename "$0"): unknown architecture \"$arch\"; known ones: amd64, arm64, armhf, armel, i386, loong64, riscv64, s390x, ppc64el, mips64el" >&2
    exit 2 ;;
esac
kernel_arch=${kernel_arch:-$arch}
cross_packages=${cross_packages:-crossbuild-essential-$arch}
# The results go onto a virtio disk (a virtio serial port may lose the last of what the guest
# wrote when it powers off at once; a disk's writes are done once sync returns): on PCI (the PC,
# pseries), over MMIO on qemu's virt machines (ARM's, RISC-V's); s390x names its own above. The
# Malta board (mips64el) sends them on the second serial port, though each byte through an
# emulated serial port costs the host dearly.
if [ -z "$results_device" ]; then
    results_device=vda results_modules="virtio_pci virtio_blk" results_disk=virtio-blk-pci
    case $machine in
    *virt*) results_modules="virtio_mmio virtio_blk" results_disk=virtio-blk-device ;;
    esac
fi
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
