/*
 * Checks the settings records a host fills in before it calls the library: their defaults, and
 * what each tested setter does to them. The first tests take one rule at a time, such as cutting
 * numbers to the field width, refusing bad values or surviving a failed allocation. The table
 * tests at the end turn a whole record into text with fields(), run one setter on a fresh record
 * and compare what changed, so a setter that also touches another field is caught. Records come as
 * raw pointers from the library and are held by owned().
 */
#include "FailingAllocation.h"
#include "LogCapture.h"
#include "SettingsRecords.h"
#include "orvane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <concepts>
#include <string>
#include <utility>
#include <vector>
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
    // The default deleter calls delete, which frees the record also when an ASSERT leaves the test
    // early. The getter must therefore hand out a separate object made with new at each call.
    return std::unique_ptr<Record>(record);
}

TEST(SettingsRecords, DefaultsAreInPlaceWithNoOptionalFieldSet)
{
    // Plain fields with no flag: nothing in this record tells a default from a value the host set
    // to the same number.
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

    // Fields of this record pair a value with isSet. A default such as 300 stands in value while
    // isSet stays false, so the two are checked apart.
    auto acc = owned(Acc_GetDefault());
    EXPECT_EQ(acc->expireTime.value, 300u);
    EXPECT_EQ(acc->keepAliveTime.value, 30u);
    EXPECT_EQ(acc->upgradeToVideoMode.value, 1);
    EXPECT_EQ(acc->secureMediaMode.value, 0);
    EXPECT_EQ(acc->transpProtocol.value, 0);
    // ElementsAre also checks the order, so the defaults must stand in exactly this sequence.
    EXPECT_THAT(acc->audioCodecs.value, ElementsAre(65, 70, 71, 72));
    EXPECT_THAT(acc->videoCodecs.value, ElementsAre(81, 80));
    // A sample of the flags of different field types; the AccData table further down compares the
    // flag of every field, since a set one would show in its text.
    const bool anySet = acc->sipServer.isSet || acc->expireTime.isSet || acc->upgradeToVideoMode.isSet ||
                        acc->transpPort.isSet || acc->xHeaders.isSet || acc->audioCodecs.isSet ||
                        acc->videoCodecs.isSet;
    EXPECT_FALSE(anySet);

    auto dest = owned(Dest_GetDefault());
    EXPECT_EQ(dest->inviteTimeout, 40);
    EXPECT_EQ(dest->accountId, 0u);
    EXPECT_EQ(dest->videoCall, 0);

    // The temporary owner lives until the end of the full expression, so the record is still there
    // when the field is read.
    EXPECT_EQ(owned(Subscr_GetDefault())->expireTime, 3000u);

    auto vdo = owned(Vdo_GetDefault());
    EXPECT_EQ(vdo->bitrate.value, 600);
    EXPECT_EQ(vdo->width.value, 640);
    EXPECT_EQ(vdo->height.value, 480);
    EXPECT_EQ(vdo->framerate.value, 15);
    EXPECT_EQ(vdo->rotation.value, 0);
    EXPECT_FALSE(vdo->bitrate.isSet || vdo->noCameraImgPath.isSet);
}

// The setters take a 32-bit int, while many fields are narrower or unsigned. The excess bits are
// dropped without an error, and these cases fix the result for fields of 8, 16 and 32 bits.
TEST(SettingsRecords, NumericSettersKeepTheLowBitsOfTheFieldWidth)
{
    auto ini = owned(Ini_GetDefault());
    // 258 is 0x102, whose low byte is 2.
    Ini_SetLogLevelFile(ini.get(), 258);
    EXPECT_EQ(ini->logLevelFile, 2);
    // 70000 does not fit 16 bits; what is left is 4464.
    Ini_SetRtpStartPort(ini.get(), 70000);
    EXPECT_EQ(ini->rtpStartPort, 70000 - 65536);
    Ini_SetSingleCallMode(ini.get(), 0x100); // only the low byte decides
    EXPECT_EQ(ini->singleCallMode, 0);
    // A nonzero argument can still switch the flag off: the low byte of 0x200 is 0, and the
    // default was 1.
    Ini_SetTlsVerifyServer(ini.get(), 0x200);
    EXPECT_EQ(ini->tlsVerifyServer, 0);

    auto acc = owned(Acc_GetDefault());
    // -1 has all 32 bits set, which read as unsigned is 4294967295. The 16-bit port below keeps
    // the lower half of the same bits, 65535.
    Acc_SetExpireTime(acc.get(), -1);
    EXPECT_EQ(acc->expireTime.value, 4294967295u);
    EXPECT_TRUE(acc->expireTime.isSet);
    Acc_SetTranspPort(acc.get(), -1);
    EXPECT_EQ(acc->transpPort.value, 65535);
    // 0x101 has the low byte 1, so the flag ends up as 1 and not as the full 257.
    Acc_SetIceEnabled(acc.get(), 0x101);
    EXPECT_EQ(acc->iceEnabled.value, 1);
    EXPECT_TRUE(acc->iceEnabled.isSet);

    auto dest = owned(Dest_GetDefault());
    // 65541 loses its bit 16 and leaves 5.
    Dest_SetInviteTimeout(dest.get(), 65536 + 5);
    EXPECT_EQ(dest->inviteTimeout, 5);
    Dest_SetAccountId(dest.get(), -2);
    EXPECT_EQ(dest->accountId, 4294967294u);
}

