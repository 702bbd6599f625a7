# Shared by the cross toolchain files (aarch64-linux-gnu.cmake,
# arm-linux-gnueabihf.cmake): Debian's cross compiler for WIRROW_CROSS_TRIPLE,
# the foreign libraries from a sysroot of the build's own, and qemu-user to
# run what the build runs (the tests' discovery, ctest).
#
# The sysroot holds only the foreign libraries and their headers, unpacked
# from Debian's packages by scripts/cross-check (apt-get download + dpkg -x);
# the C library, libstdc++ and their headers come with the cross compiler
# (/usr/TRIPLE). Why not a full sysroot: installing the foreign packages
# with apt-get would replace host packages that are not co-installable
# (libsimdjson-dev), and the cross compiler already has the rest.
#
# The Pd external is built too (Pd's header comes from the sysroot's
# puredata-dev), so that the ARM deken packages are made from a build that
# compiles here; its tests, which need Pd itself, are not run under the
# emulator.
#
# Cache settings:
#   WIRROW_SYSROOT  the unpacked packages (default: build-sysroot-ARCH in
#                   the source tree, where scripts/cross-check puts them)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${WIRROW_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${WIRROW_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${WIRROW_CROSS_TRIPLE}-g++)

get_filename_component(wirrow_cross_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(WIRROW_SYSROOT "${wirrow_cross_source}/build-sysroot-${WIRROW_CROSS_ARCH}" CACHE PATH
    "Foreign libraries unpacked from Debian's ${WIRROW_CROSS_ARCH} packages")
set(wirrow_cross_libdir "${WIRROW_SYSROOT}/usr/lib/${WIRROW_CROSS_TRIPLE}")

# Packages are looked up in the sysroot (and the cross compiler's own
# folder), programs on the build machine.
set(CMAKE_FIND_ROOT_PATH "${WIRROW_SYSROOT}" "/usr/${WIRROW_CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the sysroot's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${wirrow_cross_libdir}/pkgconfig:${WIRROW_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${WIRROW_SYSROOT}")
# The sysroot's headers are system headers, as the build machine's own
# /usr/include is: warnings inside them are not ours (-isystem wins over an
# -I of the same folder that a target adds).
string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${WIRROW_SYSROOT}/usr/include")
# The linker finds what the sysroot's libraries need beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${wirrow_cross_libdir}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${wirrow_cross_libdir}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${wirrow_cross_libdir}")

# qemu-user runs the foreign programs. The C library and the loader come
# from the cross compiler's folder through QEMU_LD_PREFIX; the sysroot's
# libraries through LD_LIBRARY_PATH, set for the emulated program only
# (QEMU_SET_ENV), since the programs' build RPATH does not reach the
# libraries that a library loads (libsndfile's codecs). Why QEMU_LD_PREFIX
# and not qemu's -L: with -L the emulated process hung in fork() on our
# machines, and the tests fork (the command-line tests start programs).
find_program(WIRROW_QEMU qemu-${WIRROW_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "QEMU_LD_PREFIX=/usr/${WIRROW_CROSS_TRIPLE}"
                                  "QEMU_SET_ENV=LD_LIBRARY_PATH=${wirrow_cross_libdir}"
                                  "${WIRROW_QEMU}")
