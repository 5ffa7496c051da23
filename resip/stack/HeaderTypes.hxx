#pragma once

#include "resip/rutil/Data.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace resip
{

// The headers the stack parses into typed values. Everything else is an
// extension header, kept as a list of strings under its own name.
class Headers
{
   public:
      enum Type
      {
         UNKNOWN = -1,
         Via = 0,
         From,
         To,
         CallID,
         CSeq,
         Contact,
         Route,
         RecordRoute,
         ReferTo,
         ReferredBy,
         ReferSub,
         Replaces,
         TargetDialog,
         Event,
         AllowEvents,
         SubscriptionState,
         WWWAuthenticate,
         ProxyAuthenticate,
         Authorization,
         ProxyAuthorization,
         Expires,
         MinExpires,
         MinSE,
         MaxForwards,
         ContentLength,
         RSeq,
         RetryAfter,
         SessionExpires,
         RAck,
         ContentType,
         Accept,
         Allow,
         Supported,
         Require,
         ProxyRequire,
         Unsupported,
         AcceptLanguage,
         AcceptEncoding,
         ContentEncoding,
         ContentLanguage,
         ContentDisposition,
         UserAgent,
         Server,
         Subject,
         Organization,
         Warning,
         Date,
         MAX_HEADERS
      };

      // Known type of a header name, ignoring case and accepting the compact
      // forms ("v", "m" ...); UNKNOWN otherwise.
      static Type getType(std::string_view name);
      static Type getType(const Data& name) { return getType(name.view()); }
      static Type getType(const char* name) { return getType(std::string_view(name ? name : "")); }
      // The same for a name whose first 8 bytes may be read even when it is
      // shorter (text kept with padding behind it): whole-word compares.
      static Type getTypeOfPadded(const char* name, std::size_t size);
      // The full name as written on the wire ("Call-ID", "WWW-Authenticate").
      // Inline: every container made while parsing names its header with it.
      static const Data& getHeaderName(Type type)
      {
         return static_cast<unsigned>(type) < MAX_HEADERS ? kNames[type] : Data::Empty;
      }
      // Values may be joined by commas on one line (Via, Contact, Allow ...).
      // Auth headers, single values and extension headers are not split.
      static constexpr bool isCommaSeparated(Type type);

   private:
      // Made before any other static object (see HeaderTypes.cxx).
      static const std::array<Data, MAX_HEADERS> kNames;
};

constexpr bool Headers::isCommaSeparated(Type type)
{
   // One bit per list header (checked against the name table).
   constexpr std::uint64_t lists = (std::uint64_t(1) << Via) | (std::uint64_t(1) << Contact) | (std::uint64_t(1) << Route) | (std::uint64_t(1) << RecordRoute) | (std::uint64_t(1) << AllowEvents) | (std::uint64_t(1) << Accept) | (std::uint64_t(1) << Allow) | (std::uint64_t(1) << Supported) | (std::uint64_t(1) << Require) | (std::uint64_t(1) << ProxyRequire) | (std::uint64_t(1) << Unsupported) | (std::uint64_t(1) << AcceptLanguage) | (std::uint64_t(1) << AcceptEncoding) | (std::uint64_t(1) << ContentEncoding) | (std::uint64_t(1) << ContentLanguage) | (std::uint64_t(1) << Warning);
   return static_cast<unsigned>(type) < MAX_HEADERS && ((lists >> type) & 1) != 0;
}

} // namespace resip
