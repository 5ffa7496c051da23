// The per-account conversation profile: its settings and their defaults, the
// folding of the two mode setters, copies, and construction over the master
// profile.
#include "recon/ConversationProfile.hxx"
#include "resip/dum/MasterProfile.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using recon::ConversationProfile;
using resip::Data;

namespace
{

// How many conversation settings differ from their defaults, and how many
// there are. The binding stops compiling when a setting is added, so the
// table below has to grow with it.
std::pair<int, int> changedCount(const ConversationProfile::Settings& s)
{
   // A default-constructed Settings is the baseline, so the expected defaults are not repeated
   // here.
   const ConversationProfile::Settings d;
   // The names only mark positions. The list skips d, which is the baseline object above, and the
   // matching name for o is d_o because "do" is a keyword. Both lists must name every member in
   // declaration order.
   const auto& [a, b, c, e, f, g, h, i, j, k, l, m, n, o, q] = s;
   const auto& [da, db, dc, de, df, dg, dh, di, dj, dk, dl, dm, dn, d_o, dq] = d;
   // Each comparison adds 0 or 1. The parentheses are needed because + binds tighter than !=. The
   // !(x == y) form asks only for operator== from the member's type.
   const int changed = (a != da) + (b != db) + (c != dc) + (e != de) + (f != df) + (g != dg) + !(h == dh) +
                       !(i == di) + !(j == dj) + !(k == dk) + !(l == dl) + (m != dm) + (n != dn) + (o != d_o) +
                       (q != dq);
   // The total is written by hand and must match the number of names bound above. A new setting
   // needs a name in both bindings, a term in the sum and a higher total here.
   return {changed, 15};
}

// Every call builds a new master, so a test that changes its master cannot affect another test.
std::shared_ptr<resip::MasterProfile> master()
{
   return std::make_shared<resip::MasterProfile>();
}

// One setting, read back as text so that flags, numbers and strings fit in the same table. The
// setter must pick a value other than the default and touch no other setting, or the tests below
// fail.
struct SettingRow
{
      const char* name;
      // Must be spelled the way get spells it: "on" or "off" for a flag, decimal digits for a
      // number, empty for an unset string.
      std::string defaultValue;
      std::function<void(ConversationProfile&)> set;
      std::function<std::string(const ConversationProfile&)> get;
};

std::string flag(bool on) { return on ? "on" : "off"; }

const std::vector<SettingRow>& settingRows()
{
   using P = ConversationProfile;
   // Built once, on the first call, and then shared by reference. The lambdas capture nothing and
   // receive the profile as an argument, so the same rows work on any profile.
   static const std::vector<SettingRow> rows = {
      {"handle", "0", [](P& p) { p.setHandle(7); }, [](const P& p) { return std::to_string(p.getHandle()); }},
      {"REFER challenge", "on", [](P& p) { p.referChallengeFlag() = false; },
       [](const P& p) { return flag(p.referChallengeFlag()); }},
      {"offerless INVITE", "off", [](P& p) { p.offerlessInvite() = true; },
       [](const P& p) { return flag(p.offerlessInvite()); }},
      {"upgrade-to-video mode", "1", [](P& p) { p.setUpgradeToVideoMode(P::AskHost); },
       [](const P& p) { return std::to_string(p.upgradeToVideoMode()); }},
      {"secure media mode", "0", [](P& p) { p.setSecureMediaMode(P::SrtpDtls); },
       [](const P& p) { return std::to_string(p.secureMediaMode()); }},
      {"rtcp-mux", "on", [](P& p) { p.rtcpMuxEnabled() = false; }, [](const P& p) { return flag(p.rtcpMuxEnabled()); }},
      {"STUN server", "", [](P& p) { p.stunServer() = "stun.example.com:3478"; },
       [](const P& p) { return p.stunServer().str(); }},
      {"TURN server", "", [](P& p) { p.turnServer() = "turn.example.com"; },
       [](const P& p) { return p.turnServer().str(); }},
      {"TURN user", "", [](P& p) { p.turnUser() = "relay"; }, [](const P& p) { return p.turnUser().str(); }},
      {"TURN password", "", [](P& p) { p.turnPassword() = "relay-secret"; },
       [](const P& p) { return p.turnPassword().str(); }},
      {"preferred local IP", "", [](P& p) { p.preferredLocalIp() = "192.0.2.10"; },
       [](const P& p) { return p.preferredLocalIp().str(); }},
      {"ICE", "off", [](P& p) { p.iceEnabled() = true; }, [](const P& p) { return flag(p.iceEnabled()); }},
      {"AVPF", "off", [](P& p) { p.avpfEnabled() = true; }, [](const P& p) { return flag(p.avpfEnabled()); }},
      {"rewrite Contact IP", "off", [](P& p) { p.rewriteContactIp() = true; },
       [](const P& p) { return flag(p.rewriteContactIp()); }},
      {"last registration ok", "on", [](P& p) { p.lastRegistrationOk() = false; },
       [](const P& p) { return flag(p.lastRegistrationOk()); }},
   };
   return rows;
}

TEST(ConversationProfile, EverySettingHasItsDefaultAndIsCopied)
{
   for (const SettingRow& row : settingRows())
   {
      SCOPED_TRACE(row.name);
      // A fresh profile per row keeps earlier rows from adding to the count checked below.
      ConversationProfile p(master());
      EXPECT_EQ(row.get(p), row.defaultValue);
      row.set(p);
      const std::string value = row.get(p);
      EXPECT_NE(value, row.defaultValue);
      // Catches an accessor that also writes a neighbouring setting, which reading back this row's
      // value alone would not show.
      EXPECT_EQ(changedCount(p.conversationSettings()).first, 1) << "the row sets exactly one setting";

      const ConversationProfile copy(p);
      EXPECT_EQ(row.get(copy), value);
      // Readers hold the profile through a shared pointer to a const profile.
      const std::shared_ptr<const ConversationProfile> shared = std::make_shared<ConversationProfile>(p);
      EXPECT_EQ(row.get(*shared), value);
   }
}

TEST(ConversationProfile, ACopyCarriesEverySettingOfEveryLevel)
{
   const auto base = master();
   ConversationProfile p(base);
   // With every setting moved off its default on one profile, a member that the copy left out
   // would show up as a difference in the comparisons below.
   for (const SettingRow& row : settingRows()) row.set(p);
   const auto [changed, all] = changedCount(p.conversationSettings());
   EXPECT_EQ(changed, all);
   // Ties the table to the struct: 15 members need 15 rows, so a setting without a row fails here.
   EXPECT_EQ(settingRows().size(), static_cast<std::size_t>(all));

   // The levels below, as the module fills them for an account.
   p.setDefaultRegistrationTime(300);
   p.setDefaultRegistrationRetryTime(120);
   p.setKeepAliveTimeForDatagram(30);
   p.setOutboundProxy(resip::Uri("sip:proxy.example.com;transport=tcp"));
   p.setUserAgent("Orvane VoIP SDK");
   p.setDefaultFrom(resip::NameAddr("\"Alice\" <sip:1001@pbx.example.com;transport=udp>"));
   p.setDigestCredential("pbx.example.com", "1001", "s3cret");
   p.setXHeaders({{"X-Tenant", "blue"}});
   p.setXContactUriParams({{"ob", "1"}});
   p.setAudioCodecs("AFGH");
   p.setVideoCodecs("QP");
   p.setTransportId(51);
   p.setUdpTransportFlag(true);

   const ConversationProfile copy(p);
   EXPECT_EQ(copy.conversationSettings(), p.conversationSettings());
   EXPECT_EQ(copy.userSettings(), p.userSettings());
   EXPECT_EQ(copy.ownSettings(), p.ownSettings());
   // Compares pointers, not contents: the copy must share the same master object.
   EXPECT_EQ(copy.getBaseProfile(), base);
   EXPECT_EQ(copy.getDefaultFrom().displayName(), "Alice");

   // The target already exists over a different master, so this exercises assignment separately
   // from copy construction.
   ConversationProfile assigned(master());
   assigned = p;
   EXPECT_EQ(assigned.conversationSettings(), p.conversationSettings());
   EXPECT_EQ(assigned.userSettings(), p.userSettings());
   EXPECT_EQ(assigned.ownSettings(), p.ownSettings());
}

TEST(ConversationProfile, OverTheMasterProfileItReadsTheMastersSettingsAndStartsItsOwnEmpty)
{
   const auto base = master();
   base->setDefaultRegistrationTime(3600);
   base->setMethodsParamEnabled(false);
   base->setKeepAliveTimeForStream(180);
   base->setUserAgent("Brand");
   base->setXHeaders({{"X-Master", "1"}});
   base->setAudioCodecs("A");
   base->setTransportId(60);

   ConversationProfile p(base);
   EXPECT_EQ(p.getDefaultRegistrationTime(), 3600u);
   EXPECT_FALSE(p.getMethodsParamEnabled());
   EXPECT_EQ(p.getKeepAliveTimeForStream(), 180);
   EXPECT_EQ(p.getUserAgent(), "Brand");
   // The values read above came through from the master; the profile's own settings still equal
   // empty ones, so nothing was copied in at construction.
   EXPECT_EQ(p.ownSettings(), resip::Profile::Settings{});
   EXPECT_EQ(p.userSettings(), resip::UserProfile::Settings{});
   EXPECT_EQ(p.conversationSettings(), ConversationProfile::Settings{});

   // A write stays in the profile and hides the master's value: 300 is read here while the master
   // keeps 3600.
   p.setDefaultRegistrationTime(300);
   EXPECT_EQ(p.getDefaultRegistrationTime(), 300u);
   EXPECT_EQ(base->getDefaultRegistrationTime(), 3600u);
}

struct ModeRow
{
      int argument;
      int stored;
};

TEST(ConversationProfile, SecureMediaModeKeepsOnlySdesAndDtls)
{
   // The rows expect only the low byte to count: 0x101 gives 1, 0x100 gives 0, and -1 becomes 255,
   // which is unknown and so gives 0.
   const ModeRow rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {255, 0}, {-1, 0}, {0x101, 1}, {0x202, 2}, {0x100, 0}};
   for (const ModeRow& row : rows)
   {
      SCOPED_TRACE(row.argument);
      ConversationProfile p(master());
      // Starts from a mode other than the default, so a row expecting 0 shows that the setter
      // stored 0 and did not just ignore the value.
      p.setSecureMediaMode(ConversationProfile::SrtpSdes);
      p.setSecureMediaMode(row.argument);
      EXPECT_EQ(p.secureMediaMode(), row.stored);
      EXPECT_EQ(p.isSdesSrtp(), row.stored == 1);
      EXPECT_EQ(p.isDtlsSrtp(), row.stored == 2);
      EXPECT_EQ(p.isSrtpEnabled(), row.stored != 0);
   }
}

TEST(ConversationProfile, UpgradeToVideoModeFoldsUnknownValuesIntoCameraMuted)
{
   // Again only the low byte counts, so 0x103 gives 3. Unknown values such as 4 or 255 fall back
   // to 1, the default, while 0 remains a valid mode of its own.
   const ModeRow rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {7, 1}, {255, 1}, {-1, 1}, {0x103, 3}, {0x100, 0}};
   for (const ModeRow& row : rows)
   {
      SCOPED_TRACE(row.argument);
      ConversationProfile p(master());
      // Moves the profile off its initial mode first, so that a fallback to 1 has to be written by
      // the second call.
      p.setUpgradeToVideoMode(ConversationProfile::RefuseVideo);
      p.setUpgradeToVideoMode(row.argument);
      EXPECT_EQ(p.upgradeToVideoMode(), row.stored);
   }
}

} // namespace
