// The user profile's own settings (identity, credentials, the account's
// extras): defaults, setters, copies, and what a profile over a base starts with.
#include "resip/dum/UserProfile.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace resip;

namespace
{

// How many of the user profile's own settings differ from their defaults,
// and how many there are. The binding stops compiling when a setting is
// added, so the table below has to grow with it.
std::pair<int, int> changedCount(const UserProfile::Settings& s)
{
   const UserProfile::Settings d;
   // A structured binding must name every member, so the number of names here is tied to the
   // number of settings. A new setting needs another name in both bindings, another term in the
   // sum and a higher total.
   const auto& [a, b, c, e, f, g, h, i, j, k, l] = s;
   const auto& [da, db, dc, de, df, dg, dh, di, dj, dk, dl] = d;
   // Each term is 1 for a setting that differs from its default, so the sum is the number of
   // changed settings.
   const int changed = !(a == da) + !(b == db) + !(c == dc) + !(e == de) + !(f == df) + !(g == dg) + !(h == dh) +
                       !(i == di) + !(j == dj) + !(k == dk) + !(l == dl);
   return {changed, 11};
}

std::string text(const UserProfile::NameValueList& list)
{
   // Keeps the order of the list and repeats duplicates, so the tests can check both. An empty
   // list gives an empty string.
   std::string out;
   for (const auto& [name, value] : list) out += name.str() + "=" + value.str() + ";";
   return out;
}

std::string text(const UserProfile::DigestCredential& c)
{
   return c.realm.str() + "|" + c.user.str() + "|" + c.password.str() + "|" + (c.isPasswordA1Hash ? "A1" : "plain");
}

struct UserRow
{
      const char* name;
      // The text that `get` returns on a fresh profile. Getters turn their value into a string so
      // that settings of different types fit one table.
      std::string defaultValue;
      std::function<void(UserProfile&)> set;
      std::function<std::string(const UserProfile&)> get;
};

const std::vector<UserRow>& userRows()
{
   // Every value set here must differ from the default, or the row could not show that the setter
   // worked.
   static const std::vector<UserRow> rows = {
      {"DefaultFrom", NameAddr().toString().str(),
       [](UserProfile& p) { p.setDefaultFrom(NameAddr("\"Alice\" <sip:1001@pbx.example.com;transport=tcp>")); },
       [](const UserProfile& p) { return p.getDefaultFrom().toString().str(); }},
      {"DigestCredential", "|||plain",
       [](UserProfile& p) { p.setDigestCredential("pbx.example.com", "1001", "s3cret", true); },
       [](const UserProfile& p) { return text(p.getDigestCredential("pbx.example.com")); }},
      {"InstanceId", "", [](UserProfile& p) { p.setInstanceId("<urn:uuid:0f6c1c57-0d7e-4e0b-9a5c-39e3c3b3d1a2>"); },
       [](const UserProfile& p) { return p.getInstanceId().str(); }},
      {"RegId", "0", [](UserProfile& p) { p.setRegId(1); },
       [](const UserProfile& p) { return std::to_string(p.getRegId()); }},
      {"XHeaders", "", [](UserProfile& p) { p.setXHeaders({{"X-Tenant", "blue"}, {"P-Preferred-Identity", "<sip:1@a>"}}); },
       [](const UserProfile& p) { return text(p.getXHeaders()); }},
      {"XContactUriParams", "", [](UserProfile& p) { p.setXContactUriParams({{"ob", "1"}, {"line", "a;b"}}); },
       [](const UserProfile& p) { return text(p.getXContactUriParams()); }},
      {"AudioCodecs", "", [](UserProfile& p) { p.setAudioCodecs("AFGH"); },
       [](const UserProfile& p) { return p.getAudioCodecs(); }},
      {"VideoCodecs", "", [](UserProfile& p) { p.setVideoCodecs("QP"); },
       [](const UserProfile& p) { return p.getVideoCodecs(); }},
      {"TransportId", "0", [](UserProfile& p) { p.setTransportId(51); },
       [](const UserProfile& p) { return std::to_string(p.getTransportId()); }},
      {"UdpTransportFlag", "0", [](UserProfile& p) { p.setUdpTransportFlag(true); },
       [](const UserProfile& p) { return std::to_string(p.getUdpTransportFlag()); }},
      {"TlsTransportFlag", "0", [](UserProfile& p) { p.setTlsTransportFlag(true); },
       [](const UserProfile& p) { return std::to_string(p.getTlsTransportFlag()); }},
   };
   return rows;
}

TEST(UserProfile, EverySettingHasItsDefaultIsCopiedAndIsNotTakenFromABase)
{
   for (const UserRow& row : userRows())
   {
      SCOPED_TRACE(row.name);
      auto p = std::make_shared<UserProfile>();
      EXPECT_EQ(row.get(*p), row.defaultValue);

      row.set(*p);
      const std::string value = row.get(*p);
      EXPECT_NE(value, row.defaultValue);
      // Checked against the settings themselves, not the getter, so a setter that also touched
      // another setting would be caught.
      EXPECT_EQ(changedCount(p->userSettings()).first, 1) << "the row sets exactly one setting";

      const UserProfile copy(*p);
      EXPECT_EQ(row.get(copy), value);

      // Passing the shared pointer makes `p` the base, while the line for `copy` passes the object
      // and copies it. The base holds a changed value here, so getting the default back shows that
      // these settings are not looked up in it.
      const UserProfile overBase(p);
      EXPECT_EQ(row.get(overBase), row.defaultValue) << "a profile over a base starts empty";
   }
}

TEST(UserProfile, TheTableCoversEverySettingAndACopyCarriesThemAll)
{
   auto base = std::make_shared<Profile>();
   UserProfile p(base);
   for (const UserRow& row : userRows()) row.set(p);
   // This setting is not among the eleven counted ones. It gives ownSettings() a value of its own,
   // so the comparison with the copy below covers more than defaults.
   p.setKeepAliveTimeForDatagram(25);
   const auto [changed, all] = changedCount(p.userSettings());
   // All settings changed means that no row is missing, and the equal row count means that none is
   // listed twice.
   EXPECT_EQ(changed, all);
   EXPECT_EQ(userRows().size(), static_cast<std::size_t>(all));

   const UserProfile copy(p);
   EXPECT_EQ(copy.userSettings(), p.userSettings());
   EXPECT_EQ(copy.ownSettings(), p.ownSettings());
   EXPECT_EQ(copy.getBaseProfile(), base);
   // Starts without the base and with defaults, so whatever matches afterwards came from the
   // assignment.
   UserProfile assigned;
   assigned = p;
   EXPECT_EQ(assigned.userSettings(), p.userSettings());
   for (const UserRow& row : userRows())
   {
      EXPECT_EQ(row.get(copy), row.get(p)) << row.name;
      EXPECT_EQ(row.get(assigned), row.get(p)) << row.name;
   }
}

TEST(UserProfile, ExtraPairsAppendInNameOrderAndRepeatWhenSetAgain)
{
   UserProfile p;
   // Written in reverse on purpose: the map sorts by name, and the pairs come out as X-A before
   // X-B.
   const UserProfile::TextMap map{{"X-B", "2"}, {"X-A", "1"}};
   p.setXHeaders(map);
   EXPECT_EQ(text(p.getXHeaders()), "X-A=1;X-B=2;");
   // Setting appends to the list and replaces nothing, so a caller who wants new values only has
   // to clear it first.
   p.setXHeaders(map);
   EXPECT_EQ(text(p.getXHeaders()), "X-A=1;X-B=2;X-A=1;X-B=2;");
   p.clearXHeaders();
   EXPECT_TRUE(p.getXHeaders().empty());

   p.setXContactUriParams({{"b", "2"}, {"a", "1"}});
   p.setXContactUriParams({{"c", "3"}});
   EXPECT_EQ(text(p.getXContactUriParams()), "a=1;b=2;c=3;");
   p.clearXContactUriParams();
   EXPECT_TRUE(p.getXContactUriParams().empty());
   EXPECT_EQ(text(p.getXHeaders()), "") << "each list is cleared on its own";
}

TEST(UserProfile, DigestCredentialOfTheRealmElseTheFirstStoredElseEmpty)
{
   UserProfile p;
   // With nothing stored the result is an empty credential and not an error.
   EXPECT_EQ(text(p.getDigestCredential("any")), "|||plain");

   p.setDigestCredential("pbx.example.com:5060", "1001", "one");
   p.setDigestCredential("asterisk", "1001", "two");
   EXPECT_EQ(text(p.getDigestCredential("pbx.example.com:5060")), "pbx.example.com:5060|1001|one|plain");
   // The registrar's realm is often not the text the credential was stored under.
   EXPECT_EQ(text(p.getDigestCredential("sip.example.com")), "asterisk|1001|two|plain");

   // Setting a known realm again replaces its user and password, so the count stays at 2.
   p.setDigestCredential("asterisk", "1002", "three");
   EXPECT_EQ(text(p.getDigestCredential("asterisk")), "asterisk|1002|three|plain");
   EXPECT_EQ(p.userSettings().digestCredentials.size(), 2u) << "one credential per realm";

   p.clearDigestCredentials();
   EXPECT_EQ(text(p.getDigestCredential("asterisk")), "|||plain");
}

TEST(UserProfile, TransportIdResetsToNone)
{
   UserProfile p;
   p.setTransportId(57);
   p.resetTransportId();
   // 0 is also the value of a fresh profile, so a reset cannot be told apart from an id that was
   // never set.
   EXPECT_EQ(p.getTransportId(), 0);
}

} // namespace
