# The Debian packages made by CPack: cpack --preset package (or scripts/package.sh).
# pellago-play holds the headless player, relayboard and the examples, and needs no display;
# pellago holds the windows programs and depends on pellago-play of the same version. Until 1.2.0
# one package called pellago held everything, so pellago-play takes over its files from it. The
# first line of each description is its summary.
set(CPACK_PACKAGE_NAME pellago)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pellago developers")
set(CPACK_PACKAGE_CONTACT "The Pellago developers <pellago@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL play desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PLAY_PACKAGE_NAME ${PELLAGO_play_PACKAGE})
set(CPACK_DEBIAN_PLAY_DESCRIPTION
"play timed relay patterns to a relay board, without a display
pellago-play plays a saved sequence of timed relay patterns to a relay board
on a serial port on a 100 ms tick: from scripts, over SSH, or as a service,
with a control API, a page for a phone and MQTT with Home Assistant discovery.
.
This package also holds relayboard, a virtual relay board for trying it
without hardware, example sequences and a service example. It needs no
display; the windows programs that edit sequences are in the package pellago.")
set(CPACK_DEBIAN_PLAY_PACKAGE_BREAKS "pellago (<< 1.3.0~)")
set(CPACK_DEBIAN_PLAY_PACKAGE_REPLACES "pellago (<< 1.3.0~)")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ${PELLAGO_desktop_PACKAGE})
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
"edit and play timed relay patterns to a relay board on a serial port
Pellago edits a table of 100 steps, each saying which of eight relays are on
and for how long, and plays it to a relay board on a serial port on a 100 ms
tick, one ASCII command per step, repeated a set number of times or without
end. Sequences are saved to and loaded from a small text file.
.
This package holds the two windows programs, Pellago (decimal commands) and
PellagoHex (hexadecimal commands). The headless player pellago-play and the
virtual board relayboard come with the package pellago-play.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "${PELLAGO_play_PACKAGE} (= ${PROJECT_VERSION})")
include(CPack)
