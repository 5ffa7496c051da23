# The streams resample between the G.711 rate and the mixer's with speexdsp.
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
target_link_libraries(orvane_media PRIVATE PkgConfig::SPEEXDSP)
# Opus at 48 kHz, the mixer's own rate.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
target_link_libraries(orvane_media PRIVATE PkgConfig::OPUS)
