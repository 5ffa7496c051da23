#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/Mime.hxx"

#include <iosfwd>
#include <memory>
#include <optional>

namespace resip
{

// Base of every message body.
//
// A body made from received bytes keeps them and parses them only on first
// typed access (checkParsed). Until a non-const accessor changes the model,
// encode writes the received bytes unchanged; from then on the model is
// authoritative. A parse failure is remembered: later checkParsed calls throw
// the same ParseException without parsing again, and encode still writes the
// received bytes.
//
// A subclass:
//  - has a constructor (const Data& rawBody, const Mime& type) that calls
//    Contents(rawBody, type), and one or more for building a new body;
//  - defines static const Mime& getStaticType();
//  - implements parse, encodeParsed and clone;
//  - calls checkParsed() in const accessors and checkParsedAndChange() in
//    non-const ones;
//  - is added to the built-in list in Contents.cxx (Registry's constructor:
//    add<T>(), or add<T>(mime) for further types it handles); bodies
//    outside the stack call registerClass<T>() at start-up.
// Lazy parsing mutates internal state, so one body is used by one thread at
// a time (messages move between threads, they are not shared).
class Contents
{
   public:
      using Factory = std::unique_ptr<Contents> (*)(const Data& rawBody, const Mime& type);
      // What createContents does when a registered type fails to parse.
      enum class OnParseError
      {
         Keep,       // hand out the typed body; its accessors throw
         UseOctets   // hand out an OctetContents of the same type
      };

      virtual ~Contents() = default;

      virtual std::unique_ptr<Contents> clone() const = 0;

      const Mime& getType() const { return mType; }
      // For parameters such as charset; type and subtype should stay.
      Mime& getType() { return mType; }

      // The body bytes: received bytes until changed, else the model's encoding.
      void encode(std::ostream& os) const;
      Data getBodyData() const;

      // Parses received bytes once; throws ParseException on failure.
      void checkParsed() const;
      bool isParsed() const { return mState == State::Parsed; }

      // Registry of body classes by type/subtype (case ignored). Registering
      // a type again replaces its entry. Thread-safe.
      static void registerType(const Mime& type, Factory factory, OnParseError onError = OnParseError::Keep);
      template <typename T>
      static void registerClass(OnParseError onError = OnParseError::Keep)
      {
         registerClass<T>(T::getStaticType(), onError);
      }
      template <typename T>
      static void registerClass(const Mime& type, OnParseError onError = OnParseError::Keep)
      {
         registerType(type, &makeBody<T>, onError);
      }
      template <typename T>
      static std::unique_ptr<Contents> makeBody(const Data& rawBody, const Mime& type)
      {
         return std::make_unique<T>(rawBody, type);
      }
      static bool isRegistered(const Mime& type);

      // The body object for received bytes of that type; unregistered types
      // give an OctetContents. Never null.
      static std::unique_ptr<Contents> createContents(const Mime& type, const Data& rawBody);

   protected:
      // A new body built by the application: the model is authoritative.
      explicit Contents(const Mime& type);
      // Received bytes, parsed on first access.
      Contents(const Data& rawBody, const Mime& type);
      Contents(const Contents&) = default;
      Contents& operator=(const Contents&) = default;

      // Fill the model from the received bytes (called at most once).
      virtual void parse(ParseBuffer& pb) = 0;
      virtual void encodeParsed(std::ostream& os) const = 0;

      // For non-const accessors: parse if needed, then treat the model as authoritative.
      void checkParsedAndChange();

   private:
      enum class State
      {
         Unparsed,
         Parsed,
         Failed
      };

      Mime mType;
      Data mRaw;
      bool mChanged = false;
      mutable State mState;
      mutable std::optional<ParseException> mError;
};

std::ostream& operator<<(std::ostream& os, const Contents& contents);

} // namespace resip
