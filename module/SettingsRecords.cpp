// The settings-record exports. Only setters that allocate (texts, maps,
// lists) or log can throw, so only those run behind the exception wall;
// they build the new value first, so a throw leaves the record unchanged.
// A null record is ignored rather than dereferenced.

#include "SettingsRecords.h"

#include "CallGuard.h"
#include "logging/Logger.h"
#include "orvane.h"

#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

using Orvane::guarded;
using Orvane::guardedVoid;

namespace {

// Building a std::string from a null pointer is undefined, so null becomes the empty text. For the
// text setters null therefore means "set to empty", not "leave alone".
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Setters keep the low bits that fit the field.
uint8_t low8(int32_t v) { return static_cast<uint8_t>(v); }
// Out-of-range numbers wrap instead of failing: 70000 becomes 4464 here, and 257 becomes 1 in
// low8.
uint16_t low16(int32_t v) { return static_cast<uint16_t>(v); }

// Creates a record with its default values, or returns null when that throws. Nothing here keeps
// the pointer, so the record belongs to the caller. where is the exported function's name, which
// the wall receives along with the work.
template <class Record>
Record* makeRecord(const char* where) noexcept
{
    return guarded<Record*>(where, nullptr, [] { return new Record(); });
}

// For fields that remember whether the host set them. The text is built before set() runs, so a
// failed allocation leaves value and flag as they were.
void setText(const char* where, Orvane::OptionalField<std::string>& field, const char* value) noexcept
{
    guardedVoid(where, [&] { field.set(text(value)); });
}

// The overload for plain text fields, which have no flag; the field's type picks between the two.
void setText(const char* where, std::string& field, const char* value) noexcept
{
    guardedVoid(where, [&] { field = text(value); });
}

// An entry needs a non-empty name and value; a name present again is replaced.
bool addEntry(const char* where, Orvane::TextMap& map, const char* name, const char* value) noexcept
{
    // The false result tells callers not to raise the isSet flag for an entry that was not stored.
    if (!name || !*name || !value || !*value)
        return false;
    // A throw also ends in false, so callers see one kind of refusal.
    return guarded(where, false, [&] {
        // Both texts first: running out of memory then leaves the map as it was.
        std::string key(name);
        std::string entry(value);
        // Adding "X-A" with "1" and then with "2" leaves one entry, "2".
        map.insert_or_assign(std::move(key), std::move(entry));
        return true;
    });
}

// Appends in call order and keeps repeated ids. It adds to whatever the list already holds, so a
// host that wants an exact list resets it first.
void addCodec(const char* where, Orvane::OptionalField<Orvane::CodecList>& list, int32_t codecId) noexcept
{
    guardedVoid(where, [&] {
        list.value.push_back(low8(codecId));
        list.isSet = true; // only with the codec in place
    });
}

// Leaves the list set but empty, which differs from not set: accUpdate then hands the profile an
// empty codec text. Clearing a vector cannot throw, so no wall is needed.
void resetCodecs(Orvane::OptionalField<Orvane::CodecList>& list) noexcept
{
    list.isSet = true;
    list.value.clear();
}

// Keeps the field (and its flag) unchanged on a value above max.
void setRanged(const char* where, Orvane::OptionalField<uint8_t>& field, int32_t value, uint8_t max,
               const char* name) noexcept
{
    // The check sees the reduced byte: with max 2, a value of 3 is refused, and -1 becomes 255 and
    // is refused too.
    const uint8_t v = low8(value);
    if (v <= max) {
        field.set(v);
        return;
    }
    // Logging can allocate and throw, hence the wall. The cast to unsigned makes the byte print as
    // a number rather than as a character.
    guardedVoid(where, [&] { ORVN_LOG(Orvane::LogLevel::Error, "Bad '" << name << "' value: '" << unsigned(v) << "'"); });
}

} // namespace

// ---- IniData ----------------------------------------------------------------

