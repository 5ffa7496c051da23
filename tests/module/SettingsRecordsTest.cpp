#include "LogCapture.h"
#include "SettingsRecords.h"
#include "orvane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <set>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Hosts never free records; the tests do.
template <class Record>
std::unique_ptr<Record> owned(Record* record)
{
    return std::unique_ptr<Record>(record);
}

TEST(SettingsRecords, DefaultsAreInPlaceWithNoOptionalFieldSet)
{
    auto ini = owned(Ini_GetDefault());
    EXPECT_EQ(ini->logLevelFile, 2);
    EXPECT_EQ(ini->logLevelIde, 2);
    EXPECT_EQ(ini->tlsVerifyServer, 1);
    EXPECT_EQ(ini->copyStrings, 0);
    EXPECT_EQ(ini->singleCallMode, 0);
    EXPECT_EQ(ini->videoCallEnabled, 1);
    EXPECT_EQ(ini->alertIncomingCalls, 1);
    EXPECT_EQ(ini->earlyMediaOnAlert, 0);
    EXPECT_EQ(ini->shareUdpTransport, 1);
    EXPECT_EQ(ini->unregOnDestroy, 1);
    EXPECT_EQ(ini->dmpOnUnhandledExc, 1);
    EXPECT_EQ(ini->useDnsSrv, 1);
    EXPECT_EQ(ini->vuMeterEnabled, 0);
    EXPECT_EQ(ini->rtpStartPort, 0);
    EXPECT_TRUE(ini->homeFolder.empty() && ini->brandName.empty() && ini->dnsServers.empty());

    auto acc = owned(Acc_GetDefault());
    EXPECT_EQ(acc->expireTime.value, 300u);
    EXPECT_EQ(acc->keepAliveTime.value, 30u);
    EXPECT_EQ(acc->upgradeToVideoMode.value, 1);
    EXPECT_EQ(acc->secureMediaMode.value, 0);
    EXPECT_EQ(acc->transpProtocol.value, 0);
    EXPECT_THAT(acc->audioCodecs.value, ElementsAre(65, 70, 71, 72));
    EXPECT_THAT(acc->videoCodecs.value, ElementsAre(81, 80));
    const bool anySet = acc->sipServer.isSet || acc->expireTime.isSet || acc->upgradeToVideoMode.isSet ||
                        acc->transpPort.isSet || acc->xHeaders.isSet || acc->audioCodecs.isSet ||
                        acc->videoCodecs.isSet;
    EXPECT_FALSE(anySet);

    auto dest = owned(Dest_GetDefault());
    EXPECT_EQ(dest->inviteTimeout, 40);
    EXPECT_EQ(dest->accountId, 0u);
    EXPECT_EQ(dest->videoCall, 0);

    EXPECT_EQ(owned(Subscr_GetDefault())->expireTime, 3000u);

    auto vdo = owned(Vdo_GetDefault());
    EXPECT_EQ(vdo->bitrate.value, 600);
    EXPECT_EQ(vdo->width.value, 640);
    EXPECT_EQ(vdo->height.value, 480);
    EXPECT_EQ(vdo->framerate.value, 15);
    EXPECT_EQ(vdo->rotation.value, 0);
    EXPECT_FALSE(vdo->bitrate.isSet || vdo->noCameraImgPath.isSet);
}

TEST(SettingsRecords, NumericSettersKeepTheLowBitsOfTheFieldWidth)
{
    auto ini = owned(Ini_GetDefault());
    Ini_SetLogLevelFile(ini.get(), 258);
    EXPECT_EQ(ini->logLevelFile, 2);
    Ini_SetRtpStartPort(ini.get(), 70000);
    EXPECT_EQ(ini->rtpStartPort, 70000 - 65536);
    Ini_SetSingleCallMode(ini.get(), 0x100); // only the low byte decides
    EXPECT_EQ(ini->singleCallMode, 0);
    Ini_SetTlsVerifyServer(ini.get(), 0x200);
    EXPECT_EQ(ini->tlsVerifyServer, 0);

    auto acc = owned(Acc_GetDefault());
    Acc_SetExpireTime(acc.get(), -1);
    EXPECT_EQ(acc->expireTime.value, 4294967295u);
    EXPECT_TRUE(acc->expireTime.isSet);
    Acc_SetTranspPort(acc.get(), -1);
    EXPECT_EQ(acc->transpPort.value, 65535);
    Acc_SetIceEnabled(acc.get(), 0x101);
    EXPECT_EQ(acc->iceEnabled.value, 1);
    EXPECT_TRUE(acc->iceEnabled.isSet);

    auto dest = owned(Dest_GetDefault());
    Dest_SetInviteTimeout(dest.get(), 65536 + 5);
    EXPECT_EQ(dest->inviteTimeout, 5);
    Dest_SetAccountId(dest.get(), -2);
    EXPECT_EQ(dest->accountId, 4294967294u);
}

