# The log archive is written with minizip.
# Global, so the tests can read archives back with it.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET GLOBAL minizip)
target_link_libraries(orvane_media PRIVATE PkgConfig::MINIZIP)