IniData* Ini_GetDefault(void) { return makeRecord<IniData>(__func__); }
// __func__ is passed from the exported function itself, so the wall gets that name and not the
// helper's.
void Ini_SetHomeFolder(IniData* ini, const char* folder) { if (ini) setText(__func__, ini->homeFolder, folder); }
void Ini_SetBrandName(IniData* ini, const char* brand) { if (ini) setText(__func__, ini->brandName, brand); }
// Number fields of this record are assigned directly: there is no flag to raise, and a byte
// assignment cannot throw.
void Ini_SetLogLevelFile(IniData* ini, int32_t level) { if (ini) ini->logLevelFile = low8(level); }
void Ini_SetLogLevelIde(IniData* ini, int32_t level) { if (ini) ini->logLevelIde = low8(level); }
// Switches are stored as the low byte and not reduced to 0 or 1, so 2 stays 2; readers should test
// against 0.
void Ini_SetTlsVerifyServer(IniData* ini, int32_t on) { if (ini) ini->tlsVerifyServer = low8(on); }
void Ini_SetSingleCallMode(IniData* ini, int32_t on) { if (ini) ini->singleCallMode = low8(on); }
void Ini_SetVideoCallEnabled(IniData* ini, int32_t on) { if (ini) ini->videoCallEnabled = low8(on); }
void Ini_SetShareUdpTransport(IniData* ini, int32_t on) { if (ini) ini->shareUdpTransport = low8(on); }
void Ini_SetUnregOnDestroy(IniData* ini, int32_t on) { if (ini) ini->unregOnDestroy = low8(on); }
void Ini_SetRecordStereo(IniData* ini, int32_t on) { if (ini) ini->recordStereo = low8(on); }
void Ini_SetUseExternalRinger(IniData* ini, int32_t on) { if (ini) ini->useExternalRinger = low8(on); }
void Ini_SetDmpOnUnhandledExc(IniData* ini, int32_t on) { if (ini) ini->dmpOnUnhandledExc = low8(on); }
void Ini_SetUseDnsSrv(IniData* ini, int32_t on) { if (ini) ini->useDnsSrv = low8(on); }
void Ini_SetTranspForceIPv4(IniData* ini, int32_t on) { if (ini) ini->transpForceIPv4 = low8(on); }
void Ini_SetAes128Sha32Enabled(IniData* ini, int32_t on) { if (ini) ini->aes128Sha32Enabled = low8(on); }
void Ini_SetVUmeterEnabled(IniData* ini, int32_t on) { if (ini) ini->vuMeterEnabled = low8(on); }
// Reduced to 16 bits without a range check.
void Ini_SetRtpStartPort(IniData* ini, int32_t port) { if (ini) ini->rtpStartPort = low16(port); }

void Ini_AddDnsServer(IniData* ini, const char* server)
{
    // A null server is skipped, unlike in the text setters, where null stores an empty text.
    // Inserting allocates, so it runs behind the wall.
    if (ini && server)
        guardedVoid(__func__, [&] { ini->dnsServers.insert(server); });
}

// ---- AccData ----------------------------------------------------------------