TEST(SettingsRecords, TextSettersStoreNullAsEmptyAndLogNothing)
{
    // Must exist before the first setter runs, so that it captures whatever they log. The lines
    // are read through a static function, not through this object.
    LogCapture log;
    auto acc = owned(Acc_GetDefault());
    Acc_SetSipServer(acc.get(), "sip.example.org");
    // Null replaces the earlier text with an empty one but leaves the flag on, so "set to empty"
    // stays distinct from "not set".
    Acc_SetSipServer(acc.get(), nullptr);
    EXPECT_EQ(acc->sipServer.value, "");
    EXPECT_TRUE(acc->sipServer.isSet);
    // Passwords are stored as given. The check for an empty log at the end also covers them, so a
    // setter that logged its argument would fail here.
    Acc_SetSipPassword(acc.get(), "pa55word");
    Acc_SetTurnPassword(acc.get(), "turn-secret");
    EXPECT_EQ(acc->sipPassword.value, "pa55word");
    EXPECT_EQ(acc->turnPassword.value, "turn-secret");

    auto vdo = owned(Vdo_GetDefault());
    Vdo_SetNoCameraImgPath(vdo.get(), "/tmp/none.png");
    EXPECT_EQ(vdo->noCameraImgPath.value, "/tmp/none.png");
    EXPECT_TRUE(vdo->noCameraImgPath.isSet);

    // The message body is a plain string without a flag, so after null it looks the same as a body
    // that was not set.
    auto msg = owned(Msg_GetDefault());
    Msg_SetBody(msg.get(), "hello");
    Msg_SetBody(msg.get(), nullptr);
    EXPECT_EQ(msg->body, "");

    EXPECT_THAT(LogCapture::lines(), IsEmpty());
}

// One row for a setter that refuses values outside 0 to highest, so that a single loop can test
// several such setters.
struct RangedSetter {
    // The setter's name without its "Acc_Set" prefix, as the log message quotes it.
    const char* name;
    void (*set)(AccData*, int32_t);
    // A pointer to member, so the loop can read a different field of the record for each row.
    Orvane::OptionalField<uint8_t> AccData::*field;
    // The largest value accepted. The loop derives both its refused and its accepted arguments
    // from it.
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
        // Made anew for each setter, because the line counts below start from zero for each row.
        LogCapture log;
        auto acc = owned(Acc_GetDefault());
        // Read from the record and not written as a constant, since the defaults differ:
        // upgradeToVideoMode starts at 1, the other two at 0.
        const uint8_t before = ((*acc).*s.field).value;

        // For a highest value of 2 the arguments are 3 and 0x303, that is 771, whose low byte is
        // again 3. Both must be refused.
        s.set(acc.get(), s.highest + 1);
        s.set(acc.get(), 0x300 + s.highest + 1); // low byte still out of range
        EXPECT_EQ(((*acc).*s.field).value, before);
        EXPECT_FALSE(((*acc).*s.field).isSet);
        // The message quotes the value after the cut to one byte, so 771 is logged as '3' and both
        // calls give the same text.
        const std::string bad = std::string("Bad '") + s.name + "' value: '" + std::to_string(s.highest + 1) + "'";
        // ASSERT, as the loop below would pass without checking anything if no line had been
        // logged.
        ASSERT_EQ(LogCapture::lines().size(), 2u);
        for (const auto& [level, text] : LogCapture::lines()) {
            EXPECT_EQ(level, 4);
            EXPECT_THAT(text, StartsWith("(SettingsRecords.cpp:"));
            // Compares what follows "): ", three characters long. The source line number before it
            // is left out, so edits to SettingsRecords.cpp do not break the test.
            EXPECT_EQ(text.substr(text.find("): ") + 3), bad);
        }

        // 0x102 for a highest value of 2: as an int far out of range, but accepted, because the
        // range test looks at the low byte 2.
        s.set(acc.get(), 0x100 + s.highest); // only the low byte counts
        EXPECT_EQ(((*acc).*s.field).value, s.highest);
        EXPECT_TRUE(((*acc).*s.field).isSet);
        // Still the two lines from the refused calls, so an accepted value logs nothing.
        EXPECT_EQ(LogCapture::lines().size(), 2u);
    }
}

TEST(SettingsRecords, HeaderMapsNeedNameAndValueAndKeepTheLastValue)
{
    auto acc = owned(Acc_GetDefault());
    // Each call lacks either a name or a value, once as an empty string and once as null. None may
    // add an entry or raise the flag.
    Acc_AddXHeader(acc.get(), "X-Empty", "");
    Acc_AddXHeader(acc.get(), "", "value");
    Acc_AddXHeader(acc.get(), nullptr, "value");
    Acc_AddXHeader(acc.get(), "X-Null", nullptr);
    EXPECT_TRUE(acc->xHeaders.value.empty());
    EXPECT_FALSE(acc->xHeaders.isSet);

    Acc_AddXHeader(acc.get(), "X-Line", "1");
    // A second call with the same name replaces the value; it neither adds a second header nor
    // joins the two values.
    Acc_AddXHeader(acc.get(), "X-Line", "2");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(acc->xHeaders.value, (Orvane::TextMap{{"X-Line", "2"}}));
    EXPECT_TRUE(acc->xHeaders.isSet);

    // The same rule as for headers: a parameter without a value is refused and leaves the flag
    // off.
    Acc_AddXContactUriParam(acc.get(), "transport", "");
    EXPECT_FALSE(acc->xContactUriParams.isSet);
    Acc_AddXContactUriParam(acc.get(), "ob", "1");
    EXPECT_EQ(acc->xContactUriParams.value, (Orvane::TextMap{{"ob", "1"}}));
    EXPECT_TRUE(acc->xContactUriParams.isSet);

    auto dest = owned(Dest_GetDefault());
    Dest_AddXHeader(dest.get(), "X-Call", "a");
    // An empty value does not remove the entry. It is ignored, and the next call with a real value
    // replaces "a" by "b".
    Dest_AddXHeader(dest.get(), "X-Call", "");
    Dest_AddXHeader(dest.get(), "X-Call", "b");
    EXPECT_EQ(dest->xHeaders, (Orvane::TextMap{{"X-Call", "b"}}));
}

TEST(SettingsRecords, CodecListsAppendAfterDefaultsUntilReset)
{
    auto acc = owned(Acc_GetDefault());
    // Adding one codec does not replace the defaults. A host that wants only its own list has to
    // reset first, as the next step does.
    Acc_AddAudioCodec(acc.get(), 68);
    EXPECT_THAT(acc->audioCodecs.value, ElementsAre(65, 70, 71, 72, 68));
    EXPECT_TRUE(acc->audioCodecs.isSet);
    // After the reset 70 stands alone, although it was also among the defaults.
    Acc_ResetAudioCodecs(acc.get());
    Acc_AddAudioCodec(acc.get(), 70);
    EXPECT_THAT(acc->audioCodecs.value, ElementsAre(70));

    Acc_ResetVideoCodecs(acc.get());
    EXPECT_TRUE(acc->videoCodecs.value.empty());
    EXPECT_TRUE(acc->videoCodecs.isSet); // an empty set list enables every codec
    // 0x152 is cut to its low byte, 82, like the numeric fields.
    Acc_AddVideoCodec(acc.get(), 0x100 + 82);
    EXPECT_THAT(acc->videoCodecs.value, ElementsAre(82));
}

