// libFuzzer target: any bytes through the message parser, every typed
// accessor, the body, the encoder, and the parser again; also through the
// reader that refuses requests before the parse.
#include "FuzzSupport.hxx"
#include "resip/stack/RawRequest.hxx"
#include "resip/stack/SipMessage.hxx"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace resip;
using fuzz::check;
using fuzz::guarded;

namespace
{

template <class Tag>
void touchMulti(SipMessage& m, const Tag& tag)
{
   if (!m.exists(tag)) return;
   // Too many values throw already on access to the list.
   guarded([&] {
      auto& values = m.header(tag);
      for (auto it = values.begin(); it != values.end(); ++it)
      {
         guarded([&] { (void)*it; });
      }
   });
}

template <class Tag>
void touchSingle(SipMessage& m, const Tag& tag)
{
   if (m.exists(tag)) guarded([&] { (void)m.header(tag); });
}

// Non-const access to the main headers: their values are then encoded from
// the parsed model instead of the received text.
void touchAll(SipMessage& m)
{
   touchMulti(m, h_Vias);
   touchMulti(m, h_Contacts);
   touchMulti(m, h_Routes);
   touchMulti(m, h_RecordRoutes);
   touchMulti(m, h_Accepts);
   touchMulti(m, h_Allows);
   touchMulti(m, h_Supporteds);
   touchMulti(m, h_Warnings);
   touchMulti(m, h_Authorizations);
   touchMulti(m, h_WWWAuthenticates);
   touchSingle(m, h_From);
   touchSingle(m, h_To);
   touchSingle(m, h_CallId);
   touchSingle(m, h_CSeq);
   touchSingle(m, h_MaxForwards);
   touchSingle(m, h_Expires);
   touchSingle(m, h_RetryAfter);
   touchSingle(m, h_ContentType);
   touchSingle(m, h_Event);
   touchSingle(m, h_SubscriptionState);
   touchSingle(m, h_ReferTo);
   touchSingle(m, h_Replaces);
   touchSingle(m, h_RAck);
   touchSingle(m, h_Subject);
}

void readAccessors(const SipMessage& m)
{
   guarded([&] { m.parseAllHeaders(); });
   guarded([&] { (void)m.getTransactionId(); });
   guarded([&] { (void)m.method(); });
   if (m.isRequest())
   {
      const Uri& ruri = m.header(h_RequestLine).uri();
      (void)ruri.getAor();
      guarded([&] { (void)ruri.embedded().encoded(); });
   }
   guarded([&] {
      for (const NameAddr& c : m.header(h_Contacts))
      {
         guarded([&] { (void)c.param(p_expires); });
         (void)c.uri().getAor();
      }
   });
   guarded([&] {
      for (const Via& v : m.header(h_Vias)) guarded([&] { (void)v.param(p_rport); });
   });
   guarded([&] {
      if (const Contents* body = m.getContents()) body->checkParsed();
   });
   const Data brief = m.brief();
   check(brief.find("\r") == Data::npos && brief.find("\n") == Data::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   const std::string_view bytes(reinterpret_cast<const char*>(data), size);
   RawRequest raw;
   if (raw.read(bytes))
   {
      // What it answers is a response of ours.
      Data out;
      raw.writeResponse(out, 503, "Service Unavailable", "sltag", "192.0.2.1", 5060, 5);
      auto answer = SipMessage::make(out, false);
      check(answer != nullptr && answer->isResponse());
   }
   auto msg = SipMessage::make(bytes);
   if (!msg) return 0;
   readAccessors(*msg);

   // Unchanged: the encoding parses back and is stable.
   const Data once = msg->encoded();
   auto again = SipMessage::make(once);
   check(again != nullptr);
   check(again->encoded() == once);

   // Re-encoded from the model: parses back, and the model is stable.
   SipMessage touched(*msg);
   touchAll(touched);
   const Data model = touched.encoded();
   auto reparsed = SipMessage::make(model);
   check(reparsed != nullptr);
   touchAll(*reparsed);
   auto third = SipMessage::make(reparsed->encoded());
   check(third != nullptr);
   touchAll(*third);
   check(third->encoded() == reparsed->encoded());
   return 0;
}
