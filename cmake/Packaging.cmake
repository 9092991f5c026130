# The Debian package made by CPack: cpack --preset package (or scripts/package.sh).
set(CPACK_PACKAGE_NAME pellago)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pellago developers")
set(CPACK_PACKAGE_CONTACT "The Pellago developers <pellago@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play timed relay patterns to a relay board on a serial port")
set(CPACK_PACKAGE_DESCRIPTION
"Pellago edits a table of 100 steps, each saying which of eight relays are on
and for how long, and plays it to a relay board on a serial port on a 100 ms
tick, one ASCII command per step, repeated a set number of times or without
end. Sequences are saved to and loaded from a small text file.
.
The package holds two windows programs, Pellago (decimal commands) and
PellagoHex (hexadecimal commands), pellago-play, which plays a saved sequence
without a display (from scripts, over SSH, as a service), relayboard, a
virtual relay board for trying them without hardware, and example sequences.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
