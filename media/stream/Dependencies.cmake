# The streams resample between the G.711 rate and the mixer's with speexdsp.
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
target_link_libraries(orvane_media PRIVATE PkgConfig::SPEEXDSP)
