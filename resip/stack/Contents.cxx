/*
 * Turns received body bytes into typed body objects and writes them back. createContents looks the
 * type up in a process-wide registry, calls the factory found there, and falls back to plain
 * octets when there is none. The object then moves through a small state machine: checkParsed
 * fills the model on demand, and checkParsedAndChange switches encode and getBodyData from the
 * kept bytes to the model. The registry is shared between threads under a lock, while a body has
 * no lock of its own.
 */
#include "resip/stack/Contents.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/DtmfPayloadContents.hxx"
#include "resip/stack/MediaControlContents.hxx"
#include "resip/stack/MultipartMixedContents.hxx"
#include "resip/stack/OctetContents.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipFrag.hxx"

#include <map>
#include <mutex>
#include <ostream>
#include <shared_mutex>

namespace resip
{

namespace
{
struct Entry
{
      Contents::Factory factory;
      Contents::OnParseError onError;
};

// Keyed by type/subtype; Mime orders them with case ignored.
struct Registry
{
      std::shared_mutex mutex;
      std::map<Mime, Entry> entries;

      // Body classes of the stack. Listed here rather than registered from
      // static initialisers, which the linker drops from unreferenced objects
      // of a static library.
      Registry()
      {
         add<OctetContents>();
         add<SipFrag>(Contents::OnParseError::UseOctets);
         add<SdpContents>();
         add<PlainContents>();
         add<MediaControlContents>();
         add<DtmfPayloadContents>(Contents::OnParseError::UseOctets);
         // A multipart body that cannot be read (or nests too deep) stays bytes.
         add<MultipartMixedContents>(Contents::OnParseError::UseOctets);
         add<MultipartMixedContents>(Mime("multipart", "alternative"), Contents::OnParseError::UseOctets);
         add<MultipartMixedContents>(Mime("multipart", "signed"), Contents::OnParseError::UseOctets);
      }

      template <typename T>
      void add(Contents::OnParseError onError = Contents::OnParseError::Keep)
      {
         add<T>(T::getStaticType(), onError);
      }
      template <typename T>
      void add(const Mime& type, Contents::OnParseError onError = Contents::OnParseError::Keep)
      {
         put(type, &Contents::makeBody<T>, onError);
      }
      // Takes no lock itself: the constructor runs before the registry is visible to others, and
      // registerType holds the exclusive lock around it.
      void put(const Mime& type, Contents::Factory factory, Contents::OnParseError onError)
      {
         // Parameters are not part of the key.
         entries.insert_or_assign(Mime(type.type(), type.subType()), Entry{factory, onError});
      }
};

// Built on first use, so a registration made from another file's static initialiser still finds
// the built-in entries in place and can replace them.
Registry& registry()
{
   static Registry r;
   return r;
}
} // namespace

// Starts out Parsed, so checkParsed does not run parse over the empty mRaw and wipe or reject what
// the application builds.
Contents::Contents(const Mime& type) : mType(type), mChanged(true), mState(State::Parsed)
{
}

Contents::Contents(const Data& rawBody, const Mime& type) : mType(type), mRaw(rawBody), mState(State::Unparsed)
{
}

void Contents::checkParsed() const
{
   if (mState == State::Parsed) return;
   if (mState == State::Failed) throw *mError;
   try
   {
      // parse reads straight from mRaw, which therefore has to stay intact until it returns. The
      // const_cast lets const accessors fill the model on first use.
      ParseBuffer pb(mRaw, mType.encoded());
      const_cast<Contents*>(this)->parse(pb);
      mState = State::Parsed;
   }
   catch (const ParseException& e)
   {
      mState = State::Failed;
      mError = e;
      throw;
   }
}

void Contents::checkParsedAndChange()
{
   // Parsing comes first: it needs mRaw, and if it throws, mChanged stays false and the received
   // bytes can still be encoded.
   checkParsed();
   mChanged = true;
   mRaw.clear();
}

void Contents::encode(std::ostream& os) const
{
   if (mChanged) encodeParsed(os);
   else os << mRaw;
}

Data Contents::getBodyData() const
{
   if (!mChanged) return mRaw;
   Data out;
   {
      // The inner scope destroys the stream before out is returned, so nothing it may still buffer
      // is missing.
      DataStream ds(out);
      encodeParsed(ds);
   }
   return out;
}

void Contents::registerType(const Mime& type, Factory factory, OnParseError onError)
{
   Registry& r = registry();
   std::unique_lock lock(r.mutex);
   r.put(type, factory, onError);
}

bool Contents::isRegistered(const Mime& type)
{
   Registry& r = registry();
   std::shared_lock lock(r.mutex);
   return r.entries.contains(type);
}

std::unique_ptr<Contents> Contents::createContents(const Mime& type, const Data& rawBody)
{
   // The entry is copied out so that the factory and the parse below run without the lock; either
   // may come back to the registry, and a thread must not lock a shared_mutex it already holds.
   std::optional<Entry> entry;
   {
      Registry& r = registry();
      std::shared_lock lock(r.mutex);
      if (const auto it = r.entries.find(type); it != r.entries.end()) entry = it->second;
   }
   if (!entry || !entry->factory) return std::make_unique<OctetContents>(rawBody, type);

   std::unique_ptr<Contents> body = entry->factory(rawBody, type);
   if (!body) return std::make_unique<OctetContents>(rawBody, type);
   if (entry->onError == OnParseError::UseOctets)
   {
      try
      {
         // UseOctets types give up lazy parsing: the failure has to show here, while the object
         // can still be swapped for an OctetContents.
         body->checkParsed();
      }
      catch (const ParseException& e)
      {
         StackLog(LogLevel::Warning, "body of type " << type.type() << '/' << type.subType() << " kept as bytes: " << e);
         return std::make_unique<OctetContents>(rawBody, type);
      }
   }
   return body;
}

std::ostream& operator<<(std::ostream& os, const Contents& contents)
{
   contents.encode(os);
   return os;
}

} // namespace resip
