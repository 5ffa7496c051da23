# VP8 encoding and decoding.
pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
target_link_libraries(orvane_media PRIVATE PkgConfig::VPX)
