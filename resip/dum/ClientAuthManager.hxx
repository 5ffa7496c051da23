#pragma once

#include "resip/dum/DialogSetId.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/Digest.hxx"
#include "resip/stack/HeaderTypes.hxx"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace resip
{

class Auth;
class SipMessage;

// Answers digest challenges (RFC 3261 22, RFC 2617, RFC 7616) for the
// requests of our dialog sets.
//
// On a 401 or 407 the request is turned into its retry: CSeq + 1, a new
// branch, and Authorization / Proxy-Authorization for every challenge of the
// response (one per realm: SHA-256 preferred over MD5; qop auth, auth-int
// only when it is all that is offered; a fresh cnonce per request; nc counted
// per nonce). The challenges are kept per dialog set, so later requests of
// the set carry credentials without waiting for a new challenge.
//
// It gives up (the response is then a failure for the usage) when a realm
// has no credential, when no challenge can be answered, when our answer to a
// challenge is challenged again without stale=true (a wrong password), when a
// nonce that already failed comes back without stale=true, and after
// MaxRounds challenges in a row to one request.
//
// Pure logic over messages: the DUM passes the request it sent and the
// response, and sends the request again when handle() says so. Used by the
// SIP processing thread only.
class ClientAuthManager
{
   public:
      // What the account holds for a realm. `password` is the HA1 itself
      // (hex of the matching algorithm) when isA1 is set. An empty user
      // means there is no credential.
      struct Credential
      {
            Data realm;
            Data user;
            Data password;
            bool isA1 = false;
      };
      // The credential to answer a challenge of that realm with (the
      // profile's getDigestCredential: the realm's own, else a fallback).
      using CredentialLookup = std::function<Credential(const Data& realm)>;

      static constexpr int MaxRounds = 4;

      ClientAuthManager() = default;
      ClientAuthManager(const ClientAuthManager&) = delete;
      ClientAuthManager& operator=(const ClientAuthManager&) = delete;
      virtual ~ClientAuthManager() = default;

      // `response` is a 401 or 407 to `request`. True: `request` is now the
      // retry to send. False: give up; `request` is unchanged and the set's
      // challenges are forgotten (any other response: false, nothing
      // forgotten). Throws ParseException when the request's Call-ID or From
      // does not parse.
      bool handle(SipMessage& request, const SipMessage& response, const CredentialLookup& lookup);

      // Puts credentials from the set's kept challenges on a new request of
      // the set (nc counted on). ACK (which copies the INVITE's credentials)
      // and CANCEL (never challenged) get none.
      void addAuthentication(SipMessage& request);

      void clearAuthenticationState(const DialogSetId& id);
      void dialogSetDestroyed(const DialogSetId& id) { clearAuthenticationState(id); }

      bool hasAuthenticationState(const DialogSetId& id) const { return mStates.count(id) != 0; }

   private:
      // One challenge we answer: a realm under one header kind.
      struct Answer
      {
            Headers::Type header = Headers::Authorization; // or ProxyAuthorization
            Data realm;
            Data nonce;
            Data opaque;
            Digest::Algorithm algorithm = Digest::Algorithm::MD5;
            Data qop; // "", "auth" or "auth-int"
            Credential credential;
      };
      struct State
      {
            std::vector<Answer> answers;
            // CSeq and method of the last retry we built, and how many
            // challenges in a row it answered.
            std::uint32_t retryCSeq = 0;
            Data retryMethod;
            int rounds = 0;
      };

      void decorate(SipMessage& request, const State& state);
      Auth makeCredentials(const SipMessage& request, const Answer& answer);
      void forgetUnusedNonces();

      std::map<DialogSetId, State> mStates;
      // nc per nonce: a nonce can be shared by several dialog sets, and the
      // server counts its uses, not ours per set.
      std::map<Data, std::uint32_t> mNonceCounts;
};

} // namespace resip