// Out of memory at any allocation of a setter leaves the record as it was; otherwise the setter's
// whole change is there.
TEST(SettingsRecords, SetterThatRunsOutOfMemoryLeavesTheRecordUnchanged)
{
    // A set of records with some content already in it, so that a half-made change, such as a lost
    // old header or a flag raised too early, shows up as a difference.
    struct Records {
        std::unique_ptr<IniData> ini = owned(Ini_GetDefault());
        std::unique_ptr<AccData> acc = owned(Acc_GetDefault());
        std::unique_ptr<DestData> dest = owned(Dest_GetDefault());
        std::unique_ptr<MsgData> msg = owned(Msg_GetDefault());
        // Runs after the records above have been created. The texts are long enough to need heap
        // memory in the common string implementations, so replacing one involves real allocations.
        Records()
        {
            Acc_AddXHeader(acc.get(), "X-Present-Header-Name", "a value present before the change");
            Acc_SetSipServer(acc.get(), "present.sip.server.example.com");
            Ini_SetHomeFolder(ini.get(), "/present/home/folder/of/the/host");
        }
    };
    // Puts the flag in front of the list, as in "set:65,70,", so one string comparison covers both
    // the codecs and isSet.
    const auto codecs = [](const Orvane::OptionalField<Orvane::CodecList>& list) {
        std::string out = list.isSet ? "set:" : "unset:";
        for (uint8_t c : list.value)
            out += std::to_string(c) + ",";
        return out;
    };
    // The flag is a separate argument because the headers of DestData have none; its row passes
    // true and the text then begins with "set:" before and after.
    const auto map = [](const Orvane::TextMap& entries, bool isSet) {
        std::string out = isSet ? "set:" : "unset:";
        for (const auto& [name, value] : entries)
            out += name + "=" + value + ";";
        return out;
    };
    // With 31 and 44 characters both exceed the usual small-string buffers of 15 or 22 characters.
    // Short texts would be stored without an allocation that could be made to fail.
    const std::string longName = "X-Added-Header-With-A-Long-Name";
    const std::string longValue = "a value too long for the small string buffer";
    // One setter call, a way to read the part of the records it may change, and the text expected
    // once it has succeeded.
    struct Row {
        const char* name;
        // A std::function and not a function pointer, since several of the lambdas capture the
        // long texts. They do so by reference, so those strings must outlive the rows.
        std::function<void(Records&)> set;
        // Shows only the field the setter is meant to change, not the whole record.
        std::function<std::string(const Records&)> state;
        std::string after;
    };
    // In the row for a new header the added name comes first in the expected text, before the
    // present one, although it was added later: "X-Added" sorts before "X-Present".
    const Row rows[] = {
        {"Acc_AddAudioCodec", [](Records& r) { Acc_AddAudioCodec(r.acc.get(), 68); },
         [&](const Records& r) { return codecs(r.acc->audioCodecs); }, "set:65,70,71,72,68,"},
        {"Acc_AddVideoCodec", [](Records& r) { Acc_AddVideoCodec(r.acc.get(), 82); },
         [&](const Records& r) { return codecs(r.acc->videoCodecs); }, "set:81,80,82,"},
        {"Acc_AddXHeader new", [&](Records& r) { Acc_AddXHeader(r.acc.get(), longName.c_str(), longValue.c_str()); },
         [&](const Records& r) { return map(r.acc->xHeaders.value, r.acc->xHeaders.isSet); },
         "set:" + longName + "=" + longValue + ";X-Present-Header-Name=a value present before the change;"},
        {"Acc_AddXHeader again",
         [&](Records& r) { Acc_AddXHeader(r.acc.get(), "X-Present-Header-Name", longValue.c_str()); },
         [&](const Records& r) { return map(r.acc->xHeaders.value, r.acc->xHeaders.isSet); },
         "set:X-Present-Header-Name=" + longValue + ";"},
        {"Acc_AddXContactUriParam",
         [&](Records& r) { Acc_AddXContactUriParam(r.acc.get(), longName.c_str(), longValue.c_str()); },
         [&](const Records& r) { return map(r.acc->xContactUriParams.value, r.acc->xContactUriParams.isSet); },
         "set:" + longName + "=" + longValue + ";"},
        {"Dest_AddXHeader", [&](Records& r) { Dest_AddXHeader(r.dest.get(), longName.c_str(), longValue.c_str()); },
         [&](const Records& r) { return map(r.dest->xHeaders, true); }, "set:" + longName + "=" + longValue + ";"},
        {"Acc_SetSipServer", [&](Records& r) { Acc_SetSipServer(r.acc.get(), longValue.c_str()); },
         [](const Records& r) { return r.acc->sipServer.value; }, longValue},
        {"Ini_SetHomeFolder", [&](Records& r) { Ini_SetHomeFolder(r.ini.get(), longValue.c_str()); },
         [](const Records& r) { return r.ini->homeFolder; }, longValue},
        {"Ini_AddDnsServer", [&](Records& r) { Ini_AddDnsServer(r.ini.get(), longValue.c_str()); },
         [](const Records& r) {
             // Joins the servers into one string, so that this row can be compared as text like
             // the others.
             std::string out;
             for (const std::string& server : r.ini->dnsServers)
                 out += server + ";";
             return out;
         },
         longValue + ";"},
        {"Msg_SetBody", [&](Records& r) { Msg_SetBody(r.msg.get(), longValue.c_str()); },
         [](const Records& r) { return r.msg->body; }, longValue},
    };

    LogCapture log;
    for (const Row& row : rows) {
        bool completed = false;
        // Lets one more allocation succeed in each round. A setter with three allocations fails
        // for n = 0, 1 and 2 and completes for n = 3. The bound of 100 ends the loop if a setter
        // does not complete.
        for (long n = 0; n < 100 && !completed; ++n) {
            // Built anew in each round and before the failure is armed, so that creating the
            // records neither uses up the count nor fails itself.
            Records records;
            // Also taken before arming, because building this text allocates as well.
            const std::string before = row.state(records);
            OrvaneTest::failAllocationAfter(n);
            row.set(records);
            // Read right after the setter and kept, before the hook is reset by the next call.
            const bool failed = OrvaneTest::allocationFailed();
            // Switches the failure off before the checks below, which allocate strings of their
            // own for the texts and messages.
            OrvaneTest::failAllocationAfter(-1);
            if (failed) {
                EXPECT_EQ(row.state(records), before) << row.name << ", allocation " << n << " failing";
            } else {
                EXPECT_EQ(row.state(records), row.after) << row.name;
                // Success in the first round would mean that the setter had no allocation to fail,
                // so the row would prove nothing about running out of memory.
                EXPECT_GT(n, 0) << row.name << " allocates nothing";
                completed = true;
            }
        }
        // Without this check a setter that still failed after 100 rounds would pass, having only
        // shown unchanged records.
        EXPECT_TRUE(completed) << row.name;
    }
}

