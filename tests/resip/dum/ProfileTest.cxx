// Profile settings: defaults, the base profile a profile reads until it sets
// its own value, unset, and copies.
#include "resip/dum/Profile.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace resip;

namespace
{

// How many settings a profile holds itself, and how many there are. The
// binding stops compiling when a setting is added, so the table below has to
// grow with it.
std::pair<int, int> ownCount(const Profile::Settings& s)
{
   const auto& [a, b, c, d, e, f, g, h, i, j, k] = s;
   // Each has_value() is a bool that counts as 0 or 1 in the sum, so a profile with two settings
   // of its own gives own == 2.
   const int own = a.has_value() + b.has_value() + c.has_value() + d.has_value() + e.has_value() + f.has_value() +
                   g.has_value() + h.has_value() + i.has_value() + j.has_value() + k.has_value();
   // The 11 is the number of names bound above. The compiler does not check it, so change it
   // together with the binding and the sum.
   return {own, 11};
}

// These overloads turn settings of different types into strings, so one table and one set of
// comparisons serve them all. Without the bool overload a flag would be promoted to int and read
// "1" instead of "true".
std::string text(std::uint32_t v) { return std::to_string(v); }
std::string text(int v) { return std::to_string(v); }
std::string text(bool v) { return v ? "true" : "false"; }
std::string text(const Uri& v) { return v.toString().str(); }
std::string text(const Data& v) { return v.str(); }

// One setting with its type erased. The functions take the profile as an argument, so the same row
// works on a base, a derived profile and a copy.
struct SettingRow
{
      const char* name;
      std::string defaultValue;
      // Variant 1 stores a value other than the default, variant 2 one other
      // than variant 1's (a flag's variant 2 is its default, set explicitly).
      std::function<void(Profile&, int variant)> set;
      std::function<std::string(const Profile&)> get;
      std::function<bool(const Profile&)> has;
      std::function<void(Profile&)> unset;
};

// Name is pasted into the set, get, has and unset method names, and #Name becomes the label in
// failure messages. A variant other than 1 picks value2. has and unset are stored as member
// pointers, which std::function calls on the profile it is given.
#define ROW(Name, defaultValue, value1, value2)                                                                     \
   SettingRow                                                                                                       \
   {                                                                                                                \
      #Name, text(defaultValue), [](Profile& p, int v) { p.set##Name(v == 1 ? (value1) : (value2)); },              \
         [](const Profile& p) { return text(p.get##Name()); }, &Profile::has##Name, &Profile::unset##Name             \
   }

const std::vector<SettingRow>& settingRows()
{
   static const std::vector<SettingRow> rows = {
      ROW(DefaultRegistrationTime, std::uint32_t{3600}, 600u, 0u),
      ROW(DefaultRegistrationRetryTime, 0, 120, 30),
      ROW(OutboundProxy, Uri(), Uri("sip:proxy.example.com;transport=tcp"), Uri("sips:[2001:db8::1]:5061")),
      ROW(ForceOutboundProxyOnAllRequestsEnabled, false, true, false),
      ROW(KeepAliveTimeForDatagram, 0, 30, 15),
      ROW(KeepAliveTimeForStream, 0, 30, 180),
      ROW(OverrideHostAndPort, Uri(), Uri("sip:198.51.100.7:40000;transport=udp"), Uri("sip:203.0.113.1:5070")),
      ROW(FixedTransportPort, 0, 5062, 41000),
      ROW(UserAgent, Data(), Data("Orvane VoIP SDK"), Data("Host/2.1")),
      ROW(MethodsParamEnabled, false, true, false),
      ROW(RinstanceEnabled, true, false, true),
   };
   return rows;
}
#undef ROW

// Each row is taken through the whole fallback cycle. For KeepAliveTimeForStream the derived
// profile reads 30 from the base, 180 once set itself, 30 after its own unset and 0 after the base
// is unset too.
TEST(Profile, EverySettingHasItsDefaultAndFallsBackToTheBaseUntilSetItself)
{
   for (const SettingRow& row : settingRows())
   {
      SCOPED_TRACE(row.name);
      // A new base for each row keeps settings of earlier rows out, which the count of exactly 1
      // below relies on.
      auto base = std::make_shared<Profile>();
      EXPECT_EQ(row.get(*base), row.defaultValue);
      EXPECT_FALSE(row.has(*base));

      row.set(*base, 1);
      const std::string first = row.get(*base);
      EXPECT_NE(first, row.defaultValue);
      EXPECT_TRUE(row.has(*base));
      EXPECT_EQ(ownCount(base->ownSettings()).first, 1) << "the row sets exactly one setting";

      Profile derived(base);
      EXPECT_EQ(row.get(derived), first) << "read from the base";
      EXPECT_TRUE(row.has(derived));
      // Reading through to the base must not store the value in the derived profile, or later
      // changes of the base would be hidden.
      EXPECT_EQ(derived.ownSettings(), Profile::Settings{});

      row.set(derived, 2);
      const std::string second = row.get(derived);
      EXPECT_NE(second, first);
      EXPECT_EQ(row.get(*base), first) << "the base keeps its value";

      const Profile copy(derived);
      EXPECT_EQ(row.get(copy), second);
      // The copy points to the same base object, not to a clone of it.
      EXPECT_EQ(copy.getBaseProfile(), base);

      row.unset(derived);
      EXPECT_EQ(row.get(derived), first) << "unset reads the base again";
      EXPECT_EQ(derived.ownSettings(), Profile::Settings{});
      row.unset(*base);
      EXPECT_EQ(row.get(derived), row.defaultValue);
      EXPECT_FALSE(row.has(derived));
   }
}

TEST(Profile, TheTableCoversEverySettingAndACopyCarriesThemAll)
{
   Profile p;
   for (const SettingRow& row : settingRows()) row.set(p, 1);
   const auto [own, all] = ownCount(p.ownSettings());
   // Two rows naming the same setting would leave own at 10 here, so equality shows that the rows
   // reach 11 different settings.
   EXPECT_EQ(own, all);
   EXPECT_EQ(settingRows().size(), static_cast<std::size_t>(all));

   const Profile copy(p);
   EXPECT_EQ(copy.ownSettings(), p.ownSettings());
   Profile assigned;
   assigned = p;
   EXPECT_EQ(assigned.ownSettings(), p.ownSettings());
   for (const SettingRow& row : settingRows()) EXPECT_EQ(row.get(copy), row.get(p)) << row.name;
}

TEST(Profile, BasesChainAndAProfileSeesLaterChangesOfItsBase)
{
   auto root = std::make_shared<Profile>();
   auto middle = std::make_shared<Profile>(root);
   // The leaf is built before anything is set, so the values below can reach it only by being
   // looked up at the time of the call.
   Profile leaf(middle);

   root->setKeepAliveTimeForStream(60);
   EXPECT_EQ(leaf.getKeepAliveTimeForStream(), 60);
   middle->setKeepAliveTimeForStream(90);
   EXPECT_EQ(leaf.getKeepAliveTimeForStream(), 90);
   root->setOutboundProxy(Uri("sip:edge.example.com"));
   EXPECT_EQ(leaf.getOutboundProxy().host(), "edge.example.com");
   EXPECT_EQ(leaf.getDefaultRegistrationTime(), Profile::DefaultRegistrationTime);
}

TEST(Profile, UserAgentLosesControlCharactersInsteadOfBeingRefused)
{
   Profile p;
   // CR, LF, 0x01 and 0x7f are dropped, while spaces and the tab stay. With the line breaks gone,
   // the "Via:" text remains part of the value and cannot begin a header line of its own.
   p.setUserAgent("Softphone\r\nVia: SIP/2.0/UDP evil\r\n\x01\x7f 1.0\tbeta");
   EXPECT_EQ(p.getUserAgent(), "SoftphoneVia: SIP/2.0/UDP evil 1.0\tbeta");
   p.setUserAgent("");
   // An empty string is a value that was set, not an unset, so it hides whatever a base would
   // supply.
   EXPECT_TRUE(p.hasUserAgent());
   EXPECT_EQ(p.getUserAgent(), "");
}

} // namespace
