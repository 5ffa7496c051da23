// The registry's tables and text operations: account validation, the
// destination built from a host's extension, host and port splitting, the
// header lookup and the choice of the next mixer call.
#include "ModuleRegistry.h"

#include "orvane.h"
#include "resip/stack/NameAddr.hxx"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Orvane;

namespace {

// Checks the registry without starting a module: accounts, transports and calls are put straight
// into a ModuleRegistry and its answers compared with tables of rows. This helper builds the
// account input from extension, server and protocol, leaving the other fields at their defaults.
// Validation and adding are separate steps: validateAccount judges the input and may adjust it,
// and addAccount then turns it into a record under an id the test chooses. Output arguments are
// often prefilled with a marker such as "untouched", so a failing call that writes to them is
// noticed.
AccData account(const std::string& extension, const std::string& server, uint8_t protocol = 0)
{
    AccData a;
    a.sipExtension.set(extension);
    a.sipServer.set(server);
    a.transpProtocol.set(protocol);
    return a;
}

// The change is applied to a valid account, carol at pbx.example.com, so a row's code comes from
// that change alone.
struct ValidationRow {
    const char* name;
    std::function<void(AccData&)> change;
    int32_t code;
};

TEST(ModuleRegistry, ValidateAccountAnswersTheFirstFaultAndChangesOnlyTheExpiry)
{
    // Port 0 passes, as do 1024 and 65535, while 1 and 1023 are refused. The rows with two faults
    // pin the order of the checks: server before extension, and values before the search for a
    // duplicate, so alice with port 80 gets the port error. The duplicate search compares
    // extension and server with letter case.
    const std::vector<ValidationRow> rows = {
        {"no server", [](AccData& a) { a.sipServer.set(""); }, ORVN_ERR_SIP_SERVER_EMPTY},
        {"no extension", [](AccData& a) { a.sipExtension.set(""); }, ORVN_ERR_SIP_EXTENSION_EMPTY},
        {"both empty: server first", [](AccData& a) { a.sipServer.set(""), a.sipExtension.set(""); },
         ORVN_ERR_SIP_SERVER_EMPTY},
        {"secure media 3", [](AccData& a) { a.secureMediaMode.set(3); }, ORVN_ERR_BAD_SECURE_MEDIA_MODE},
        {"secure media 2", [](AccData& a) { a.secureMediaMode.set(2); }, ORVN_OK},
        {"protocol 3", [](AccData& a) { a.transpProtocol.set(3); }, ORVN_ERR_BAD_TRANSPORT_PROTOCOL},
        {"port 1", [](AccData& a) { a.transpPort.set(1); }, ORVN_ERR_BAD_SIP_PORT},
        {"port 1023", [](AccData& a) { a.transpPort.set(1023); }, ORVN_ERR_BAD_SIP_PORT},
        {"port 1024", [](AccData& a) { a.transpPort.set(1024); }, ORVN_OK},
        {"port 65535", [](AccData& a) { a.transpPort.set(65535); }, ORVN_OK},
        {"port 0", [](AccData& a) { a.transpPort.set(0); }, ORVN_OK},
        {"same extension and server", [](AccData& a) { a.sipExtension.set("alice"); }, ORVN_ERR_ACCOUNT_EXISTS},
        {"server in other letter case",
         [](AccData& a) { a.sipExtension.set("alice"), a.sipServer.set("PBX.example.com"); }, ORVN_OK},
        {"extension in other letter case", [](AccData& a) { a.sipExtension.set("Alice"); }, ORVN_OK},
        {"an invalid value before a duplicate", [](AccData& a) { a.sipExtension.set("alice"), a.transpPort.set(80); },
         ORVN_ERR_BAD_SIP_PORT},
    };
    ModuleRegistry registry;
    registry.addAccount(account("bob", "pbx.example.com"), 1, 51);
    registry.addAccount(account("alice", "pbx.example.com"), 2, 51);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AccData a = account("carol", "pbx.example.com");
        row.change(a);
        uint32_t existing = 0;
        EXPECT_EQ(registry.validateAccount(a, existing), row.code);
        // Both stored accounts share the server, so the id 2 shows that the extension was compared
        // too: it is alice's, not bob's. With any other result the id stays 0.
        EXPECT_EQ(existing, row.code == ORVN_ERR_ACCOUNT_EXISTS ? 2u : 0u);
        // The helper sets no expiry, and 300 must still stand after validation, whether the row
        // passes or fails.
        EXPECT_EQ(a.expireTime.value, 300u);
    }
    EXPECT_EQ(registry.accounts.size(), 2u);
}