AccData* Acc_GetDefault(void) { return makeRecord<AccData>(__func__); }
// Needed in an update that changes the credentials as well, because accUpdate looks them up under
// this text.
void Acc_SetSipServer(AccData* acc, const char* server) { if (acc) setText(__func__, acc->sipServer, server); }
void Acc_SetSipExtension(AccData* acc, const char* extension)
{
    if (acc)
        setText(__func__, acc->sipExtension, extension);
}
// An empty id is meaningful: accUpdate then authenticates with the extension.
void Acc_SetSipAuthId(AccData* acc, const char* authId) { if (acc) setText(__func__, acc->sipAuthId, authId); }
void Acc_SetSipPassword(AccData* acc, const char* password)
{
    // Null still marks the password as set, so an update replaces the stored one with an empty
    // text. To keep the old password, do not call this setter.
    if (acc)
        setText(__func__, acc->sipPassword, password);
}
void Acc_SetExpireTime(AccData* acc, int32_t seconds)
{
    // A negative number wraps to a large unsigned one: -1 becomes 4294967295.
    if (acc)
        acc->expireTime.set(static_cast<uint32_t>(seconds));
}
void Acc_SetSipProxyServer(AccData* acc, const char* proxy)
{
    if (acc)
        setText(__func__, acc->sipProxyServer, proxy);
}
void Acc_SetStunServer(AccData* acc, const char* server) { if (acc) setText(__func__, acc->stunServer, server); }
void Acc_SetTurnServer(AccData* acc, const char* server) { if (acc) setText(__func__, acc->turnServer, server); }
void Acc_SetTurnUser(AccData* acc, const char* user) { if (acc) setText(__func__, acc->turnUser, user); }
void Acc_SetTurnPassword(AccData* acc, const char* password)
{
    if (acc)
        setText(__func__, acc->turnPassword, password);
}
// Null or empty selects the default text when an update is applied.
void Acc_SetUserAgent(AccData* acc, const char* userAgent) { if (acc) setText(__func__, acc->userAgent, userAgent); }
void Acc_SetDisplayName(AccData* acc, const char* displayName)
{
    if (acc)
        setText(__func__, acc->displayName, displayName);
}
void Acc_SetInstanceId(AccData* acc, const char* instanceId)
{
    // The form is not checked here; accUpdate ignores ids that do not begin with "<urn:uuid:".
    if (acc)
        setText(__func__, acc->instanceId, instanceId);
}
void Acc_SetRingToneFile(AccData* acc, const char* path) { if (acc) setText(__func__, acc->ringToneFile, path); }

void Acc_SetSecureMediaMode(AccData* acc, int32_t mode)
{
    // Accepts 0 to 2; another value is logged and the earlier setting stays.
    if (acc)
        setRanged(__func__, acc->secureMediaMode, mode, 2, "SecureMediaMode");
}

void Acc_SetUpgradeToVideoMode(AccData* acc, int32_t mode)
{
    // Accepts 0 to 3, one more than the secure media mode.
    if (acc)
        setRanged(__func__, acc->upgradeToVideoMode, mode, 3, "UpgradeToVideoMode");
}

// set() raises the flag for 0 as well, so turning a switch off is an update and not the same as
// leaving it out.
void Acc_SetRtcpMuxEnabled(AccData* acc, int32_t on) { if (acc) acc->rtcpMuxEnabled.set(low8(on)); }
void Acc_SetUseSipSchemeForTls(AccData* acc, int32_t on) { if (acc) acc->useSipSchemeForTls.set(low8(on)); }
void Acc_SetIceEnabled(AccData* acc, int32_t on) { if (acc) acc->iceEnabled.set(low8(on)); }
void Acc_SetRewriteContactIp(AccData* acc, int32_t on) { if (acc) acc->rewriteContactIp.set(low8(on)); }
void Acc_SetVerifyIncomingCall(AccData* acc, int32_t on) { if (acc) acc->verifyIncomingCall.set(low8(on)); }
// In an update this has an effect only when the account's profile has an outbound proxy.
void Acc_SetForceSipProxy(AccData* acc, int32_t on) { if (acc) acc->forceSipProxy.set(low8(on)); }
void Acc_SetKeepAliveTime(AccData* acc, int32_t seconds)
{
    // An update applies this one value to datagram and stream transports alike.
    if (acc)
        acc->keepAliveTime.set(static_cast<uint32_t>(seconds));
}

void Acc_SetTranspProtocol(AccData* acc, int32_t protocol)
{
    if (acc)
        setRanged(__func__, acc->transpProtocol, protocol, 2, "TranspProtocol");
}

