# The Debian package of the kit: the programs, their man pages, and the
# reader library with headers and CMake package, as laid out by the install
# rules. `cpack -G DEB` in a build directory (or the `package` target) writes
# instrkit_<version>_<arch>.deb there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME instrkit)
set(CPACK_PACKAGE_VENDOR "Instrument kit maintainers")
set(CPACK_PACKAGE_CONTACT
  "Instrument kit maintainers <maintainers@users.noreply.c-seed-86564728.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "\
dactab prints the energy-sweep DAC table of an analyser with its calibrated
voltages and energies. cdfspan lists the first and last Epoch time and the
record count of CDF data files, one line per file, for indexing an archive;
cdfinfo shows a CDF file's facts, attributes and variables, as text or JSON;
spangaps lists the gaps, overlaps and duplicate files such an index shows,
and spanplot draws its coverage as an SVG timeline.
hdrpick prints the ;+ ... ;- documentation blocks of source files.
Also holds cdfread, the read-only CDF reader library behind cdfspan, as a
static library with headers and a CMake package (find_package(cdfread)).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Linking against the static library needs the development files of
# libdeflate, ISA-L and libmd, and pkg-config; only users of the library
# want them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libdeflate-dev, libisal-dev, libmd-dev, pkg-config, cmake")
# cdfspan links libdeflate.so.0, libisal.so.2 and libmd.so.0; dpkg-shlibdeps
# works out the Depends line (libdeflate0, libisal2, libmd0, libc6, ...) from the programs themselves. Without
# it (no dpkg-dev, or no `file` for CPack), the line is written by hand.
find_program(KIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KIT_FILE file)
if(KIT_DPKG_SHLIBDEPS AND KIT_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libdeflate0, libisal2, libmd0")
endif()
include(CPack)