TEST(ModuleRegistry, ShortExpiryBecomesAMinuteAndZeroMeansNoRegistration)
{
    uint64_t now = 5000;
    // The clock is passed in, so the registration time can be compared exactly with 5000.
    ModuleRegistry registry([&] { return now; });
    const struct {
        uint32_t given;
        uint32_t stored;
        bool isSet;
        uint8_t regState;
        uint64_t lastRegisterTime;
    } rows[] = {{30, 60, true, 3, 5000}, {1, 60, true, 3, 5000}, {59, 60, true, 3, 5000},
                {60, 60, false, 3, 5000}, {0, 0, false, 2, 0}};
    uint32_t id = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        // Each row adds its account to the same registry, so the extension has to differ (u1, u2
        // and on) or validation would answer that the account exists.
        AccData a = account("u" + std::to_string(id), "pbx");
        // Written past set(), so isSet starts out false. A given 30 ends as 60 with isSet true
        // because validation replaced it; a given 60 is left alone and isSet stays false. Zero is
        // not raised to 60: its record starts in state 2 with no register time.
        a.expireTime.value = row.given;
        uint32_t existing = 0;
        ASSERT_EQ(registry.validateAccount(a, existing), ORVN_OK);
        EXPECT_EQ(a.expireTime.value, row.stored);
        EXPECT_EQ(a.expireTime.isSet, row.isSet);
        registry.addAccount(a, id, 51);
        EXPECT_EQ(registry.accounts.at(id).regState, row.regState);
        EXPECT_EQ(registry.accounts.at(id).lastRegisterTime, row.lastRegisterTime);
        ++id;
    }
}

// Protocol 2 gives the transport name tls and the scheme sips, unless useSipSchemeForTls asks for
// sip; protocol 1 gives tcp. The server text is kept as given, with its brackets and port.
TEST(ModuleRegistry, AccountRecordKeepsSchemeTransportAndAnExistingRingTone)
{
    ModuleRegistry registry;
    AccData tls = account("alice", "[::1]:5061", 2);
    tls.verifyIncomingCall.set(1);
    tls.upgradeToVideoMode.set(3);
    registry.addAccount(tls, 7, 52);
    AccData tlsSip = account("bob", "pbx", 2);
    tlsSip.useSipSchemeForTls.set(1);
    registry.addAccount(tlsSip, 8, 53);
    registry.addAccount(account("carol", "pbx", 1), 9, 54);
    registry.addAccount(account("carol", "other", 0), 9, 55); // an id present stays as it was

    const AccountRecord& a = registry.accounts.at(7);
    EXPECT_EQ(a.scheme, "sips");
    EXPECT_EQ(a.transportName, "tls");
    EXPECT_EQ(a.server, "[::1]:5061");
    EXPECT_FALSE(a.isUdp);
    EXPECT_TRUE(a.verifyIncomingCall);
    EXPECT_EQ(a.upgradeToVideoMode, 3);
    EXPECT_EQ(registry.accounts.at(8).scheme, "sip");
    EXPECT_EQ(registry.accounts.at(9).transportName, "tcp");
    EXPECT_EQ(registry.accounts.at(9).server, "pbx");

    // mkstemp writes the final name into this array, so it must be writable, and it creates the
    // file, so the first path set below exists.
    char existing[] = "/tmp/orvane-ringtone-XXXXXX";
    const int fd = ::mkstemp(existing);
    ASSERT_GE(fd, 0);
    registry.setRingToneFile(7, existing);
    EXPECT_EQ(registry.getRingToneFile(7), existing);
    // A path without a file does not leave the earlier tone in place: the account then has none.
    // An unknown account id also reads as empty.
    registry.setRingToneFile(7, std::string(existing) + ".none");
    EXPECT_EQ(registry.getRingToneFile(7), "");
    EXPECT_EQ(registry.getRingToneFile(99), "");
    std::remove(existing);
}

TEST(ModuleRegistry, RemovingAnAccountTakesItsTransportRecordOnlyWhenAsked)
{
    ModuleRegistry registry;
    registry.transports[51] = {0, 5070, 5070};
    registry.transports[52] = {1, 5071, 0};
    registry.addAccount(account("a", "pbx", 0), 1, 51);
    registry.addAccount(account("b", "pbx", 1), 2, 52);
    EXPECT_TRUE(registry.removeAccount(1, false));
    EXPECT_TRUE(registry.transports.count(51));
    EXPECT_TRUE(registry.removeAccount(2, true));
    EXPECT_FALSE(registry.transports.count(52));
    EXPECT_FALSE(registry.removeAccount(2, true));

    // A port report for a transport that is gone makes no record a later
    // account could share.
    registry.setTransportBoundPort(52, 5071);
    // Transport 51 outlived its account because removal was asked to keep it, so this report still
    // finds a record to update, unlike the one for 52.
    registry.setTransportBoundPort(51, 5090);
    EXPECT_FALSE(registry.transports.count(52));
    EXPECT_EQ(registry.transports.at(51).boundPort, 5090u);

    registry.setRegState(1, 0); // gone: nothing
    EXPECT_TRUE(registry.accounts.empty());
}