void Acc_SetTranspPreferIPv6(AccData* acc, int32_t on) { if (acc) acc->transpPreferIPv6.set(low8(on)); }
// Reduced to 16 bits and not checked for range in this setter.
void Acc_SetTranspPort(AccData* acc, int32_t port) { if (acc) acc->transpPort.set(low16(port)); }
void Acc_SetTranspTlsCaCert(AccData* acc, const char* path)
{
    if (acc)
        setText(__func__, acc->transpTlsCaCert, path);
}
void Acc_SetTranspBindAddr(AccData* acc, const char* address)
{
    if (acc)
        setText(__func__, acc->transpBindAddr, address);
}

void Acc_AddXHeader(AccData* acc, const char* name, const char* value)
{
    // The flag follows a stored entry. A refused one leaves the flag alone, so earlier entries
    // stay valid and an untouched map stays unset.
    if (acc && addEntry(__func__, acc->xHeaders.value, name, value))
        acc->xHeaders.isSet = true;
}

void Acc_AddXContactUriParam(AccData* acc, const char* name, const char* value)
{
    // Same order as for the headers: entry first, flag second.
    if (acc && addEntry(__func__, acc->xContactUriParams.value, name, value))
        acc->xContactUriParams.isSet = true;
}

void Acc_AddAudioCodec(AccData* acc, int32_t codecId) { if (acc) addCodec(__func__, acc->audioCodecs, codecId); }
// Call this before adding codecs to replace the list rather than extend it.
void Acc_ResetAudioCodecs(AccData* acc) { if (acc) resetCodecs(acc->audioCodecs); }
void Acc_AddVideoCodec(AccData* acc, int32_t codecId) { if (acc) addCodec(__func__, acc->videoCodecs, codecId); }
void Acc_ResetVideoCodecs(AccData* acc) { if (acc) resetCodecs(acc->videoCodecs); }

// Returns a pointer to the shared buffer, so copy the text before the next call, and do not let
// calls overlap, since nothing here locks. On failure the result is an empty text, not null.
const char* Acc_GenerateInstanceId(void)
{
    // One shared text of fixed length: a new id overwrites the last in place.
    static char instanceId[] = "<urn:uuid:00000000-0000-4000-8000-000000000000>";
    return guarded(__func__, "", [] {
        unsigned char bytes[16];
        // RAND_bytes reports success with 1. Throwing before the buffer is written keeps the
        // previous id intact.
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw std::runtime_error("no random bytes");
        // Keeps the low half of the byte and sets the high half to 4: 0xab becomes 0x4b, so the
        // third group starts with "4".
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
        // Fixes the top two bits to 10: 0xff becomes 0xbf and 0x12 becomes 0x92, so the fourth
        // group starts with 8, 9, a or b.
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
        static constexpr char hex[] = "0123456789abcdef";
        // The prefix is 10 characters long; changing it means changing this offset.
        char* out = instanceId + 10; // after "<urn:uuid:"
        for (int i = 0; i < 16; ++i) {
            // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. The loop
            // writes 32 digits and 4 dashes, 36 characters, which ends right before the closing
            // ">" and leaves it and the final NUL in place.
            if (i == 4 || i == 6 || i == 8 || i == 10)
                *out++ = '-';
            *out++ = hex[bytes[i] >> 4];
            *out++ = hex[bytes[i] & 0x0f];
        }
        return static_cast<const char*>(instanceId);
    });
}

// ---- DestData, SubscrData, MsgData -------------------------------------------