// Unlike the text setters, which store null as an empty text, this one ignores null but does store
// an empty string. The repeated address leaves a single entry, so four calls with text give three
// servers.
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

// This getter returns a subscription with the event type and MIME subtype filled in, which
// Subscr_GetDefault leaves empty. Extension and account stay at their defaults for the host to
// set.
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
    // 47 is 10 for the prefix, 36 for the UUID and 1 for the closing bracket. The length is tested
    // first, so the fixed positions used below exist. rfind from position 0 can match only at the
    // start.
    if (id.size() != 47 || id.rfind("<urn:uuid:", 0) != 0 || id.back() != '>')
        return false;
    const std::string uuid = id.substr(10, 36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        // The dashes follow groups of 8, 4, 4 and 4 digits, which puts them at these indexes.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        // Fails both ways: for another character where a dash belongs and for a dash where a digit
        // belongs.
        if (dash != (c == '-'))
            return false;
        // The cast is needed because isdigit is undefined for a negative char. Upper-case A to F
        // are refused.
        if (!dash && !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, whose top
    // two bits are fixed to 10, which leaves the digits 8, 9, a and b.
    return uuid[14] == '4' && std::string("89ab").find(uuid[19]) != std::string::npos;
}

TEST(SettingsRecords, InstanceIdsAreFreshRandomUuidsInOneBuffer)
{
    const char* first = Acc_GenerateInstanceId();
    // Copied before the second call, which overwrites the buffer that first points to.
    const std::string firstId = first;
    const char* second = Acc_GenerateInstanceId();
    // Compares the two addresses, not the texts: both calls return the same buffer. A host must
    // therefore copy an id it wants to keep.
    EXPECT_EQ(first, second);
    // Here the contents are compared, the saved copy against the new id.
    EXPECT_NE(firstId, std::string(second));
    EXPECT_TRUE(isInstanceId(firstId)) << firstId;

    std::set<char> variants;
    for (int i = 0; i < 64; ++i) {
        const std::string id = Acc_GenerateInstanceId();
        ASSERT_TRUE(isInstanceId(id)) << id;
        // The prefix takes 10 characters and the variant digit is at index 19 of the UUID, so it
        // is character 29 of the whole id.
        variants.insert(id[10 + 19]);
    }
    // With two random bits the chance that 64 ids all carry the same digit is 4 to the power of
    // -63, so a failure means the bits are fixed.
    EXPECT_GT(variants.size(), 1u); // the variant keeps two random bits
}

// ---- One table per record: every field's default and every setter -----------
//
// fields() lists every field of a record as text through a structured binding,
// which stops compiling when a field is added. Each setter row names the
// fields it changes and how; every row is also called with a null record.

using Fields = std::vector<std::pair<std::string, std::string>>;

// The quotes keep an empty text visible and set the text "0" apart from the number 0.
std::string show(const std::string& v) { return '"' + v + '"'; }
// Covers every integer width. A uint8_t is promoted to int by to_string, so 65 is shown as "65"
// and not as the letter A.
template <std::integral T>
std::string show(T v)
{
    return std::to_string(v);
}
std::string show(const std::set<std::string>& v)
{
    std::string out = "{";
    for (const auto& x : v)
        out += show(x) + ",";
    return out + "}";
}
// Names and values stand without quotes here, as in {X-A=1,}, unlike the strings in a set.
std::string show(const Orvane::TextMap& v)
{
    std::string out = "{";
    for (const auto& [name, value] : v)
        out += name + "=" + value + ",";
    return out + "}";
}
// Square brackets for a list whose order counts; the codecs are shown in the order in which they
// will be compared.
std::string show(const Orvane::CodecList& v)
{
    std::string out = "[";
    for (uint8_t c : v)
        out += std::to_string(c) + ",";
    return out + "]";
}
// The flag is part of the text, so raising isSet counts as a change even if the value stays the
// same. This template must stand after the overloads above: for strings and numbers, the call
// inside it finds only those already declared.
template <class T>
std::string show(const Orvane::OptionalField<T>& f)
{
    return show(f.value) + (f.isSet ? " set" : "");
}

// The name in the listing is the spelling of the bound variable, so the tables have to use exactly
// the names given in the bindings below.
#define FIELD(name) {#name, show(name)}

// The names are bound by position, not by name, so they must follow the order in which the record
// declares its members. Two swapped names of the same type would still compile, but their values
// would appear under each other's name.
Fields fields(const IniData& r)
{
    const auto& [homeFolder, brandName, logFileName, logLevelFile, logLevelIde, tlsVerifyServer, copyStrings,
                 singleCallMode, videoCallEnabled, alertIncomingCalls, earlyMediaOnAlert, shareUdpTransport,
                 unregOnDestroy, recordStereo, useExternalRinger, dmpOnUnhandledExc, useDnsSrv, transpForceIPv4,
                 aes128Sha32Enabled, vuMeterEnabled, rtpStartPort, dnsServers, engineLibraryContext,
                 engineFactoryWord1, engineFactoryWord2, engineFactoryWord3] = r;
    // The compiler checks the number of bound names but not this list. A new field has to be added
    // here too, or it is left out of the comparison, and then to the defaults in the table test.
    return {FIELD(homeFolder),          FIELD(brandName),          FIELD(logFileName),
            FIELD(logLevelFile),        FIELD(logLevelIde),        FIELD(tlsVerifyServer),
            FIELD(copyStrings),         FIELD(singleCallMode),     FIELD(videoCallEnabled),
            FIELD(alertIncomingCalls),  FIELD(earlyMediaOnAlert),  FIELD(shareUdpTransport),
            FIELD(unregOnDestroy),      FIELD(recordStereo),       FIELD(useExternalRinger),
            FIELD(dmpOnUnhandledExc),   FIELD(useDnsSrv),          FIELD(transpForceIPv4),
            FIELD(aes128Sha32Enabled),  FIELD(vuMeterEnabled),     FIELD(rtpStartPort),
            FIELD(dnsServers),          FIELD(engineLibraryContext), FIELD(engineFactoryWord1),
            FIELD(engineFactoryWord2),  FIELD(engineFactoryWord3)};
}

// Goes through the OptionalField overload of show(), so each text carries the flag as well as the
// value.
Fields fields(const AccData& r)
{
    const auto& [sipServer, sipExtension, sipAuthId, sipPassword, expireTime, sipProxyServer, stunServer, turnServer,
                 turnUser, turnPassword, userAgent, displayName, instanceId, ringToneFile, secureMediaMode,
                 upgradeToVideoMode, rtcpMuxEnabled, useSipSchemeForTls, iceEnabled, rewriteContactIp,
                 verifyIncomingCall, forceSipProxy, keepAliveTime, transpProtocol, transpPreferIPv6, transpPort,
                 transpTlsCaCert, transpBindAddr, xHeaders, xContactUriParams, audioCodecs, videoCodecs] = r;
    return {FIELD(sipServer),          FIELD(sipExtension),       FIELD(sipAuthId),
            FIELD(sipPassword),        FIELD(expireTime),         FIELD(sipProxyServer),
            FIELD(stunServer),         FIELD(turnServer),         FIELD(turnUser),
            FIELD(turnPassword),       FIELD(userAgent),          FIELD(displayName),
            FIELD(instanceId),         FIELD(ringToneFile),       FIELD(secureMediaMode),
            FIELD(upgradeToVideoMode), FIELD(rtcpMuxEnabled),     FIELD(useSipSchemeForTls),
            FIELD(iceEnabled),         FIELD(rewriteContactIp),   FIELD(verifyIncomingCall),
            FIELD(forceSipProxy),      FIELD(keepAliveTime),      FIELD(transpProtocol),
            FIELD(transpPreferIPv6),   FIELD(transpPort),         FIELD(transpTlsCaCert),
            FIELD(transpBindAddr),     FIELD(xHeaders),           FIELD(xContactUriParams),
            FIELD(audioCodecs),        FIELD(videoCodecs)};
}

// The headers are a plain map in this record, so the text has no "set" at its end, unlike the
// headers of an account.
Fields fields(const DestData& r)
{
    const auto& [extension, accountId, videoCall, inviteTimeout, xHeaders, destination, displayName] = r;
    return {FIELD(extension), FIELD(accountId),   FIELD(videoCall),  FIELD(inviteTimeout),
            FIELD(xHeaders),  FIELD(destination), FIELD(displayName)};
}

// Plain fields without flags; the comparison can only see a setter that leaves a value other than
// the default.
Fields fields(const SubscrData& r)
{
    const auto& [extension, accountId, eventType, mimeSubtype, expireTime, destination] = r;
    return {FIELD(extension),   FIELD(accountId),  FIELD(eventType),
            FIELD(mimeSubtype), FIELD(expireTime), FIELD(destination)};
}

Fields fields(const MsgData& r)
{
    const auto& [extension, accountId, body, destination] = r;
    return {FIELD(extension), FIELD(accountId), FIELD(body), FIELD(destination)};
}

// The fields carry a flag, as in an account, so a setter shows up here even when it is given the
// default value.
Fields fields(const VdoData& r)
{
    const auto& [noCameraImgPath, bitrate, width, height, framerate, rotation] = r;
    return {FIELD(noCameraImgPath), FIELD(bitrate),   FIELD(width),
            FIELD(height),          FIELD(framerate), FIELD(rotation)};
}

#undef FIELD

// One setter call and its expected effect on a record fresh from its getter.
template <class Record>
struct SetterRow {
    // Used only to label failures, so it may carry a note, as in "Acc_SetTranspProtocol bad".
    const char* setter;
    // A plain function pointer, so the lambdas in the tables cannot capture anything. Each must
    // pass its argument on without reading it, because it is also called with null.
    void (*apply)(Record*);
    Fields changes; // field -> value after the call; every other field keeps its default
};

// What differs between two listings of the same record.
Fields changed(const Fields& before, const Fields& after)
{
    Fields out;
    // Compares by position, which works because both listings come from the same fields() overload
    // and so have the same length and order. The result keeps that order, and a row that changes
    // several fields would have to list them accordingly.
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i])
            out.push_back(after[i]);
    return out;
}