TEST(SettingsRecords, TextSettersStoreNullAsEmptyAndLogNothing)
{
    LogCapture log;
    auto acc = owned(Acc_GetDefault());
    Acc_SetSipServer(acc.get(), "sip.example.org");
    Acc_SetSipServer(acc.get(), nullptr);
    EXPECT_EQ(acc->sipServer.value, "");
    EXPECT_TRUE(acc->sipServer.isSet);
    Acc_SetSipPassword(acc.get(), "pa55word");
    Acc_SetTurnPassword(acc.get(), "turn-secret");
    EXPECT_EQ(acc->sipPassword.value, "pa55word");
    EXPECT_EQ(acc->turnPassword.value, "turn-secret");

    auto vdo = owned(Vdo_GetDefault());
    Vdo_SetNoCameraImgPath(vdo.get(), "/tmp/none.png");
    EXPECT_EQ(vdo->noCameraImgPath.value, "/tmp/none.png");
    EXPECT_TRUE(vdo->noCameraImgPath.isSet);

    auto msg = owned(Msg_GetDefault());
    Msg_SetBody(msg.get(), "hello");
    Msg_SetBody(msg.get(), nullptr);
    EXPECT_EQ(msg->body, "");

    EXPECT_THAT(LogCapture::lines(), IsEmpty());
}

struct RangedSetter {
    const char* name;
    void (*set)(AccData*, int32_t);
    Orvane::OptionalField<uint8_t> AccData::*field;
    uint8_t highest;
};

TEST(SettingsRecords, RangeTestedSettersKeepTheFieldAndLogABadValue)
{
    const RangedSetter setters[] = {
        {"TranspProtocol", Acc_SetTranspProtocol, &AccData::transpProtocol, 2},
        {"SecureMediaMode", Acc_SetSecureMediaMode, &AccData::secureMediaMode, 2},
        {"UpgradeToVideoMode", Acc_SetUpgradeToVideoMode, &AccData::upgradeToVideoMode, 3},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        LogCapture log;
        auto acc = owned(Acc_GetDefault());
        const uint8_t before = ((*acc).*s.field).value;

        s.set(acc.get(), s.highest + 1);
        s.set(acc.get(), 0x300 + s.highest + 1); // low byte still out of range
        EXPECT_EQ(((*acc).*s.field).value, before);
        EXPECT_FALSE(((*acc).*s.field).isSet);
        const std::string bad = std::string("Bad '") + s.name + "' value: '" + std::to_string(s.highest + 1) + "'";
        ASSERT_EQ(LogCapture::lines().size(), 2u);
        for (const auto& [level, text] : LogCapture::lines()) {
            EXPECT_EQ(level, 4);
            EXPECT_THAT(text, StartsWith("(SettingsRecords.cpp:"));
            EXPECT_EQ(text.substr(text.find("): ") + 3), bad);
        }

        s.set(acc.get(), 0x100 + s.highest); // only the low byte counts
        EXPECT_EQ(((*acc).*s.field).value, s.highest);
        EXPECT_TRUE(((*acc).*s.field).isSet);
        EXPECT_EQ(LogCapture::lines().size(), 2u);
    }
}

