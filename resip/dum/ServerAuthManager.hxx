#pragma once

#include "resip/rutil/Data.hxx"

#include <cstdint>
#include <functional>
#include <memory>

namespace resip
{

class Auth;
class SipMessage;
class Uri;
class UserAuthInfo;

// Digest authentication of incoming requests (RFC 3261 22.4, RFC 2617),
// first in the DUM's incoming chain.
//
// The challenge is a 401 with WWW-Authenticate (407 with Proxy-Authenticate
// in proxy mode): the realm of getChallengeRealm, qop "auth" ("auth,auth-int"
// with useAuthInt), algorithm MD5 and a nonce "<seconds>:<HMAC-SHA256 hex of
// seconds and realm>" under a per-process random key. A nonce is good for
// NonceLifetimeSeconds; after that a correct answer is challenged again with
// stale=true.
//
// The flow: handleRequest decides; with credentials it asks
// requestCredential, whose UserAuthInfo comes back through the DUM queue to
// handleUserAuthInfo. A wrong answer, an unknown user (empty A1) or an
// identity the user may not use gives 403. Used by the SIP processing thread
// only.
class ServerAuthManager
{
   public:
      enum AsyncBool
      {
         False,
         True,
         Async
      };
      // What the DUM does next with the request.
      enum class Decision
      {
         Accept,            // go on as if never challenged
         Challenge,         // send makeChallenge(request)
         ChallengeStale,    // send makeChallenge(request, true)
         Forbidden,         // send 403
         WaitForCredential, // requestCredential was called; wait for UserAuthInfo
         Defer              // requiresChallenge answered Async: the subclass decides later
      };
      using SecondsClock = std::function<std::uint64_t()>;

      static constexpr std::uint64_t NonceLifetimeSeconds = 300;

      // `staticRealm`, when not empty, is the challenge realm of every
      // request. `challengeThirdParties` off: requests whose From host is not
      // our realm pass unchallenged. The clock (monotonic seconds by default)
      // is injectable for nonce ageing.
      ServerAuthManager(bool challengeThirdParties, const Data& staticRealm, SecondsClock clock = {});
      ServerAuthManager(const ServerAuthManager&) = delete;
      ServerAuthManager& operator=(const ServerAuthManager&) = delete;
      virtual ~ServerAuthManager();

      // Default: True, except for third parties as said above.
      virtual AsyncBool requiresChallenge(const SipMessage& request);
      // The application looks up the user's HA1 and posts UserAuthInfo with
      // `transactionId`.
      virtual void requestCredential(const Data& user, const Data& realm, const SipMessage& request,
                                     const Auth& credentials, const Data& transactionId) = 0;
      // Default: the static realm, else the Request-URI host.
      virtual Data getChallengeRealm(const SipMessage& request);
      // Default: false.
      virtual bool useAuthInt() const;
      // Default: true (407 / Proxy-Authenticate).
      virtual bool proxyAuthenticationMode() const;
      // Default: the static realm (case ignored); any realm without one.
      virtual bool isMyRealm(const Data& realm);
      // Default: the From URI is user@realm.
      virtual bool authorizedForThisIdentity(const Data& user, const Data& realm, const Uri& fromUri);

      Decision handleRequest(const SipMessage& request);
      Decision handleUserAuthInfo(const SipMessage& request, const UserAuthInfo& info);

      std::unique_ptr<SipMessage> makeChallenge(const SipMessage& request, bool stale = false);
      // The request's Digest credentials for one of our realms, or null.
      const Auth* findCredentials(const SipMessage& request);

      enum class NonceState
      {
         Valid,
         Stale,
         Invalid
      };
      Data makeNonce(const Data& realm) const;
      NonceState checkNonce(const Data& nonce, const Data& realm) const;

      enum class Check
      {
         Accepted,
         Stale,   // right answer, old nonce
         Rejected
      };
      // Verifies the credentials against the MD5 HA1 `a1` (empty: rejected).
      Check checkCredentials(const SipMessage& request, const Auth& credentials, const Data& a1) const;

      bool challengeThirdParties() const { return mChallengeThirdParties; }
      const Data& staticRealm() const { return mStaticRealm; }

   private:
      bool mChallengeThirdParties;
      Data mStaticRealm;
      SecondsClock mClock;
};

} // namespace resip