// The driver behind the table tests. It checks the defaults once, then applies each row to a
// record of its own and compares the whole listing, not just the field the setter is named after.
template <class Record>
void checkRecord(Record* (*getDefault)(), const Fields& defaults, const std::vector<SetterRow<Record>>& rows)
{
    // The record is freed at the end of this statement, but the listing holds copies of all texts
    // and stays valid.
    const Fields fresh = fields(*owned(getDefault()));
    EXPECT_EQ(fresh, defaults);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setter);
        // A new record for each row, so that no change carries over into the next comparison.
        auto record = owned(getDefault());
        row.apply(record.get());
        // Measured against the fresh listing and not against the expected defaults, so a wrong
        // default is reported once and not again for each row.
        EXPECT_EQ(changed(fresh, fields(*record)), row.changes);
        // There is nothing to compare after this call; the check is that the setter returns
        // without touching the null pointer.
        row.apply(nullptr); // ignored
    }
}

TEST(SettingsRecordTables, IniData)
{
    // Listed in the order of fields(), as the comparison goes by position. An empty string appears
    // as a pair of quotes. Some fields, such as logFileName, copyStrings and the engine words,
    // have no row below, so for them only the default is checked.
    const Fields defaults = {
        {"homeFolder", "\"\""},         {"brandName", "\"\""},         {"logFileName", "\"\""},
        {"logLevelFile", "2"},          {"logLevelIde", "2"},          {"tlsVerifyServer", "1"},
        {"copyStrings", "0"},           {"singleCallMode", "0"},       {"videoCallEnabled", "1"},
        {"alertIncomingCalls", "1"},    {"earlyMediaOnAlert", "0"},    {"shareUdpTransport", "1"},
        {"unregOnDestroy", "1"},        {"recordStereo", "0"},         {"useExternalRinger", "0"},
        {"dmpOnUnhandledExc", "1"},     {"useDnsSrv", "1"},            {"transpForceIPv4", "0"},
        {"aes128Sha32Enabled", "0"},    {"vuMeterEnabled", "0"},       {"rtpStartPort", "0"},
        {"dnsServers", "{}"},           {"engineLibraryContext", "0"}, {"engineFactoryWord1", "0"},
        {"engineFactoryWord2", "0"},    {"engineFactoryWord3", "0"},
    };
    // The arguments are chosen so that the stored value differs from the default; otherwise no
    // change would show in a record without flags. 0x105 leaves 5, 0x100 leaves 0 and 105536
    // leaves the port 40000. The call mode keeps its 7 and is not reduced to 1.
    const std::vector<SetterRow<IniData>> rows = {
        {"Ini_SetHomeFolder", [](IniData* r) { Ini_SetHomeFolder(r, "/srv/orvane"); }, {{"homeFolder", "\"/srv/orvane\""}}},
        {"Ini_SetBrandName", [](IniData* r) { Ini_SetBrandName(r, "My Brand"); }, {{"brandName", "\"My Brand\""}}},
        {"Ini_SetLogLevelFile", [](IniData* r) { Ini_SetLogLevelFile(r, 0x100 + 5); }, {{"logLevelFile", "5"}}},
        {"Ini_SetLogLevelIde", [](IniData* r) { Ini_SetLogLevelIde(r, 0); }, {{"logLevelIde", "0"}}},
        {"Ini_SetTlsVerifyServer", [](IniData* r) { Ini_SetTlsVerifyServer(r, 0x100); }, {{"tlsVerifyServer", "0"}}},
        {"Ini_SetSingleCallMode", [](IniData* r) { Ini_SetSingleCallMode(r, 7); }, {{"singleCallMode", "7"}}},
        {"Ini_SetVideoCallEnabled", [](IniData* r) { Ini_SetVideoCallEnabled(r, 0); }, {{"videoCallEnabled", "0"}}},
        {"Ini_SetShareUdpTransport", [](IniData* r) { Ini_SetShareUdpTransport(r, 0); }, {{"shareUdpTransport", "0"}}},
        {"Ini_SetUnregOnDestroy", [](IniData* r) { Ini_SetUnregOnDestroy(r, 0); }, {{"unregOnDestroy", "0"}}},
        {"Ini_SetRecordStereo", [](IniData* r) { Ini_SetRecordStereo(r, 1); }, {{"recordStereo", "1"}}},
        {"Ini_SetUseExternalRinger", [](IniData* r) { Ini_SetUseExternalRinger(r, 1); }, {{"useExternalRinger", "1"}}},
        {"Ini_SetDmpOnUnhandledExc", [](IniData* r) { Ini_SetDmpOnUnhandledExc(r, 0); }, {{"dmpOnUnhandledExc", "0"}}},
        {"Ini_SetUseDnsSrv", [](IniData* r) { Ini_SetUseDnsSrv(r, 0); }, {{"useDnsSrv", "0"}}},
        {"Ini_SetTranspForceIPv4", [](IniData* r) { Ini_SetTranspForceIPv4(r, 1); }, {{"transpForceIPv4", "1"}}},
        {"Ini_SetAes128Sha32Enabled", [](IniData* r) { Ini_SetAes128Sha32Enabled(r, 1); }, {{"aes128Sha32Enabled", "1"}}},
        {"Ini_SetVUmeterEnabled", [](IniData* r) { Ini_SetVUmeterEnabled(r, 1); }, {{"vuMeterEnabled", "1"}}},
        {"Ini_SetRtpStartPort", [](IniData* r) { Ini_SetRtpStartPort(r, 65536 + 40000); }, {{"rtpStartPort", "40000"}}},
        {"Ini_AddDnsServer", [](IniData* r) { Ini_AddDnsServer(r, "9.9.9.9"); }, {{"dnsServers", "{\"9.9.9.9\",}"}}},
    };
    checkRecord(Ini_GetDefault, defaults, rows);
}