DestData* Dest_GetDefault(void) { return makeRecord<DestData>(__func__); }
void Dest_SetExtension(DestData* dest, const char* extension)
{
    if (dest)
        setText(__func__, dest->extension, extension);
}
// Account ids cross the C interface as signed numbers and are kept unsigned with the same bits.
void Dest_SetAccountId(DestData* dest, int32_t accId) { if (dest) dest->accountId = static_cast<uint32_t>(accId); }
void Dest_SetVideoCall(DestData* dest, int32_t on) { if (dest) dest->videoCall = low8(on); }
// 16 bits wide, unlike the 32-bit expire times: 65536 wraps to 0.
void Dest_SetInviteTimeout(DestData* dest, int32_t seconds) { if (dest) dest->inviteTimeout = low16(seconds); }
void Dest_AddXHeader(DestData* dest, const char* name, const char* value)
{
    // The result is not needed: this map has no flag, and a refused entry just leaves it
    // unchanged.
    if (dest)
        addEntry(__func__, dest->xHeaders, name, value);
}
void Dest_SetDisplayName(DestData* dest, const char* displayName)
{
    if (dest)
        setText(__func__, dest->displayName, displayName);
}

SubscrData* Subscr_GetDefault(void) { return makeRecord<SubscrData>(__func__); }

// A record prepared with the dialog event and its XML body type. Extension and account still have
// to be set.
SubscrData* Subscr_GetBLF(void)
{
    // Assigning the texts can throw after the record exists, so a unique_ptr holds it until
    // release() hands it to the caller.
    return guarded<SubscrData*>(__func__, nullptr, [] {
        auto blf = std::make_unique<SubscrData>();
        blf->eventType = "dialog";
        blf->mimeSubtype = "dialog-info+xml";
        return blf.release();
    });
}

void Subscr_SetExtension(SubscrData* subscr, const char* extension)
{
    if (subscr)
        setText(__func__, subscr->extension, extension);
}
void Subscr_SetAccountId(SubscrData* subscr, int32_t accId)
{
    if (subscr)
        subscr->accountId = static_cast<uint32_t>(accId);
}
void Subscr_SetEventType(SubscrData* subscr, const char* eventType)
{
    // Replaces what the record holds, including the values Subscr_GetBLF filled in.
    if (subscr)
        setText(__func__, subscr->eventType, eventType);
}
void Subscr_SetMimeSubtype(SubscrData* subscr, const char* mimeSubtype)
{
    if (subscr)
        setText(__func__, subscr->mimeSubtype, mimeSubtype);
}
void Subscr_SetExpireTime(SubscrData* subscr, int32_t seconds)
{
    // Plain field without a flag; a negative number wraps as in Acc_SetExpireTime.
    if (subscr)
        subscr->expireTime = static_cast<uint32_t>(seconds);
}

MsgData* Msg_GetDefault(void) { return makeRecord<MsgData>(__func__); }
void Msg_SetExtension(MsgData* msg, const char* extension) { if (msg) setText(__func__, msg->extension, extension); }
void Msg_SetAccountId(MsgData* msg, int32_t accId) { if (msg) msg->accountId = static_cast<uint32_t>(accId); }
// Null gives an empty body. The text is copied, so the caller may reuse its buffer after the call.
void Msg_SetBody(MsgData* msg, const char* body) { if (msg) setText(__func__, msg->body, body); }

// ---- VdoData ----------------------------------------------------------------

VdoData* Vdo_GetDefault(void) { return makeRecord<VdoData>(__func__); }
void Vdo_SetNoCameraImgPath(VdoData* vdo, const char* path)
{
    if (vdo)
        setText(__func__, vdo->noCameraImgPath, path);
}
// The numeric video setters pass the signed value on as given, with neither wrapping nor a range
// check, and use set(), so an untouched field can be told from one set to 0.
void Vdo_SetBitrate(VdoData* vdo, int32_t kbps) { if (vdo) vdo->bitrate.set(kbps); }
void Vdo_SetWidth(VdoData* vdo, int32_t pixels) { if (vdo) vdo->width.set(pixels); }
void Vdo_SetHeight(VdoData* vdo, int32_t pixels) { if (vdo) vdo->height.set(pixels); }
void Vdo_SetFramerate(VdoData* vdo, int32_t fps) { if (vdo) vdo->framerate.set(fps); }
void Vdo_SetRotation(VdoData* vdo, int32_t degrees) { if (vdo) vdo->rotation.set(degrees); }