// accId goes in and accIdAfter is what the caller's variable must hold afterwards. The two differ
// only where id 0 lets the registry choose the account.
struct DestinationRow {
    const char* extension;
    uint32_t accId;
    int32_t code;
    const char* uri;
    uint32_t accIdAfter;
};

TEST(ModuleRegistry, BuildDestination)
{
    ModuleRegistry registry;
    registry.addAccount(account("alice", "pbx.example.com:5080"), 1, 51);
    registry.addAccount(account("bob", "10.0.0.1", 2), 2, 52);
    registry.addAccount(account("carol", "::1", 1), 3, 53);
    const DestinationRow rows[] = {
        {"", 1, ORVN_ERR_DEST_EMPTY, "", 1},
        {"   ", 1, ORVN_ERR_DEST_ONLY_SPACES, "", 1},
        {"sip:", 1, ORVN_ERR_DEST_ONLY_SCHEME, "", 1},
        {"sip:sips:", 2, ORVN_ERR_DEST_ONLY_SCHEME, "", 2},
        {"  1001  ", 1, ORVN_OK, "sip:1001@pbx.example.com:5080", 1},
        {"sip:sips:1001", 2, ORVN_OK, "sips:1001@10.0.0.1", 2},
        {"sips:1001", 1, ORVN_ERR_DEST_SCHEME_MISMATCH, "", 1},
        {"SIP:1001", 1, ORVN_OK, "sip:SIP:1001", 1}, // the prefix test counts case: host and port
        {"1001@[2001:db8::1]:5062", 1, ORVN_OK, "sip:1001@[2001:db8::1]:5062", 1},
        {"[2001:db8::1]", 1, ORVN_OK, "sip:[2001:db8::1]", 1},
        {"2001:db8::2", 2, ORVN_OK, "sips:[2001:db8::2]", 2},
        {"1001", 3, ORVN_OK, "sip:1001@[::1]", 3},
        {"1001@10.0.0.1", 0, ORVN_OK, "sips:1001@10.0.0.1", 2},
        {"1001@10.0.0.9", 0, ORVN_ERR_ACCOUNT_NOT_FOUND, "", 0},
        {"1001", 0, ORVN_ERR_ACCOUNT_NOT_FOUND, "", 0},
        {"1001", 9, ORVN_ERR_ACCOUNT_NOT_FOUND, "", 9},
        {"pbx.example.com:5090", 1, ORVN_OK, "sip:pbx.example.com:5090", 1},
        {"10 01", 1, ORVN_ERR_DEST_BAD_FORMAT, "", 1},
        {"a@b@c", 1, ORVN_ERR_DEST_BAD_FORMAT, "", 1},
        {"1001@host:99999", 1, ORVN_ERR_DEST_BAD_FORMAT, "", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        uint32_t accId = row.accId;
        std::string uri = "untouched";
        resip::NameAddr nameAddr;
        EXPECT_EQ(registry.buildDestination(row.extension, accId, uri, nameAddr, false), row.code);
        EXPECT_EQ(accId, row.accIdAfter);
        // On failure the text keeps its earlier content, so a caller must go by the code and not
        // by the string.
        EXPECT_EQ(uri, row.code == ORVN_OK ? row.uri : "untouched");
        if (row.code == ORVN_OK) {
            EXPECT_FALSE(nameAddr.uri().exists(resip::p_transport));
        }
    }

    uint32_t accId = 2;
    std::string uri;
    resip::NameAddr nameAddr;
    // The last argument adds the transport to the parsed address only. The text form is the same
    // as without it.
    ASSERT_EQ(registry.buildDestination("1001", accId, uri, nameAddr, true), ORVN_OK);
    EXPECT_EQ(uri, "sips:1001@10.0.0.1") << "the text has no transport parameter";
    EXPECT_EQ(nameAddr.uri().param(resip::p_transport), "tls");
    EXPECT_EQ(nameAddr.uri().user(), "1001");
}

TEST(ModuleRegistry, SplitHostPort)
{
    const struct {
        const char* text;
        const char* host;
        const char* port;
        bool ipv6;
    } rows[] = {
        {"pbx.example.com", "pbx.example.com", "", false},
        {"pbx.example.com:5080", "pbx.example.com", "5080", false},
        {"10.0.0.1:", "10.0.0.1", "", false},
        {"[2001:db8::1]:5061", "2001:db8::1", "5061", true},
        {"[2001:db8::1]", "2001:db8::1", "", true},
        {"[2001:db8::1]x", "2001:db8::1", "", true},
        {"[2001:db8::1", "kept", "", true}, // no "]": the host is not touched
        {"2001:db8::1", "2001:db8::1", "", true},
        {"", "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The marker values tell untouched from cleared: with the closing bracket absent the host
        // stays "kept", yet the port is emptied and ipv6 is set.
        std::string host = "kept";
        std::string port = "old";
        bool ipv6 = false;
        splitHostPort(row.text, host, port, ipv6);
        EXPECT_EQ(host, row.host);
        EXPECT_EQ(port, row.port);
        EXPECT_EQ(ipv6, row.ipv6);
    }
}

TEST(ModuleRegistry, GetSipHeaderValueIsATextSearch)
{
    const std::string message = "SIP/2.0 180 Ringing\r\nX-Id: 42\r\nOdd=value\r\nEmpty:\r\nBlank: \r\n"
                                "Content-Length: 9\r\n\r\nBody: yes";
    const struct {
        const char* name;
        bool found;
        const char* value;
    } rows[] = {
        {"X-Id", true, "42"},
        {"Id", true, "42"}, // found inside another header's name
        {"Content-Length", true, "9"},
        {"Odd", true, "alue"}, // the two characters after the name are not tested
        {"Ringing", false, ""}, // its line ends right after it
        {"Missing", false, ""},
        {"Empty", false, ""},
        {"Blank", false, ""},
        {"Body", false, ""}, // no line end after it
        {"yes", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string value = "untouched";
        EXPECT_EQ(getSipHeaderValue(message, row.name, value), row.found);
        EXPECT_EQ(value, row.found ? row.value : "untouched");
    }
    std::string value;
    // The name ends the message, so a value two characters further on would start beyond the text;
    // the search must answer false instead of reading there.
    EXPECT_FALSE(getSipHeaderValue("X", "X", value));
}

TEST(ModuleRegistry, RemoveRepeatedCharsKeepsFirstOccurrencesInOrder)
{
    // The second and third A and the second F go, and the remaining letters keep their order. The
    // same function is also used on a std::string, and empty input stays empty.
    CodecList codecs = {'A', 'F', 'A', 'G', 'H', 'F', 'A'};
    removeRepeatedChars(codecs);
    EXPECT_EQ(std::string(codecs.begin(), codecs.end()), "AFGH");
    std::string empty;
    removeRepeatedChars(empty);
    EXPECT_EQ(empty, "");
}

TEST(ModuleRegistry, NextMixerCallPrefersTheNewestConnectedCall)
{
    ModuleRegistry registry;
    // The argument is the call to leave out, and 0 as the answer means there is no other call to
    // mix.
    EXPECT_EQ(registry.pickNextMixerCall(0), 0u);
    registry.addCall(205, 1, true);
    EXPECT_EQ(registry.pickNextMixerCall(205), 0u);
    EXPECT_EQ(registry.pickNextMixerCall(207), 205u);
    registry.addCall(201, 1, false);
    registry.addCall(207, 1, false);
    registry.findCall(201)->state = CallRecordState::Connected;
    registry.findCall(207)->state = CallRecordState::Connected;
    // 201 is chosen because it is connected, although 205 was added earlier and has the higher id.
    // Leaving out 201 instead makes 207 the answer.
    EXPECT_EQ(registry.pickNextMixerCall(207), 201u);
    EXPECT_EQ(registry.pickNextMixerCall(201), 207u);
    registry.findCall(201)->state = CallRecordState::Held;
    EXPECT_EQ(registry.pickNextMixerCall(207), 201u) << "none connected: the lowest other id";
    registry.findCall(201)->terminatedReported = true;
    EXPECT_EQ(registry.pickNextMixerCall(207), 205u) << "an ended call waiting for its destroyed report is passed over";
    registry.findCall(205)->terminatedReported = true;
    EXPECT_EQ(registry.pickNextMixerCall(207), 0u);
    registry.findCall(201)->terminatedReported = false;
    registry.findCall(205)->terminatedReported = false;

    EXPECT_TRUE(registry.accountHasCalls(1));
    EXPECT_FALSE(registry.accountHasCalls(2));
    registry.setCallSipMessage(201, "INVITE");
    // A message for an unknown call is dropped. It must not create a record, which the null result
    // for 999 confirms.
    registry.setCallSipMessage(999, "lost");
    EXPECT_EQ(registry.findCall(201)->lastSipMessage, "INVITE");
    EXPECT_EQ(registry.findCall(999), nullptr);

    // An incoming call record starts over, whatever was there.
    registry.findCall(205)->micMuted = true;
    // Adding a call under an id in use replaces the record, the opposite of addAccount, which
    // keeps the first one. The mute flag of the earlier call must not carry over.
    registry.addCall(205, 2, false);
    EXPECT_FALSE(registry.findCall(205)->micMuted);
    EXPECT_EQ(registry.findCall(205)->state, CallRecordState::Initiated);
}

} // namespace