TEST(SettingsRecordTables, AccData)
{
    // No text here ends in " set", so this comparison also shows that every flag starts out false.
    const Fields defaults = {
        {"sipServer", "\"\""},          {"sipExtension", "\"\""},        {"sipAuthId", "\"\""},
        {"sipPassword", "\"\""},        {"expireTime", "300"},           {"sipProxyServer", "\"\""},
        {"stunServer", "\"\""},         {"turnServer", "\"\""},          {"turnUser", "\"\""},
        {"turnPassword", "\"\""},       {"userAgent", "\"\""},           {"displayName", "\"\""},
        {"instanceId", "\"\""},         {"ringToneFile", "\"\""},        {"secureMediaMode", "0"},
        {"upgradeToVideoMode", "1"},    {"rtcpMuxEnabled", "0"},         {"useSipSchemeForTls", "0"},
        {"iceEnabled", "0"},            {"rewriteContactIp", "0"},       {"verifyIncomingCall", "0"},
        {"forceSipProxy", "0"},         {"keepAliveTime", "30"},         {"transpProtocol", "0"},
        {"transpPreferIPv6", "0"},      {"transpPort", "0"},             {"transpTlsCaCert", "\"\""},
        {"transpBindAddr", "\"\""},     {"xHeaders", "{}"},              {"xContactUriParams", "{}"},
        {"audioCodecs", "[65,70,71,72,]"}, {"videoCodecs", "[81,80,]"},
    };
    // Every field has at least one row. The null user agent changes only the flag, from an empty
    // text to an empty text that is set. Zero is accepted for both times, and 0x102 counts as 2
    // for the media mode. A codec reset leaves "[] set", an empty list that is nevertheless set.
    const std::vector<SetterRow<AccData>> rows = {
        {"Acc_SetSipServer", [](AccData* r) { Acc_SetSipServer(r, "pbx.example.com"); }, {{"sipServer", "\"pbx.example.com\" set"}}},
        {"Acc_SetSipExtension", [](AccData* r) { Acc_SetSipExtension(r, "1001"); }, {{"sipExtension", "\"1001\" set"}}},
        {"Acc_SetSipAuthId", [](AccData* r) { Acc_SetSipAuthId(r, "auth"); }, {{"sipAuthId", "\"auth\" set"}}},
        {"Acc_SetSipPassword", [](AccData* r) { Acc_SetSipPassword(r, "pw"); }, {{"sipPassword", "\"pw\" set"}}},
        {"Acc_SetExpireTime", [](AccData* r) { Acc_SetExpireTime(r, 0); }, {{"expireTime", "0 set"}}},
        {"Acc_SetSipProxyServer", [](AccData* r) { Acc_SetSipProxyServer(r, "proxy"); }, {{"sipProxyServer", "\"proxy\" set"}}},
        {"Acc_SetStunServer", [](AccData* r) { Acc_SetStunServer(r, "stun"); }, {{"stunServer", "\"stun\" set"}}},
        {"Acc_SetTurnServer", [](AccData* r) { Acc_SetTurnServer(r, "turn"); }, {{"turnServer", "\"turn\" set"}}},
        {"Acc_SetTurnUser", [](AccData* r) { Acc_SetTurnUser(r, "tu"); }, {{"turnUser", "\"tu\" set"}}},
        {"Acc_SetTurnPassword", [](AccData* r) { Acc_SetTurnPassword(r, "tp"); }, {{"turnPassword", "\"tp\" set"}}},
        {"Acc_SetUserAgent", [](AccData* r) { Acc_SetUserAgent(r, nullptr); }, {{"userAgent", "\"\" set"}}},
        {"Acc_SetDisplayName", [](AccData* r) { Acc_SetDisplayName(r, "Alice"); }, {{"displayName", "\"Alice\" set"}}},
        {"Acc_SetInstanceId", [](AccData* r) { Acc_SetInstanceId(r, "<urn:uuid:x>"); }, {{"instanceId", "\"<urn:uuid:x>\" set"}}},
        {"Acc_SetRingToneFile", [](AccData* r) { Acc_SetRingToneFile(r, "/r.wav"); }, {{"ringToneFile", "\"/r.wav\" set"}}},
        {"Acc_SetSecureMediaMode", [](AccData* r) { Acc_SetSecureMediaMode(r, 0x102); }, {{"secureMediaMode", "2 set"}}},
        {"Acc_SetUpgradeToVideoMode", [](AccData* r) { Acc_SetUpgradeToVideoMode(r, 3); }, {{"upgradeToVideoMode", "3 set"}}},
        {"Acc_SetRtcpMuxEnabled", [](AccData* r) { Acc_SetRtcpMuxEnabled(r, 1); }, {{"rtcpMuxEnabled", "1 set"}}},
        {"Acc_SetUseSipSchemeForTls", [](AccData* r) { Acc_SetUseSipSchemeForTls(r, 1); }, {{"useSipSchemeForTls", "1 set"}}},
        {"Acc_SetIceEnabled", [](AccData* r) { Acc_SetIceEnabled(r, 1); }, {{"iceEnabled", "1 set"}}},
        {"Acc_SetRewriteContactIp", [](AccData* r) { Acc_SetRewriteContactIp(r, 1); }, {{"rewriteContactIp", "1 set"}}},
        {"Acc_SetVerifyIncomingCall", [](AccData* r) { Acc_SetVerifyIncomingCall(r, 1); }, {{"verifyIncomingCall", "1 set"}}},
        {"Acc_SetForceSipProxy", [](AccData* r) { Acc_SetForceSipProxy(r, 1); }, {{"forceSipProxy", "1 set"}}},
        {"Acc_SetKeepAliveTime", [](AccData* r) { Acc_SetKeepAliveTime(r, 0); }, {{"keepAliveTime", "0 set"}}},
        {"Acc_SetTranspProtocol", [](AccData* r) { Acc_SetTranspProtocol(r, 2); }, {{"transpProtocol", "2 set"}}},
        {"Acc_SetTranspPreferIPv6", [](AccData* r) { Acc_SetTranspPreferIPv6(r, 1); }, {{"transpPreferIPv6", "1 set"}}},
        {"Acc_SetTranspPort", [](AccData* r) { Acc_SetTranspPort(r, 5070); }, {{"transpPort", "5070 set"}}},
        {"Acc_SetTranspTlsCaCert", [](AccData* r) { Acc_SetTranspTlsCaCert(r, "/ca.pem"); }, {{"transpTlsCaCert", "\"/ca.pem\" set"}}},
        {"Acc_SetTranspBindAddr", [](AccData* r) { Acc_SetTranspBindAddr(r, "::1"); }, {{"transpBindAddr", "\"::1\" set"}}},
        {"Acc_AddXHeader", [](AccData* r) { Acc_AddXHeader(r, "X-A", "1"); }, {{"xHeaders", "{X-A=1,} set"}}},
        {"Acc_AddXContactUriParam", [](AccData* r) { Acc_AddXContactUriParam(r, "ob", "1"); }, {{"xContactUriParams", "{ob=1,} set"}}},
        {"Acc_AddAudioCodec", [](AccData* r) { Acc_AddAudioCodec(r, 68); }, {{"audioCodecs", "[65,70,71,72,68,] set"}}},
        {"Acc_ResetAudioCodecs", [](AccData* r) { Acc_ResetAudioCodecs(r); }, {{"audioCodecs", "[] set"}}},
        {"Acc_AddVideoCodec", [](AccData* r) { Acc_AddVideoCodec(r, 82); }, {{"videoCodecs", "[81,80,82,] set"}}},
        {"Acc_ResetVideoCodecs", [](AccData* r) { Acc_ResetVideoCodecs(r); }, {{"videoCodecs", "[] set"}}},
        // Refused values keep the field and its flag.
        {"Acc_SetTranspProtocol bad", [](AccData* r) { Acc_SetTranspProtocol(r, 3); }, {}},
        {"Acc_AddXHeader empty value", [](AccData* r) { Acc_AddXHeader(r, "X-A", ""); }, {}},
    };
    checkRecord(Acc_GetDefault, defaults, rows);
}

