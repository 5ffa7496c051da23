# DTLS-SRTP with OpenSSL's libssl.
target_link_libraries(orvane_media PRIVATE OpenSSL::SSL)
