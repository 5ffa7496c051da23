# SRTP with libsrtp2; key material from OpenSSL's random source.
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
target_link_libraries(orvane_media PRIVATE PkgConfig::SRTP2 OpenSSL::Crypto)
