# Cross-builds for another Debian architecture with Debian's cross toolchain and multiarch -dev
# packages (scripts/setup.sh --arch ARCH installs them):
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DDEB_HOST_ARCH=arm64
# CTest runs the built programs here through qemu's user-mode emulator for that architecture.
if(NOT DEB_HOST_ARCH)
    message(FATAL_ERROR "debian-cross.cmake: set DEB_HOST_ARCH, such as arm64 or armhf")
endif()
# CMake reads this file again for each compiler check, which must see the same architecture.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEB_HOST_ARCH QEMU_USER)

# Asks dpkg what it calls the architecture: the GNU triplet of its toolchain, and its CPU.
function(deb_host variable result)
    execute_process(COMMAND dpkg-architecture -a${DEB_HOST_ARCH} -q${variable}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR value STREQUAL "")
        message(FATAL_ERROR "debian-cross.cmake: dpkg-architecture does not know ${DEB_HOST_ARCH}")
    endif()
    set(${result} ${value} PARENT_SCOPE)
endfunction()
deb_host(DEB_HOST_GNU_TYPE triplet)
deb_host(DEB_HOST_GNU_CPU cpu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cpu})
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config)
# qemu-aarch64 for arm64, qemu-arm for armhf and armel, qemu-i386 for i386 (whose CPU dpkg calls
# i686), by its full path (host-check starts the tool with it): it finds the loader and
# libraries at their multiarch paths, where the -dev packages' dependencies put them. Where the
# emulator is not named after the CPU (qemu-ppc64le for powerpc64le), scripts/build.sh gives it as
# QEMU_USER, from lib/arch.sh.
string(REGEX REPLACE "^i[3-6]86$" "i386" qemu_cpu ${cpu})
find_program(QEMU_USER qemu-${qemu_cpu} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER})