TEST(SettingsRecordTables, DestData)
{
    // The destination field has no setter row, so here it must merely start empty and stay so
    // under the other setters.
    const Fields defaults = {{"extension", "\"\""}, {"accountId", "0"},    {"videoCall", "0"},   {"inviteTimeout", "40"},
                             {"xHeaders", "{}"},    {"destination", "\"\""}, {"displayName", "\"\""}};
    // 65596 is cut to 16 bits and leaves a timeout of 60. The other values differ from their
    // defaults, so each row has a change to show.
    const std::vector<SetterRow<DestData>> rows = {
        {"Dest_SetExtension", [](DestData* r) { Dest_SetExtension(r, "1002"); }, {{"extension", "\"1002\""}}},
        {"Dest_SetAccountId", [](DestData* r) { Dest_SetAccountId(r, 3); }, {{"accountId", "3"}}},
        {"Dest_SetVideoCall", [](DestData* r) { Dest_SetVideoCall(r, 1); }, {{"videoCall", "1"}}},
        {"Dest_SetInviteTimeout", [](DestData* r) { Dest_SetInviteTimeout(r, 65536 + 60); }, {{"inviteTimeout", "60"}}},
        {"Dest_AddXHeader", [](DestData* r) { Dest_AddXHeader(r, "X-Call", "a"); }, {{"xHeaders", "{X-Call=a,}"}}},
        {"Dest_SetDisplayName", [](DestData* r) { Dest_SetDisplayName(r, "Bob"); }, {{"displayName", "\"Bob\""}}},
    };
    checkRecord(Dest_GetDefault, defaults, rows);
}

