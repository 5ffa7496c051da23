# STUN message integrity is HMAC-SHA1 from OpenSSL's libcrypto; its
# fingerprint and the candidate foundations are zlib's CRC-32; TURN over TLS
# is libssl's.
find_package(OpenSSL 3.0 REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(orvane_media PRIVATE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