TEST(SettingsRecords, HeaderMapsNeedNameAndValueAndKeepTheLastValue)
{
    auto acc = owned(Acc_GetDefault());
    Acc_AddXHeader(acc.get(), "X-Empty", "");
    Acc_AddXHeader(acc.get(), "", "value");
    Acc_AddXHeader(acc.get(), nullptr, "value");
    Acc_AddXHeader(acc.get(), "X-Null", nullptr);
    EXPECT_TRUE(acc->xHeaders.value.empty());
    EXPECT_FALSE(acc->xHeaders.isSet);

    Acc_AddXHeader(acc.get(), "X-Line", "1");
    Acc_AddXHeader(acc.get(), "X-Line", "2");
    EXPECT_EQ(acc->xHeaders.value, (Orvane::TextMap{{"X-Line", "2"}}));
    EXPECT_TRUE(acc->xHeaders.isSet);

    Acc_AddXContactUriParam(acc.get(), "transport", "");
    EXPECT_FALSE(acc->xContactUriParams.isSet);
    Acc_AddXContactUriParam(acc.get(), "ob", "1");
    EXPECT_EQ(acc->xContactUriParams.value, (Orvane::TextMap{{"ob", "1"}}));
    EXPECT_TRUE(acc->xContactUriParams.isSet);

    auto dest = owned(Dest_GetDefault());
    Dest_AddXHeader(dest.get(), "X-Call", "a");
    Dest_AddXHeader(dest.get(), "X-Call", "");
    Dest_AddXHeader(dest.get(), "X-Call", "b");
    EXPECT_EQ(dest->xHeaders, (Orvane::TextMap{{"X-Call", "b"}}));
}

TEST(SettingsRecords, CodecListsAppendAfterDefaultsUntilReset)
{
    auto acc = owned(Acc_GetDefault());
    Acc_AddAudioCodec(acc.get(), 68);
    EXPECT_THAT(acc->audioCodecs.value, ElementsAre(65, 70, 71, 72, 68));
    EXPECT_TRUE(acc->audioCodecs.isSet);
    Acc_ResetAudioCodecs(acc.get());
    Acc_AddAudioCodec(acc.get(), 70);
    EXPECT_THAT(acc->audioCodecs.value, ElementsAre(70));

    Acc_ResetVideoCodecs(acc.get());
    EXPECT_TRUE(acc->videoCodecs.value.empty());
    EXPECT_TRUE(acc->videoCodecs.isSet); // an empty set list enables every codec
    Acc_AddVideoCodec(acc.get(), 0x100 + 82);
    EXPECT_THAT(acc->videoCodecs.value, ElementsAre(82));
}

TEST(SettingsRecords, DnsServersFormASetAndIgnoreNull)
{
    auto ini = owned(Ini_GetDefault());
    Ini_AddDnsServer(ini.get(), "9.9.9.9");
    Ini_AddDnsServer(ini.get(), nullptr);
    Ini_AddDnsServer(ini.get(), "");
    Ini_AddDnsServer(ini.get(), "1.1.1.1");
    Ini_AddDnsServer(ini.get(), "9.9.9.9");
    EXPECT_EQ(ini->dnsServers, (std::set<std::string>{"", "1.1.1.1", "9.9.9.9"}));
}

TEST(SettingsRecords, BusyLampRecordAsksForDialogEvents)
{
    auto blf = owned(Subscr_GetBLF());
    EXPECT_EQ(blf->eventType, "dialog");
    EXPECT_EQ(blf->mimeSubtype, "dialog-info+xml");
    EXPECT_EQ(blf->expireTime, 3000u);
    EXPECT_TRUE(blf->extension.empty());
    EXPECT_EQ(blf->accountId, 0u);
}

// "<urn:uuid:" + 8-4-4-4-12 lower-case hex with version 4 and the RFC 4122 variant + ">".
bool isInstanceId(const std::string& id)
{
    if (id.size() != 47 || id.rfind("<urn:uuid:", 0) != 0 || id.back() != '>')
        return false;
    const std::string uuid = id.substr(10, 36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        if (dash != (c == '-'))
            return false;
        if (!dash && !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')))
            return false;
    }
    return uuid[14] == '4' && std::string("89ab").find(uuid[19]) != std::string::npos;
}

TEST(SettingsRecords, InstanceIdsAreFreshRandomUuidsInOneBuffer)
{
    const char* first = Acc_GenerateInstanceId();
    const std::string firstId = first;
    const char* second = Acc_GenerateInstanceId();
    EXPECT_EQ(first, second);
    EXPECT_NE(firstId, std::string(second));
    EXPECT_TRUE(isInstanceId(firstId)) << firstId;

    std::set<char> variants;
    for (int i = 0; i < 64; ++i) {
        const std::string id = Acc_GenerateInstanceId();
        ASSERT_TRUE(isInstanceId(id)) << id;
        variants.insert(id[10 + 19]);
    }
    EXPECT_GT(variants.size(), 1u); // the variant keeps two random bits
}

} // namespace
