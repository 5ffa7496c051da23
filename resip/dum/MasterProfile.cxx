/*
 * Keeps the lists of methods, body types, option tags, schemes and languages that the user agent
 * supports, and answers membership questions about them. The add methods append only what is not
 * yet present, so a list keeps its insertion order. The lists live in one settings struct, and
 * body types are kept per method.
 */
#include "resip/dum/MasterProfile.hxx"

#include "resip/stack/Uri.hxx"

#include <algorithm>

namespace resip
{

namespace
{
template <class T>
bool contains(const std::vector<T>& list, const T& item)
{
   return std::find(list.begin(), list.end(), item) != list.end();
}

// A linear search before the append keeps the order of first insertion, which a set would lose.
template <class T>
void addOnce(std::vector<T>& list, const T& item)
{
   if (!contains(list, item)) list.push_back(item);
}
} // namespace

MasterProfile::MasterProfile()
{
   // This order is also the order getSupportedMethods returns, as the list starts empty.
   for (MethodTypes m : {INVITE, ACK, CANCEL, OPTIONS, BYE}) addSupportedMethod(m);
   const Mime sdp("application", "sdp");
   addSupportedMimeType(INVITE, sdp);
   addSupportedMimeType(OPTIONS, sdp);
   addSupportedScheme("sip");
   addSupportedScheme("sips");
}

MasterProfile::~MasterProfile() = default;

void MasterProfile::addSupportedMimeType(MethodTypes method, const Mime& mime)
{
   // The index operator creates an empty list for a method seen for the first time.
   addOnce(mMaster.supportedMimeTypes[method], mime);
}

bool MasterProfile::isMimeTypeSupported(MethodTypes method, const Mime& mime) const
{
   // Uses find, since the index operator would insert an empty list and cannot be called on a
   // const map.
   const auto it = mMaster.supportedMimeTypes.find(method);
   return it != mMaster.supportedMimeTypes.end() && contains(it->second, mime);
}

const std::vector<Mime>& MasterProfile::getSupportedMimeTypes(MethodTypes method) const
{
   // Static, so the returned reference stays valid after the call when the method has no entry.
   static const std::vector<Mime> none;
   const auto it = mMaster.supportedMimeTypes.find(method);
   return it == mMaster.supportedMimeTypes.end() ? none : it->second;
}

void MasterProfile::addSupportedMethod(MethodTypes method)
{
   addOnce(mMaster.supportedMethods, method);
}

bool MasterProfile::isMethodSupported(MethodTypes method) const
{
   return contains(mMaster.supportedMethods, method);
}

void MasterProfile::addSupportedOptionTag(const Token& tag)
{
   addOnce(mMaster.supportedOptionTags, tag);
}

bool MasterProfile::isOptionTagSupported(const Token& tag) const
{
   return contains(mMaster.supportedOptionTags, tag);
}

void MasterProfile::addSupportedScheme(const Data& scheme)
{
   Uri check;
   // Runs before the list is touched, so a rejected scheme leaves the profile unchanged.
   check.setScheme(scheme);  // throws for anything that is not a scheme
   // Cannot use addOnce, which compares with ==: after "sip", adding "SIP" must not make a second
   // entry.
   if (!isSchemeSupported(scheme)) mMaster.supportedSchemes.push_back(scheme);
}

bool MasterProfile::isSchemeSupported(const Data& scheme) const
{
   return std::any_of(mMaster.supportedSchemes.begin(), mMaster.supportedSchemes.end(),
                      [&scheme](const Data& s) { return s.isEqualNoCase(scheme); });
}

void MasterProfile::addSupportedLanguage(const Token& language)
{
   addOnce(mMaster.supportedLanguages, language);
}

bool MasterProfile::isLanguageSupported(const Token& language) const
{
   return contains(mMaster.supportedLanguages, language);
}

} // namespace resip