TEST(SettingsRecordTables, SubscrData)
{
    // The event type and MIME subtype start empty here; only the lifetime of 3000 is shared with
    // the busy-lamp record tested above.
    const Fields defaults = {{"extension", "\"\""},   {"accountId", "0"},     {"eventType", "\"\""},
                             {"mimeSubtype", "\"\""}, {"expireTime", "3000"}, {"destination", "\"\""}};
    // One row for each field except destination, which must stay empty throughout.
    const std::vector<SetterRow<SubscrData>> rows = {
        {"Subscr_SetExtension", [](SubscrData* r) { Subscr_SetExtension(r, "1003"); }, {{"extension", "\"1003\""}}},
        {"Subscr_SetAccountId", [](SubscrData* r) { Subscr_SetAccountId(r, 2); }, {{"accountId", "2"}}},
        {"Subscr_SetEventType", [](SubscrData* r) { Subscr_SetEventType(r, "presence"); }, {{"eventType", "\"presence\""}}},
        {"Subscr_SetMimeSubtype", [](SubscrData* r) { Subscr_SetMimeSubtype(r, "pidf+xml"); }, {{"mimeSubtype", "\"pidf+xml\""}}},
        {"Subscr_SetExpireTime", [](SubscrData* r) { Subscr_SetExpireTime(r, 600); }, {{"expireTime", "600"}}},
    };
    checkRecord(Subscr_GetDefault, defaults, rows);
}

TEST(SettingsRecordTables, MsgData)
{
    const Fields defaults = {{"extension", "\"\""}, {"accountId", "0"}, {"body", "\"\""}, {"destination", "\"\""}};
    // These three setters are the ones a host needs to address and fill a message, as PeerHost.c
    // does; none of them may write to destination.
    const std::vector<SetterRow<MsgData>> rows = {
        {"Msg_SetExtension", [](MsgData* r) { Msg_SetExtension(r, "1004"); }, {{"extension", "\"1004\""}}},
        {"Msg_SetAccountId", [](MsgData* r) { Msg_SetAccountId(r, 4); }, {{"accountId", "4"}}},
        {"Msg_SetBody", [](MsgData* r) { Msg_SetBody(r, "hi"); }, {{"body", "\"hi\""}}},
    };
    checkRecord(Msg_GetDefault, defaults, rows);
}

TEST(SettingsRecordTables, VdoData)
{
    const Fields defaults = {{"noCameraImgPath", "\"\""}, {"bitrate", "600"},   {"width", "640"},
                             {"height", "480"},           {"framerate", "15"}, {"rotation", "0"}};
    // Each expected text ends in " set", because all fields of this record carry a flag. A setter
    // that stored its value without raising the flag would fail here.
    const std::vector<SetterRow<VdoData>> rows = {
        {"Vdo_SetNoCameraImgPath", [](VdoData* r) { Vdo_SetNoCameraImgPath(r, "/none.png"); }, {{"noCameraImgPath", "\"/none.png\" set"}}},
        {"Vdo_SetBitrate", [](VdoData* r) { Vdo_SetBitrate(r, 800); }, {{"bitrate", "800 set"}}},
        {"Vdo_SetWidth", [](VdoData* r) { Vdo_SetWidth(r, 1280); }, {{"width", "1280 set"}}},
        {"Vdo_SetHeight", [](VdoData* r) { Vdo_SetHeight(r, 720); }, {{"height", "720 set"}}},
        {"Vdo_SetFramerate", [](VdoData* r) { Vdo_SetFramerate(r, 30); }, {{"framerate", "30 set"}}},
        {"Vdo_SetRotation", [](VdoData* r) { Vdo_SetRotation(r, 90); }, {{"rotation", "90 set"}}},
    };
    checkRecord(Vdo_GetDefault, defaults, rows);
}

} // namespace
