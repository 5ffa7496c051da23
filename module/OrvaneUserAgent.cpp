/*
 * Hooks called by the SIP stack turn their arguments into self-contained records, with texts
 * already copied, and post them through the callback gate. Control flows the other way in
 * accUpdate, which compares a settings record with the account's profile, stores what was set and
 * ends with at most one registration refresh. A successful registration also leads to
 * rewriteContactIp, which may change the profile's override address and register again. That cycle
 * ends once the address in the response equals the stored one. Both paths look the profile up by
 * account handle and do nothing when there is none.
 */
#include "OrvaneUserAgent.h"

#include "CallbackThread.h"
#include "EventRecords.h"
#include "SettingsRecords.h"
#include "logging/Logger.h"
#include "recon/ConversationProfile.hxx"
#include "resip/stack/SipMessage.hxx"

#include <exception>
#include <string>

namespace Orvane {

namespace {

// Sent when the host sets an empty user agent text; see accUpdate.
constexpr const char* kDefaultUserAgentText = "Orvane VoIP SDK";

// Up to the first NUL, like every C text the host handed over.
std::string cText(const std::string& text)
{
    // Going through c_str() drops whatever follows an embedded NUL: five bytes "ab", NUL, "cd"
    // become "ab".
    return std::string(text.c_str());
}

std::string cText(const resip::Data& data)
{
    // Copied by length first, because the bytes of a Data need not end in a NUL; the copy's
    // c_str() does, so the cut below stays inside the buffer.
    const std::string text(data.data(), data.size());
    return std::string(text.c_str());
}

std::string statusText(const resip::SipMessage& response)
{
    // Gives code and reason in one text, such as "200 OK". With an empty reason the space after
    // the code remains.
    const auto& line = response.header(resip::h_StatusLine);
    return std::to_string(line.statusCode()) + " " + std::string(line.reason().data(), line.reason().size());
}

std::string codecLetters(const CodecList& codecs)
{
    // One char per codec id, in list order. The range constructor keeps an id of 0, which a C
    // string conversion would treat as the end.
    return std::string(codecs.begin(), codecs.end());
}

// Whether the host's map and the profile's list name different pairs; the
// order of the list does not count.
bool differs(const TextMap& wanted, const resip::UserProfile::NameValueList& stored)
{
    // With equal sizes and distinct names in the list, looking up the stored pairs in one
    // direction is enough: an extra name in the map would need a missing one in the list.
    if (wanted.size() != stored.size())
        return true;
    for (const auto& [name, value] : stored) {
        // Names and values are compared by their full length.
        const auto found = wanted.find(std::string(name.data(), name.size()));
        if (found == wanted.end() || found->second != std::string(value.data(), value.size()))
            return true;
    }
    return false;
}

} // namespace

// The profile and the clock move on to the base class. The gate is held by reference, so it must
// outlive this object.
OrvaneUserAgent::OrvaneUserAgent(CallbackThread& gate, recon::ConversationManager* conversationManager,
                                 std::shared_ptr<recon::UserAgentMasterProfile> profile, bool unregOnDestroy,
                                 std::function<std::uint64_t()> stackClock)
    : recon::UserAgent(conversationManager, std::move(profile), nullptr, std::move(stackClock)),
      events(gate),
      unregisterOnDestroy(unregOnDestroy)
{
}

void OrvaneUserAgent::onSubscriptionCreated(recon::SubscriptionHandle id, const resip::SipMessage&)
{
    ORVN_LOG(LogLevel::Info, "onSubscriptionCreated: handle=" << id);
    // Subscription records share one message id and differ by the second field: 0 created, 1
    // notify, 2 terminated. A new subscription has no text yet.
    events.post(orvn_rtc::Location("Orvane::OrvaneUserAgent::onSubscriptionCreated", __FILE__),
                CallbackMsgId::subscriptionState, SubscriptionStateData{id, 0, std::string()});
}

void OrvaneUserAgent::onSubscriptionNotify(recon::SubscriptionHandle id, const resip::Data& notifyBody)
{
    ORVN_LOG(LogLevel::Info, "onSubscriptionNotify: handle=" << id << " body=" << notifyBody);
    // The body is copied into the record, because the callback thread reads it after this hook has
    // returned.
    events.post(orvn_rtc::Location("Orvane::OrvaneUserAgent::onSubscriptionNotify", __FILE__),
                CallbackMsgId::subscriptionState, SubscriptionStateData{id, 1, cText(notifyBody)});
}

void OrvaneUserAgent::onSubscriptionTerminated(recon::SubscriptionHandle id, unsigned int statusCode,
                                               const resip::Data& reason)
{
    ORVN_LOG(LogLevel::Info, "onSubscriptionTerminated: handle=" << id << " statusCode=" << statusCode);
    // The record carries the reason but not the status code, which goes to the log alone.
    events.post(orvn_rtc::Location("Orvane::OrvaneUserAgent::onSubscriptionTerminated", __FILE__),
                CallbackMsgId::subscriptionState, SubscriptionStateData{id, 2, cText(reason)});
}

void OrvaneUserAgent::onRegistrationSuccess(recon::ConversationProfileHandle account, const resip::SipMessage& response)
{
    // Posted before the Contact check, so the host's record of this success is queued ahead of
    // anything a new registration reports.
    postRegState(0, response, account);
    rewriteContactIp(account, response);
}

void OrvaneUserAgent::onRegistrationFailure(recon::ConversationProfileHandle account, const resip::SipMessage& response)
{
    postRegState(1, response, account);
}

void OrvaneUserAgent::onRegistrationRemoved(recon::ConversationProfileHandle account, const resip::SipMessage& response)
{
    postRegState(2, response, account);
}

void OrvaneUserAgent::postRegState(uint8_t state, const resip::SipMessage& response,
                                   recon::ConversationProfileHandle account)
{
    // state is 0 for success, 1 for failure and 2 for removal. The status line is turned into text
    // here, so the record holds no reference to the response.
    events.post(orvn_rtc::Location("Orvane::OrvaneUserAgent::postRegState", __FILE__), CallbackMsgId::regState,
                RegStateData{account, state, statusText(response)});
}

void OrvaneUserAgent::onTransportCreated(recon::TransportHandle id, int boundPort)
{
    events.post(orvn_rtc::Location("Orvane::OrvaneUserAgent::onTransportCreated", __FILE__),
                CallbackMsgId::transportCreated, TransportData{id, static_cast<uint32_t>(boundPort)});
}

// Applies the fields whose isSet flag is up and leaves the others as the profile has them. Changed
// credentials, display name, instance id, X headers or Contact parameters are noted in
// modifications and cause a registration refresh; the remaining fields are stored without one.
void OrvaneUserAgent::accUpdate(recon::ConversationProfileHandle account, recon::AccDataPtr settings)
{
    // The record goes with `settings` on every path.
    const std::shared_ptr<recon::ConversationProfile> profile = getConversationProfile(account);
    if (!profile || !settings)
        return;
    const AccData& s = *settings;
    std::string modifications;
    bool modified = false;

    if (s.sipAuthId.isSet || s.sipPassword.isSet) {
        // The server text serves as the digest realm and is read without checking its flag, so an
        // update of id or password must carry the server as well.
        const resip::Data realm(cText(s.sipServer.value));
        const auto stored = profile->getDigestCredential(realm);
        // A half that was not set comes from the stored credential: changing the password alone
        // keeps the user, and the reverse.
        const resip::Data password = s.sipPassword.isSet ? resip::Data(cText(s.sipPassword.value)) : stored.password;
        resip::Data user = stored.user;
        if (s.sipAuthId.isSet) {
            // An empty authentication id means the extension, as when the
            // account was added.
            const std::string id = cText(s.sipAuthId.value);
            // With an empty id and extension "100" the user becomes "100".
            user = resip::Data(id.empty() ? cText(s.sipExtension.value) : id);
        }
        const bool passwordChanged = password != stored.password;
        const bool userChanged = user != stored.user;
        // Sending the same credentials again changes nothing and so causes no registration.
        if (passwordChanged || userChanged) {
            profile->setDigestCredential(realm, user, password, false);
            if (passwordChanged)
                modifications += "password,";
            if (userChanged)
                modifications += "authId,";
            modified = true;
        }
    }

    // Without an outbound proxy in the profile there is nothing to force requests through, and the
    // setting is dropped.
    if (s.forceSipProxy.isSet && !profile->getOutboundProxy().host().empty())
        profile->setForceOutboundProxyOnAllRequestsEnabled(s.forceSipProxy.value != 0);

    if (s.displayName.isSet) {
        ORVN_LOG(LogLevel::Detail, "Updated displayName: " << s.displayName.value);
        // The profile holds the name in encoded form, so the comparison needs the encoded text
        // too; a raw name with escaped characters would look changed on each update.
        const resip::Data encoded = resip::Data(cText(s.displayName.value)).urlEncoded();
        // Works on a copy of the whole From, so its URI survives when the display name is
        // replaced.
        resip::NameAddr from = profile->getDefaultFrom();
        if (from.displayName() != encoded) {
            from.displayName() = encoded;
            profile->setDefaultFrom(from);
            modifications += "displayName,";
            modified = true;
        }
    }

    if (s.stunServer.isSet) {
        ORVN_LOG(LogLevel::Detail, "Updated stun: " << s.stunServer.value);
        profile->stunServer() = resip::Data(cText(s.stunServer.value));
    }
    if (s.turnServer.isSet)
        profile->turnServer() = resip::Data(cText(s.turnServer.value));
    if (s.turnUser.isSet)
        profile->turnUser() = resip::Data(cText(s.turnUser.value));
    if (s.turnPassword.isSet)
        profile->turnPassword() = resip::Data(cText(s.turnPassword.value));
    if (s.iceEnabled.isSet)
        profile->iceEnabled() = s.iceEnabled.value != 0;
    if (s.keepAliveTime.isSet) {
        // One host value drives both the datagram and the stream interval.
        profile->setKeepAliveTimeForDatagram(static_cast<int>(s.keepAliveTime.value));
        profile->setKeepAliveTimeForStream(static_cast<int>(s.keepAliveTime.value));
    }
    if (s.secureMediaMode.isSet) {
        ORVN_LOG(LogLevel::Detail, "Updated secure media setting: " << int(s.secureMediaMode.value));
        profile->setSecureMediaMode(s.secureMediaMode.value);
    }
    if (s.upgradeToVideoMode.isSet) {
        ORVN_LOG(LogLevel::Detail, "Updated upgradeToVideoMode: " << int(s.upgradeToVideoMode.value));
        profile->setUpgradeToVideoMode(s.upgradeToVideoMode.value);
    }
    if (s.rtcpMuxEnabled.isSet)
        profile->rtcpMuxEnabled() = s.rtcpMuxEnabled.value != 0;

    if (s.instanceId.isSet) {
        const std::string id = cText(s.instanceId.value);
        // rfind with position 0 is a prefix test. Text in another form is ignored silently, and an
        // id equal to the stored one does not register again.
        if (id.rfind("<urn:uuid:", 0) == 0 && resip::Data(id) != profile->getInstanceId()) {
            profile->setInstanceId(resip::Data(id));
            profile->setRegId(1);
            modifications += "instanceId,";
            modified = true;
        }
    }

    if (s.rewriteContactIp.isSet)
        profile->rewriteContactIp() = s.rewriteContactIp.value != 0;

    if (s.userAgent.isSet) {
        const std::string text = cText(s.userAgent.value);
        profile->setUserAgent(resip::Data(text.empty() ? std::string(kDefaultUserAgentText) : text));
    }

    if (s.xHeaders.isSet && differs(s.xHeaders.value, profile->getXHeaders())) {
        // Cleared first so that names the host no longer lists do not stay behind.
        profile->clearXHeaders();
        profile->setXHeaders(s.xHeaders.value);
        modifications += "xHeaders,";
        modified = true;
    }
    if (s.xContactUriParams.isSet && differs(s.xContactUriParams.value, profile->getXContactUriParams())) {
        profile->clearXContactUriParams();
        profile->setXContactUriParams(s.xContactUriParams.value);
        modifications += "xContactUriParams,";
        modified = true;
    }

    if (s.audioCodecs.isSet) {
        const std::string letters = codecLetters(s.audioCodecs.value);
        ORVN_LOG(LogLevel::Detail, "Updated audio codecs: " << letters);
        profile->setAudioCodecs(letters);
    }
    if (s.videoCodecs.isSet) {
        const std::string letters = codecLetters(s.videoCodecs.value);
        ORVN_LOG(LogLevel::Detail, "Updated video codecs: " << letters);
        profile->setVideoCodecs(letters);
    }

    // A single refresh at the end covers all the changes above. A default registration time of 0
    // means none is sent, though the profile keeps the new values.
    const std::uint32_t registrationTime = profile->getDefaultRegistrationTime();
    if (modified && registrationTime != 0) {
        ORVN_LOG(LogLevel::Info, "accUpdate, refresh registration as modified: " << modifications);
        updateRegistrationImpl(account, registrationTime);
    }
}

void OrvaneUserAgent::rewriteContactIp(recon::ConversationProfileHandle account, const resip::SipMessage& response)
{
    const std::shared_ptr<recon::ConversationProfile> profile = getConversationProfile(account);
    // Opt-in per account through the profile's flag.
    if (!profile || !profile->rewriteContactIp())
        return;
    if (!response.exists(resip::h_Vias) || response.header(resip::h_Vias).empty())
        return;
    // The stack parses headers when they are accessed, so a malformed Via throws from the reads
    // below, before the profile is touched.
    try {
        // In a response the topmost Via is the one this side put on its request, with the
        // registrar's additions.
        const resip::Via& via = response.header(resip::h_Vias).front();
        // Without "received" the registrar saw the address we sent from.
        const resip::Data host = via.exists(resip::p_received) ? via.param(resip::p_received) : via.sentHost();
        // 0 stands for "no port reported" and by itself never counts as a difference.
        const int port = via.exists(resip::p_rport) ? static_cast<int>(via.param(resip::p_rport)) : 0;

        const resip::Uri& current = profile->getOverrideHostAndPort();
        // With 5060 stored and 40712 reported the port differs and the account registers again;
        // the next success reports 40712, matches and stops here. Without this comparison each
        // success would start another registration.
        const bool portDiffers = port != 0 && port != current.port();
        const bool hostDiffers = !host.empty() && host != current.host();
        if (!portDiffers && !hostDiffers)
            return;

        resip::Uri contact;
        contact.setHost(host);
        contact.setPort(port);
        // The new Contact starts empty, so the account's transport parameter has to be carried
        // over.
        const resip::Uri& fromUri = profile->getDefaultFrom().uri();
        if (fromUri.exists(resip::p_transport))
            contact.param(resip::p_transport) = fromUri.param(resip::p_transport);

        ORVN_LOG(LogLevel::Info, "rewrite Contact IP of account:" << account << " with: " << host << ":" << port);
        // Stored before the update call, which gets just the handle and so depends on what the
        // profile holds.
        profile->setOverrideHostAndPort(contact);
        updateRegOverrideHost(account);
    } catch (const std::exception& e) {
        // A registrar's unusable Via changes nothing.
        ORVN_LOG(LogLevel::Warning, "rewrite Contact IP of account:" << account << " skipped: " << e.what());
    }
}

} // namespace Orvane
