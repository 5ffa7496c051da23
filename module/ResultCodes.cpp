/*
 * Translates the numeric results of the public API into English text through a single switch over
 * the ORVN_ codes. It keeps no state and allocates nothing, so it can be called at any time,
 * including before initialization or after a failure. A new code needs its own case here, or hosts
 * will see the text for unknown values.
 */
#include "ResultCodes.h"

#include "orvane.h"

namespace Orvane {

// Hosts show these texts to users and compare the numbers: both are fixed,
// spelling included.
const char* resultText(int32_t code) noexcept
{
    // Each branch returns a string literal: the pointer stays valid for the life of the module,
    // must not be freed or written to, and is never null.
    switch (code) {
    case ORVN_OK: return "Success";
    case ORVN_ERR_ALREADY_INITIALIZED: return "Already initialized";
    // Distinct from the failure below: here initialization is not in effect, there an attempt at
    // it did not succeed.
    case ORVN_ERR_NOT_INITIALIZED: return "Not initialized";
    case ORVN_ERR_INITIALIZE_FAILURE: return "Initialize failure";
    case ORVN_ERR_OBJECT_NULL: return "Object null";
    case ORVN_ERR_ARGUMENT_NULL: return "Argument null";
    case ORVN_ERR_NOT_IMPLEMENTED: return "Not implemented";
    case ORVN_ERR_SIP_SERVER_EMPTY: return "SIP server can't be empty";
    case ORVN_ERR_SIP_EXTENSION_EMPTY: return "SIP extension can't be empty";
    case ORVN_ERR_BAD_SECURE_MEDIA_MODE:
        // These texts name the allowed values as words, while the setters take them as numbers.
        return "Wrong secure media mode value. Allowed are: Disabled/SdesSrtp/DtlsSrtp";
    case ORVN_ERR_BAD_TRANSPORT_PROTOCOL: return "Wrong transport protocol value. Allowed are: UDP/TCP/TLS";
    // 0 is accepted besides the range, so 0 and 5060 fit this text and 80 does not.
    case ORVN_ERR_BAD_SIP_PORT: return "SIP port should be in range 1024..65535 or 0";
    // Extension and server together identify an account: the same extension on another server is a
    // different one. The text for changing server or extension follows the same rule.
    case ORVN_ERR_ACCOUNT_EXISTS: return "Account with same extension@server already exists";
    case ORVN_ERR_ACCOUNT_NOT_FOUND: return "Account with specified 'accId' not found";
    case ORVN_ERR_ACCOUNT_HAS_CALLS: return "Can't update/delete account as is has unfinished calls";
    case ORVN_ERR_ACCOUNT_SERVER_CHANGE: return "Can't update account's server and extension. Create new one";
    case ORVN_ERR_SINGLE_ACCOUNT_MODE: return "Can't add one more account as 'single account mode' activated";
    case ORVN_ERR_ACCOUNT_HAS_SUBSCRIPTIONS: return "Can't delete account as is has subscriptions";
    // The destination codes separate stages of a bad number: "" is empty, "  " is only spaces,
    // "sip:" is only a scheme, and the next two cover other malformed text and a scheme unlike the
    // account's.
    case ORVN_ERR_DEST_EMPTY: return "Destination extension(number) can't be empty";
    case ORVN_ERR_DEST_ONLY_SPACES: return "Destination extension(number) can't contain only spaces";
    case ORVN_ERR_DEST_ONLY_SCHEME: return "Destination extension(number) can't contain only sip/sips scheme";
    case ORVN_ERR_DEST_BAD_FORMAT: return "Destination extension(number) has bad format";
    case ORVN_ERR_DEST_SCHEME_MISMATCH: return "Specified 'sip'/'sips' scheme does not match selected account's scheme";
    case ORVN_ERR_SINGLE_CALL_MODE: return "In single call mode only one call allowed";
    case ORVN_ERR_CALL_NOT_FOUND: return "Call with specified 'callId' not found";
    case ORVN_ERR_CALL_NOT_INCOMING:
        return "Call with specified 'callId' exists, but it's not incoming and can can't be accepted/rejected";
    case ORVN_ERR_CALL_ALREADY_ANSWERED: return "Call with specified 'callId' has alredy accepted/rejected";
    case ORVN_ERR_CALL_NOT_CONNECTED: return "Call with specified 'callId' exists, but its state is not 'connected'";
    case ORVN_ERR_DTMF_EMPTY: return "DTMF sequence is empty or contains only invalid symbols";
    case ORVN_ERR_FILE_NOT_FOUND: return "Specified file doesn't exist";
    case ORVN_ERR_FILE_NOT_MP3: return "File name has to have 'mp3' extension";
    case ORVN_ERR_MIXER_ALREADY_SWITCHED: return "Mixer has already switched to specified 'callId'";
    // One code serves both directions, muting a muted call and unmuting an unmuted one.
    case ORVN_ERR_ALREADY_MUTED: return "Call already muted/unmuted";
    case ORVN_ERR_RECORDING_STARTED: return "Recording has already started";
    case ORVN_ERR_RECORDING_NOT_STARTED: return "Recording hasn't started yet";
    // Wider than the later connected-only transfer text: this one also admits an incoming call
    // that is not accepted yet.
    case ORVN_ERR_TRANSFER_BAD_STATE: return "Transfer allowed only for connected or incoming not accepted calls";
    case ORVN_ERR_REFER_PENDING: return "Call has alredy sent refer request and is awaiting response";
    case ORVN_ERR_TRANSFER_NOT_CONNECTED: return "Transfer allowed only for connected calls";
    case ORVN_ERR_TRANSFER_SAME_CALL: return "Can't transfer, source and destination callId is the same";
    case ORVN_ERR_CONFERENCE_NEEDS_TWO: return "Conference requires to have at least 2 calls connected";
    case ORVN_ERR_ALREADY_HOLDING: return "Call already is in holding state";
    case ORVN_ERR_RENDERER_ASSIGNED: return "Specified renderer has already been assigned";
    case ORVN_ERR_SIP_HEADER_NOT_FOUND: return "Specified SIP header not found in the last received message";
    case ORVN_ERR_BAD_DEVICE_INDEX: return "Bad device index";
    case ORVN_ERR_SUBSCR_EVENT_EMPTY: return "Subscription 'EventType' can't be empty";
    case ORVN_ERR_SUBSCR_MIME_EMPTY: return "Subscription 'MimeSubtype' can't be empty";
    case ORVN_ERR_SUBSCR_NOT_FOUND: return "Subscription with specified id doesn't exist";
    case ORVN_ERR_SUBSCR_EXISTS: return "Subscription with specified extension and accId already exists";
    case ORVN_ERR_MESSAGE_EMPTY: return "Message body can't be empty";
    case ORVN_ERR_MIC_PERMISSION: return "Microphone permission required";
    // Takes any number without a case, negative ones included, so callers can pass a result on
    // unchecked.
    default: return "Unknown error";
    }
}

} // namespace Orvane
