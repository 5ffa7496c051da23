// The master profile: what the stack supports and advertises.
#include "resip/dum/MasterProfile.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace resip;

namespace
{

// How many master settings differ from a new master profile's, and how many
// there are. The binding stops compiling when a setting is added, so the
// table below has to grow with it.
std::pair<int, int> changedCount(const MasterProfile::Settings& s)
{
   const MasterProfile fresh;
   const auto& [a, b, c, d, e, f, g, h, i, j] = s;
   const auto& [da, db, dc, dd, de, df, dg, dh, di, dj] = fresh.masterSettings();
   // Each negated comparison counts as 1 when the setting differs from its default and as 0
   // otherwise. A profile with only REFER added fails one of the ten comparisons, so the sum is 1.
   const int changed = !(a == da) + !(b == db) + !(c == dc) + !(d == dd) + !(e == de) + !(f == df) + !(g == dg) +
                       !(h == dh) + !(i == di) + !(j == dj);
   // The 10 is typed by hand and has to match the number of bound names, since the test holds both
   // the changed settings and the rows against it.
   return {changed, 10};
}

// Puts a comma before an item only once out holds text, so INVITE and ACK give "INVITE,ACK" and an
// empty list gives "". The item function has to return a std::string, because the separator is a
// plain character pointer and needs a string to be added to.
template <class List, class Item>
std::string join(const List& list, Item item)
{
   std::string out;
   for (const auto& x : list) out += (out.empty() ? "" : ",") + item(x);
   return out;
}

std::string methods(const MasterProfile& p)
{
   return join(p.getSupportedMethods(), [](MethodTypes m) { return getMethodName(m).str(); });
}

std::string mimes(const MasterProfile& p, MethodTypes m)
{
   return join(p.getSupportedMimeTypes(m), [](const Mime& x) { return x.encoded().str(); });
}

std::string tokens(const std::vector<Token>& list)
{
   return join(list, [](const Token& t) { return t.value().str(); });
}

// One setting as text: get has to return defaultValue on a new profile and something else after
// set, and set may change only this one setting, or the count taken for each row fails.
struct MasterRow
{
      const char* name;
      std::string defaultValue;
      std::function<void(MasterProfile&)> set;
      std::function<std::string(const MasterProfile&)> get;
};

TEST(MasterProfile, EverySettingHasItsDefaultAndACopyCarriesThemAll)
{
   const MasterRow rows[] = {
      {"mime types", "application/sdp", [](MasterProfile& p) { p.addSupportedMimeType(INVITE, Mime("multipart", "mixed")); },
       [](const MasterProfile& p) { return mimes(p, INVITE); }},
      {"methods", "INVITE,ACK,CANCEL,OPTIONS,BYE", [](MasterProfile& p) { p.addSupportedMethod(REFER); },
       [](const MasterProfile& p) { return methods(p); }},
      {"option tags", "", [](MasterProfile& p) { p.addSupportedOptionTag(Token("replaces")); },
       [](const MasterProfile& p) { return tokens(p.getSupportedOptionTags()); }},
      {"schemes", "sip,sips", [](MasterProfile& p) { p.addSupportedScheme("tel"); },
       [](const MasterProfile& p) { return join(p.getSupportedSchemes(), [](const Data& s) { return s.str(); }); }},
      {"languages", "", [](MasterProfile& p) { p.addSupportedLanguage(Token("en")); },
       [](const MasterProfile& p) { return tokens(p.getSupportedLanguages()); }},
      {"advertised", "00", [](MasterProfile& p) { p.addAdvertisedCapability(Headers::Allow); },
       [](const MasterProfile& p) {
          return std::to_string(p.isAdvertisedCapability(Headers::Allow)) +
                 std::to_string(p.isAdvertisedCapability(Headers::Supported));
       }},
      {"validate content", "1", [](MasterProfile& p) { p.validateContentEnabled() = false; },
       [](const MasterProfile& p) { return std::to_string(p.validateContentEnabled()); }},
      {"validate content language", "1", [](MasterProfile& p) { p.validateContentLanguageEnabled() = false; },
       [](const MasterProfile& p) { return std::to_string(p.validateContentLanguageEnabled()); }},
      {"validate accept", "1", [](MasterProfile& p) { p.validateAcceptEnabled() = false; },
       [](const MasterProfile& p) { return std::to_string(p.validateAcceptEnabled()); }},
      {"reliable provisionals", "0", [](MasterProfile& p) { p.setUacReliableProvisionalMode(MasterProfile::Supported); },
       [](const MasterProfile& p) { return std::to_string(p.getUacReliableProvisionalMode()); }},
   };

   MasterProfile all;
   for (const MasterRow& row : rows)
   {
      SCOPED_TRACE(row.name);
      MasterProfile p;
      EXPECT_EQ(row.get(p), row.defaultValue);
      row.set(p);
      EXPECT_NE(row.get(p), row.defaultValue);
      EXPECT_EQ(changedCount(p.masterSettings()).first, 1) << "the row sets exactly one setting";
      row.set(all);
   }
   // Each row changed exactly one setting, so a total of ten is reached only if the ten rows touch
   // ten different settings. Two rows for the same setting would leave the total at nine.
   const auto [changed, count] = changedCount(all.masterSettings());
   EXPECT_EQ(changed, count);
   EXPECT_EQ(std::size(rows), static_cast<std::size_t>(count));

   all.setDefaultRegistrationTime(3600);
   all.setXHeaders({{"X-Master", "1"}});
   // The copy is taken while all ten master settings are away from their defaults, so a setting
   // the copy left behind would differ from the source instead of matching it by chance.
   const MasterProfile copy(all);
   EXPECT_EQ(copy.masterSettings(), all.masterSettings());
   EXPECT_EQ(copy.userSettings(), all.userSettings());
   EXPECT_EQ(copy.ownSettings(), all.ownSettings());
}

TEST(MasterProfile, ListsKeepTheirOrderAndHoldEachEntryOnce)
{
   MasterProfile p;
   // A new profile already lists five methods, so the list is emptied to make the expected text
   // depend on the calls below alone.
   p.clearSupportedMethods();
   // INVITE comes twice. Thirteen calls leave twelve entries, and the repeat does not move INVITE
   // from the front to the end.
   for (MethodTypes m : {INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE, UPDATE, PRACK, INFO, MESSAGE, INVITE})
   {
      p.addSupportedMethod(m);
   }
   EXPECT_EQ(methods(p), "INVITE,ACK,CANCEL,OPTIONS,BYE,REFER,NOTIFY,SUBSCRIBE,UPDATE,PRACK,INFO,MESSAGE");
   EXPECT_TRUE(p.isMethodSupported(PRACK));
   EXPECT_FALSE(p.isMethodSupported(PUBLISH));

   p.clearSupportedMimeTypes();
   p.addSupportedMimeType(MESSAGE, Mime("text", "plain"));
   p.addSupportedMimeType(MESSAGE, Mime("application", "im-iscomposing+xml"));
   // Type and subtype compare without regard to case, so this repeats the first entry, whose
   // spelling text/plain is the one kept.
   p.addSupportedMimeType(MESSAGE, Mime("TEXT", "Plain"));
   EXPECT_EQ(mimes(p, MESSAGE), "text/plain,application/im-iscomposing+xml");
   EXPECT_TRUE(p.isMimeTypeSupported(MESSAGE, Mime("Text", "PLAIN")));
   // The call without a method also dropped the application/sdp that INVITE starts with, not just
   // the types of one method.
   EXPECT_FALSE(p.isMimeTypeSupported(INVITE, Mime("application", "sdp"))) << "cleared";
   p.clearSupportedMimeTypes(MESSAGE);
   EXPECT_EQ(mimes(p, MESSAGE), "");

   for (const char* tag : {"replaces", "timer", "norefersub", "answermode", "tdialog", "TIMER"})
   {
      p.addSupportedOptionTag(Token(tag));
   }
   EXPECT_EQ(tokens(p.getSupportedOptionTags()), "replaces,timer,norefersub,answermode,tdialog");
   EXPECT_TRUE(p.isOptionTagSupported(Token("Timer")));
   p.clearSupportedOptionTags();
   EXPECT_FALSE(p.isOptionTagSupported(Token("timer")));

   // SIPS matches the default sips, so the list stays at two entries.
   p.addSupportedScheme("SIPS");
   EXPECT_EQ(p.getSupportedSchemes().size(), 2u);
   EXPECT_TRUE(p.isSchemeSupported("Sip"));
   // A scheme with a space or with no characters is refused by an exception, not silently passed
   // over as a repeat is.
   EXPECT_THROW(p.addSupportedScheme("si p"), ParseException);
   EXPECT_THROW(p.addSupportedScheme(""), ParseException);
   p.clearSupportedSchemes();
   EXPECT_FALSE(p.isSchemeSupported("sip"));

   p.addSupportedLanguage(Token("en"));
   p.addSupportedLanguage(Token("EN"));
   EXPECT_TRUE(p.isLanguageSupported(Token("en")));
   EXPECT_EQ(p.getSupportedLanguages().size(), 1u);
   p.clearSupportedLanguages();
   EXPECT_TRUE(p.getSupportedLanguages().empty());

   p.addAdvertisedCapability(Headers::Supported);
   p.clearAdvertisedCapabilities();
   EXPECT_FALSE(p.isAdvertisedCapability(Headers::Supported));
}

} // namespace
