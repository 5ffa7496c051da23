/*
 * Holds the SIP messages as complete wire bytes, built once at program start and then only read.
 * Call messages are put together by withBody, which works out the length header, and the framing
 * case by manyNames. The benchmarks walk kCorpus or pick from it by index and parse views of its
 * text, so nothing is copied from it for a run. ParseCompare stops at kCallMessages, while
 * ParseBench covers the whole array, which makes the order of the entries matter to both.
 */
#pragma once
// The messages the parse benchmarks run: the five of a call and a
// registration first, then a stress case for framing.
#include "resip/rutil/Data.hxx"

#include <cstdio>
#include <iterator>

namespace resip::bench
{

// Shared by the INVITE and the 200 OK. SDP, like the headers, ends each line with CRLF, and the
// last CRLF counts in the body's length.
inline const char* const kSdp = "v=0\r\n"
                         "o=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\n"
                         "s=-\r\n"
                         "c=IN IP4 192.0.2.10\r\n"
                         "t=0 0\r\n"
                         "m=audio 49170 RTP/AVP 0 8 101\r\n"
                         "a=rtpmap:0 PCMU/8000\r\n"
                         "a=rtpmap:8 PCMA/8000\r\n"
                         "a=rtpmap:101 telephone-event/8000\r\n"
                         "a=fmtp:101 0-16\r\n"
                         "a=sendrecv\r\n";

// Appends Content-Length and the blank line, so a body can be edited without counting its bytes:
// the NOTIFY's "SIP/2.0 180 Ringing" with its CRLF gives 21, an empty body gives 0. The head must
// end with CRLF and carry neither a Content-Length nor the blank line itself.
inline Data withBody(const char* head, const Data& body)
{
   return Data(head) + "Content-Length: " + Data(body.size()) + "\r\n\r\n" + body;
}

// Many distinct extension names within the limits: framing must stay
// linear in the message size.
inline Data manyNames()
{
   Data out("OPTIONS sip:bob@biloxi.example.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnames\r\n"
            "To: <sip:bob@biloxi.example.com>\r\n"
            "From: <sip:alice@atlanta.example.com>;tag=1\r\n"
            "Call-ID: names@192.0.2.10\r\n"
            "CSeq: 1 OPTIONS\r\n");
   // The names run from ...-0000 to ...-0239. They have equal length and differ only in their last
   // digits, so neither length nor the leading characters tell them apart. At 54 bytes a line this
   // adds 12,960 bytes.
   for (int i = 0; i < 240; ++i)
   {
      // A line takes 54 characters and the terminating null, so it fits without being cut; a
      // longer prefix has to stay within this size.
      char line[96];
      std::snprintf(line, sizeof line, "X-Extension-Header-With-A-Long-Common-Prefix-%04d: v\r\n", i);
      out += line;
   }
   // This message does not pass through withBody, so it writes its own length and blank line.
   return out + "Content-Length: 0\r\n\r\n";
}

struct Sample
{
      // Printed as the row label, and in ParseCompare also the key of the saved rates. Renaming a
      // sample loses its match in files saved earlier, and a tab in a name would break it, since
      // readRates cuts at the first tab.
      const char* name;
      // Owns the bytes that the benchmarks view; they stay valid because the array is constant and
      // lives as long as the program.
      Data text;
};

// Command-line indexes are positions here, wrapped by a modulo. ParseBench wraps at all 6 entries,
// so 5 is the framing case and 7 is the 200 OK; ParseCompare's --profile wraps at kCallMessages,
// so 5 is the INVITE again. An entry put among the first five shifts these indexes and changes
// which messages ParseCompare measures.
inline const Sample kCorpus[] = {
   {"INVITE with SDP",
    withBody("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9a1b2c3d4e5f;rport\r\n"
             "Max-Forwards: 70\r\n"
             "To: Bob <sip:bob@biloxi.example.com>\r\n"
             "From: \"Alice Liddell\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
             "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
             "CSeq: 1 INVITE\r\n"
             "Contact: <sip:alice@192.0.2.10:5060;transport=udp;rinstance=a1b2c3d4e5f6a7b8>\r\n"
             "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, INFO, UPDATE, PRACK\r\n"
             "Supported: replaces, timer, 100rel\r\n"
             "User-Agent: Orvane 1.0\r\n"
             "Content-Type: application/sdp\r\n",
             kSdp)},
   {"200 OK with SDP",
    withBody("SIP/2.0 200 OK\r\n"
             "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9a1b2c3d4e5f;rport=5060;received=192.0.2.10\r\n"
             "To: Bob <sip:bob@biloxi.example.com>;tag=8321234356\r\n"
             "From: \"Alice Liddell\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
             "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
             "CSeq: 1 INVITE\r\n"
             "Contact: <sip:bob@192.0.2.4:5060>\r\n"
             "Record-Route: <sip:p1.example.com;lr>\r\n"
             "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE\r\n"
             "Supported: timer\r\n"
             "Session-Expires: 1800;refresher=uac\r\n"
             "Content-Type: application/sdp\r\n",
             kSdp)},
   {"REGISTER with digest",
    withBody("REGISTER sip:registrar.biloxi.example.com SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds7abc;rport\r\n"
             "Max-Forwards: 70\r\n"
             "To: Bob <sip:bob@biloxi.example.com>\r\n"
             "From: Bob <sip:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
             "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.10\r\n"
             "CSeq: 2 REGISTER\r\n"
             "Contact: <sip:bob@192.0.2.10:5060;rinstance=77f0a>;expires=3600;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\";reg-id=1\r\n"
             "Authorization: Digest username=\"bob\", realm=\"biloxi.example.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
             "uri=\"sip:registrar.biloxi.example.com\", response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, "
             "cnonce=\"0a4f113b\", qop=auth, nc=00000001, opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n"
             "Expires: 3600\r\n"
             "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE\r\n",
             Data())},
   {"NOTIFY with a body",
    withBody("NOTIFY sip:alice@192.0.2.10:5060 SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnotify77\r\n"
             "Max-Forwards: 70\r\n"
             "To: <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
             "From: <sip:bob@biloxi.example.com>;tag=8321234356\r\n"
             "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
             "CSeq: 3 NOTIFY\r\n"
             "Contact: <sip:bob@192.0.2.4:5060>\r\n"
             "Event: refer;id=93809824\r\n"
             "Subscription-State: active;expires=60\r\n"
             "Content-Type: message/sipfrag;version=2.0\r\n",
             "SIP/2.0 180 Ringing\r\n")},
   {"180 Ringing",
    withBody("SIP/2.0 180 Ringing\r\n"
             "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9a1b2c3d4e5f;rport=5060;received=192.0.2.10\r\n"
             "To: Bob <sip:bob@biloxi.example.com>;tag=8321234356\r\n"
             "From: \"Alice Liddell\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
             "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
             "CSeq: 1 INVITE\r\n"
             "Contact: <sip:bob@192.0.2.4:5060>\r\n",
             Data())},
   {"240 extension names", manyNames()},
};

// The first five: INVITE with SDP, 200 OK with SDP, REGISTER with digest,
// NOTIFY with a body, 180.
inline constexpr std::size_t kCallMessages = 5;

} // namespace resip::bench
