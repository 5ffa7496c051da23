/*
 * Stores one identity's settings after cleaning or filtering host text. The setters work on
 * copies: display name, user name and instance id go through dropControls and are stored even when
 * something was removed, while header and Contact-URI pairs go through appendPairs, which skips a
 * refused pair and goes on with the next. Each removal or refusal logs a Warning. The getters here
 * return a reference into mUser, or to an empty static when nothing is stored.
 */
#include "resip/dum/UserProfile.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/SipGrammar.hxx"
#include "resip/stack/SipMessage.hxx"

namespace resip
{

namespace
{
// A pair longer than a whole header section could never be sent.
bool fitsHeaderSection(const Data& name, const Data& value)
{
   return name.size() + value.size() <= Limits::MaxHeaderSection;
}

// Kept as given: a pair that cannot go into a message is refused where it
// is added, by SipMessage::addHeader, with the stack's own line. Only a pair
// that could never fit a message is not kept at all.
bool acceptHeader(const Data& name, const Data& value)
{
   if (fitsHeaderSection(name, value)) return true;
   StackLog(LogLevel::Warning, "Extra header '" << Log::escapeCrLf(name) << "' left out: too long for a message");
   return false;
}

bool acceptContactParam(const Data& name, const Data& value)
{
   const char* why = nullptr;
   // The first failing test sets the reason, so the log names one cause even when several apply;
   // the value itself is not printed.
   if (!SipGrammar::isToken(name))
   {
      why = "name is not a token";
   }
   else if (SipGrammar::hasLineBreakOrNul(value))
   {
      why = "line break or NUL in the value";
   }
   else if (!fitsHeaderSection(name, value))
   {
      why = "too long for a message";
   }
   if (!why) return true;
   StackLog(LogLevel::Warning, "Extra Contact-URI parameter '" << Log::escapeCrLf(name) << "' left out: " << why);
   return false;
}

// Cleans `text` in place; true when something was removed.
bool dropControls(Data& text)
{
   Data clean = SipGrammar::withoutControls(text);
   if (clean.size() == text.size()) return false;
   text = std::move(clean);
   return true;
}

// The accept function does its own logging. It sees n and v before they are moved, so both are
// still intact while tested.
template <class Accept>
void appendPairs(UserProfile::NameValueList& list, const UserProfile::TextMap& map, Accept accept)
{
   for (const auto& [name, value] : map)
   {
      Data n(name);
      Data v(value);
      if (accept(n, v)) list.emplace_back(std::move(n), std::move(v));
   }
}
} // namespace

UserProfile::UserProfile() = default;

UserProfile::UserProfile(std::shared_ptr<Profile> baseProfile) : Profile(std::move(baseProfile)) {}

UserProfile::~UserProfile() = default;

void UserProfile::setDefaultFrom(const NameAddr& from)
{
   NameAddr clean(from);
   if (dropControls(clean.displayName()))
   {
      StackLog(LogLevel::Warning, "Default From: control characters removed from the display name");
   }
   // The user is cleaned in a copy and has to be put back with setUser, whereas the display name
   // above is changed in place.
   Data user = clean.uri().user();
   if (dropControls(user))
   {
      clean.uri().setUser(user);
      StackLog(LogLevel::Warning, "Default From: control characters removed from the user name");
   }
   mUser.defaultFrom = std::move(clean);
}

const NameAddr& UserProfile::getDefaultFrom() const
{
   static const NameAddr none;
   return mUser.defaultFrom ? *mUser.defaultFrom : none;
}

void UserProfile::setDigestCredential(const Data& realm, const Data& user, const Data& password,
                                      bool isPasswordA1Hash)
{
   // Only the user name is cleaned: a password altered in any way would give a different digest.
   DigestCredential credential{realm, user, password, isPasswordA1Hash};
   if (dropControls(credential.user))
   {
      StackLog(LogLevel::Warning, "Digest credential for realm '" << Log::escapeCrLf(realm)
                                                   << "': control characters removed from the user name");
   }
   // An existing entry is assigned over in place, so a reference from getDigestCredential stays
   // valid but then shows the new values.
   mUser.digestCredentials.insert_or_assign(realm, std::move(credential));
}

const UserProfile::DigestCredential& UserProfile::getDigestCredential(const Data& realm) const
{
   static const DigestCredential none;
   const auto& credentials = mUser.digestCredentials;
   // With credentials for realms a and b, asking for b finds its own entry, while asking for c
   // gets that of a, the first in map order.
   if (const auto it = credentials.find(realm); it != credentials.end()) return it->second;
   return credentials.empty() ? none : credentials.begin()->second;
}

void UserProfile::setInstanceId(const Data& id)
{
   Data clean(id);
   if (dropControls(clean))
   {
      StackLog(LogLevel::Warning, "Instance id: control characters removed");
   }
   mUser.instanceId = std::move(clean);
}

void UserProfile::setXHeaders(const TextMap& headers)
{
   appendPairs(mUser.xHeaders, headers, acceptHeader);
}

void UserProfile::setXContactUriParams(const TextMap& params)
{
   appendPairs(mUser.xContactUriParams, params, acceptContactParam);
}

} // namespace resip
