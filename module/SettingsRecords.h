#pragma once
// The settings records that hosts fill through the Ini_, Acc_, Dest_,
// Subscr_, Msg_ and Vdo_ exports. Hosts see them only as opaque types.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {

// A value with an is-set flag: the default stays in place until a setter
// stores a value; consumers decide whether they read the flag.
template <class T>
struct OptionalField {
    T value{};
    bool isSet = false;

    void set(T v)
    {
        value = std::move(v);
        isSet = true;
    }
};

using TextMap = std::map<std::string, std::string>;
using CodecList = std::vector<uint8_t>;

} // namespace Orvane

struct IniData {
    std::string homeFolder;
    std::string brandName;
    std::string logFileName;
    uint8_t logLevelFile = 2;
    uint8_t logLevelIde = 2;
    uint8_t tlsVerifyServer = 1;
    uint8_t copyStrings = 0;
    uint8_t singleCallMode = 0;
    uint8_t videoCallEnabled = 1;
    uint8_t alertIncomingCalls = 1;
    uint8_t earlyMediaOnAlert = 0;
    uint8_t shareUdpTransport = 1;
    uint8_t unregOnDestroy = 1;
    uint8_t recordStereo = 0;
    uint8_t useExternalRinger = 0;
    uint8_t dmpOnUnhandledExc = 1;
    uint8_t useDnsSrv = 1;
    uint8_t transpForceIPv4 = 0;
    uint8_t aes128Sha32Enabled = 0;
    uint8_t vuMeterEnabled = 0;
    uint16_t rtpStartPort = 0;
    std::set<std::string> dnsServers;
    uint64_t engineLibraryContext = 0;
    uint64_t engineFactoryWord1 = 0;
    uint64_t engineFactoryWord2 = 0;
    uint64_t engineFactoryWord3 = 0;
};

struct AccData {
    template <class T>
    using Opt = Orvane::OptionalField<T>;

    Opt<std::string> sipServer;
    Opt<std::string> sipExtension;
    Opt<std::string> sipAuthId;
    Opt<std::string> sipPassword; // never written to the log
    Opt<uint32_t> expireTime{300};
    Opt<std::string> sipProxyServer;
    Opt<std::string> stunServer;
    Opt<std::string> turnServer;
    Opt<std::string> turnUser;
    Opt<std::string> turnPassword; // never written to the log
    Opt<std::string> userAgent;
    Opt<std::string> displayName;
    Opt<std::string> instanceId;
    Opt<std::string> ringToneFile;
    Opt<uint8_t> secureMediaMode{0};    // 0 Disabled, 1 SdesSrtp, 2 DtlsSrtp
    Opt<uint8_t> upgradeToVideoMode{1}; // 0..3
    Opt<uint8_t> rtcpMuxEnabled{0};
    Opt<uint8_t> useSipSchemeForTls{0};
    Opt<uint8_t> iceEnabled{0};
    Opt<uint8_t> rewriteContactIp{0};
    Opt<uint8_t> verifyIncomingCall{0};
    Opt<uint8_t> forceSipProxy{0};
    Opt<uint32_t> keepAliveTime{30};
    Opt<uint8_t> transpProtocol{0}; // 0 UDP, 1 TCP, 2 TLS
    Opt<uint8_t> transpPreferIPv6{0};
    Opt<uint16_t> transpPort{0};
    Opt<std::string> transpTlsCaCert;
    Opt<std::string> transpBindAddr;
    Opt<Orvane::TextMap> xHeaders;
    Opt<Orvane::TextMap> xContactUriParams;
    Opt<Orvane::CodecList> audioCodecs{{65, 70, 71, 72}}; // opus, PCMU, PCMA, telephone-event
    Opt<Orvane::CodecList> videoCodecs{{81, 80}};         // VP8, H264
};

struct DestData {
    std::string extension;
    uint32_t accountId = 0;
    uint8_t videoCall = 0;
    uint16_t inviteTimeout = 40;
    Orvane::TextMap xHeaders;
    std::string destination; // built by the consuming operation
    std::string displayName;
};

struct SubscrData {
    std::string extension;
    uint32_t accountId = 0;
    std::string eventType;
    std::string mimeSubtype;
    uint32_t expireTime = 3000;
    std::string destination; // built by the consuming operation
};

struct MsgData {
    std::string extension;
    uint32_t accountId = 0;
    std::string body;
    std::string destination; // built by the consuming operation
};

struct VdoData {
    template <class T>
    using Opt = Orvane::OptionalField<T>;

    Opt<std::string> noCameraImgPath;
    Opt<int32_t> bitrate{600};
    Opt<int32_t> width{640};
    Opt<int32_t> height{480};
    Opt<int32_t> framerate{15};
    Opt<int32_t> rotation{0};
};
