/*
 * Challenges requests and verifies the answers without storing anything per request: the issue
 * time travels inside the signed nonce, and both passes find the credentials anew in the request.
 * handleRequest is the first pass and ends in a lookup of the user; handleUserAuthInfo is the
 * second and checks digest, nonce age and identity. The virtual methods set the policy and must
 * agree with each other: a realm given by getChallengeRealm has to pass isMyRealm, or the client's
 * answer is not found and it is challenged again.
 */
#include "resip/dum/ServerAuthManager.hxx"

#include "resip/dum/UserAuthInfo.hxx"
#include "resip/rutil/Crypto.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/stack/Auth.hxx"
#include "resip/stack/Digest.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"

#include <openssl/crypto.h>

namespace resip
{

namespace
{

// Signs our nonces; a new process refuses the old ones.
const Data& nonceKey()
{
   // Made once, on first use. It must stay the same while the process runs, since checkNonce
   // recomputes signatures with it.
   static const Data key = Random::getCryptoRandom(32);
   return key;
}

// The realm is part of the signed text, so a nonce issued for one realm is Invalid when sent with
// another.
Data nonceSignature(const Data& seconds, const Data& realm)
{
   return Crypto::toHex(Crypto::hmacSha256(nonceKey(), seconds + ":" + realm));
}

bool sameText(const Data& a, const Data& b)
{
   // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
   // Its running time does not depend on where the texts differ, so timing does not show how much
   // of a guess was right.
   return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isAllDigits(std::string_view text)
{
   // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the later
   // convertUInt64 cannot overflow.
   if (text.empty() || text.size() > 19) return false;
   for (const char c : text)
   {
      if (c < '0' || c > '9') return false;
   }
   return true;
}

} // namespace

ServerAuthManager::ServerAuthManager(bool challengeThirdParties, const Data& staticRealm, SecondsClock clock)
   : mChallengeThirdParties(challengeThirdParties), mStaticRealm(staticRealm), mClock(std::move(clock))
{
   // An empty std::function would throw when called, so one is put in here. Whole seconds: 12999
   // ms gives 12.
   if (!mClock) mClock = [] { return Timer::getTimeMs() / 1000; };
}

ServerAuthManager::~ServerAuthManager() = default;

ServerAuthManager::AsyncBool ServerAuthManager::requiresChallenge(const SipMessage& request)
{
   // Without a static realm isMyRealm accepts every host, so switching third-party challenges off
   // then has no effect.
   if (!mChallengeThirdParties && !isMyRealm(request.header(h_From).uri().host())) return False;
   return True;
}

Data ServerAuthManager::getChallengeRealm(const SipMessage& request)
{
   return mStaticRealm.empty() ? request.header(h_RequestLine).uri().host() : mStaticRealm;
}

bool ServerAuthManager::useAuthInt() const
{
   return false;
}

bool ServerAuthManager::proxyAuthenticationMode() const
{
   return true;
}

bool ServerAuthManager::isMyRealm(const Data& realm)
{
   return mStaticRealm.empty() || mStaticRealm.isEqualNoCase(realm);
}

bool ServerAuthManager::authorizedForThisIdentity(const Data& user, const Data& realm, const Uri& fromUri)
{
   // The user part is compared with case, the host without.
   return fromUri.user() == user && fromUri.host().isEqualNoCase(realm);
}

ServerAuthManager::Decision ServerAuthManager::handleRequest(const SipMessage& request)
{
   switch (requiresChallenge(request))
   {
      case False: return Decision::Accept;
      case Async: return Decision::Defer;
      case True: break;
   }
   const Auth* credentials = findCredentials(request);
   // Nothing to verify yet, so the client is first given a nonce to answer.
   if (!credentials) return Decision::Challenge;
   // A nonce we never issued is not worth a credential lookup.
   if (checkNonce(credentials->params().get("nonce"), credentials->params().get("realm")) == NonceState::Invalid)
   {
      return Decision::Challenge;
   }
   // A Stale nonce comes this far too: whether the client gets stale=true depends on its answer
   // being right, which needs the A1. The transaction id ties the later UserAuthInfo to this
   // request.
   requestCredential(credentials->params().get("username"), credentials->params().get("realm"), request,
                     *credentials, request.getTransactionId());
   return Decision::WaitForCredential;
}

ServerAuthManager::Decision ServerAuthManager::handleUserAuthInfo(const SipMessage& request, const UserAuthInfo& info)
{
   const Auth* credentials = findCredentials(request);
   if (!credentials) return Decision::Challenge;
   switch (checkCredentials(request, *credentials, info.getA1()))
   {
      case Check::Rejected:
         StackLog(LogLevel::Info, "server auth: refused user " << Log::escapeCrLf(info.getUser()) << " realm "
                                                  << Log::escapeCrLf(info.getRealm()));
         return Decision::Forbidden;
      case Check::Stale: return Decision::ChallengeStale;
      case Check::Accepted: break;
   }
   const Data& user = credentials->params().get("username");
   const Data& realm = credentials->params().get("realm");
   try
   {
      // A right digest proves who the user is, not that the From may be used, so this comes after
      // it. A From that does not parse is refused as well.
      if (!authorizedForThisIdentity(user, realm, request.header(h_From).uri())) return Decision::Forbidden;
   }
   catch (const ParseException&)
   {
      return Decision::Forbidden;
   }
   return Decision::Accept;
}

std::unique_ptr<SipMessage> ServerAuthManager::makeChallenge(const SipMessage& request, bool stale)
{
   const bool proxyMode = proxyAuthenticationMode();
   auto response = MessageFactory::makeResponse(request, proxyMode ? 407 : 401);
   const Data realm = getChallengeRealm(request);
   Auth challenge;
   challenge.setScheme("Digest");
   ParameterList& p = challenge.params();
   p.setQuoted("realm", realm);
   // Must be signed for the very realm announced above, because checkNonce uses the realm the
   // client sends back.
   p.setQuoted("nonce", makeNonce(realm));
   p.setQuoted("qop", useAuthInt() ? "auth,auth-int" : "auth");
   p.set("algorithm", "MD5");
   // Tells the client that its password was right and only the nonce was old, so it can retry
   // without asking the user.
   if (stale) p.set("stale", "true");
   if (proxyMode)
   {
      response->header(h_ProxyAuthenticates).push_back(challenge);
   }
   else
   {
      response->header(h_WWWAuthenticates).push_back(challenge);
   }
   return response;
}

const Auth* ServerAuthManager::findCredentials(const SipMessage& request)
{
   // Generic, because the two header tags have different types. The pointer returned points into
   // the request and is good only as long as that header is.
   const auto find = [&](const auto& tag) -> const Auth* {
      if (!request.exists(tag)) return nullptr;
      const Auths& list = request.header(tag);
      for (auto it = list.begin(); it != list.end(); ++it)
      {
         try
         {
            if (it->scheme().isEqualNoCase("Digest") && it->exists(p_realm) && isMyRealm(it->param(p_realm)))
            {
               return &*it;
            }
         }
         catch (const ParseException& e)
         {
            // One unreadable entry does not hide a good one further down the list.
            StackLog(LogLevel::Warning, "server auth: unreadable credentials skipped: " << e.getMessage());
         }
      }
      return nullptr;
   };
   return proxyAuthenticationMode() ? find(h_ProxyAuthorizations) : find(h_Authorizations);
}

Data ServerAuthManager::makeNonce(const Data& realm) const
{
   // At second 1000 this gives "1000:" and then the signature in hex.
   const Data seconds = Data::from(mClock());
   return seconds + ":" + nonceSignature(seconds, realm);
}

ServerAuthManager::NonceState ServerAuthManager::checkNonce(const Data& nonce, const Data& realm) const
{
   // Splits at the first colon; further colons fall into the signature part and make it differ.
   const std::size_t colon = nonce.view().find(':');
   if (colon == std::string_view::npos) return NonceState::Invalid;
   const Data seconds(nonce.view().substr(0, colon));
   if (!isAllDigits(seconds.view())) return NonceState::Invalid;
   // The signature is checked before the time is used, so a client cannot make a nonce look
   // younger by changing the digits.
   if (!sameText(Data(nonce.view().substr(colon + 1)), nonceSignature(seconds, realm))) return NonceState::Invalid;
   const std::uint64_t issued = seconds.convertUInt64();
   const std::uint64_t now = mClock();
   // Also keeps the unsigned subtraction below from wrapping round.
   if (issued > now) return NonceState::Invalid;
   // Issued at 1000, a nonce is Valid up to 1300 and Stale from 1301.
   return now - issued > NonceLifetimeSeconds ? NonceState::Stale : NonceState::Valid;
}

ServerAuthManager::Check ServerAuthManager::checkCredentials(const SipMessage& request, const Auth& credentials,
                                                             const Data& a1) const
{
   const ParameterList& p = credentials.params();
   // An unknown user arrives here with an empty A1.
   if (a1.empty() || !credentials.scheme().isEqualNoCase("Digest")) return Check::Rejected;
   for (const char* required : {"username", "realm", "nonce", "uri", "response", "qop", "nc", "cnonce"})
   {
      if (p.get(required).empty()) return Check::Rejected;
   }
   // We challenge with MD5 and qop only.
   if (Digest::algorithmFromName(p.get("algorithm")) != Digest::Algorithm::MD5) return Check::Rejected;
   const Data& qop = p.get("qop");
   // auth-int is taken only if makeChallenge offered it.
   if (!(qop == "auth" || (qop == "auth-int" && useAuthInt()))) return Check::Rejected;

   const NonceState nonce = checkNonce(p.get("nonce"), p.get("realm"));
   // Stale goes on, so that a wrong digest with an old nonce is Rejected and not invited to retry.
   if (nonce == NonceState::Invalid) return Check::Rejected;

   // RFC 2617 3.2.2.5: the digest must be over the Request-URI itself.
   const Uri& target = request.header(h_RequestLine).uri();
   try
   {
      // Compared as parsed URIs, while the digest below runs over the uri text just as the client
      // sent it.
      if (!(Uri(p.get("uri")) == target)) return Check::Rejected;
   }
   catch (const ParseException&)
   {
      return Check::Rejected;
   }

   // A1 and response are both lowercased, so hex digits in capitals from the application or the
   // client still match.
   const Data expected =
      Digest::responseFromHA1(Digest::Algorithm::MD5, a1.lowercased(), request.header(h_RequestLine).methodName(),
                              p.get("uri"), p.get("nonce"), qop, p.get("cnonce"), p.get("nc"), request.getRawBody());
   if (!sameText(p.get("response").lowercased(), expected)) return Check::Rejected;
   return nonce == NonceState::Stale ? Check::Stale : Check::Accepted;
}

} // namespace resip
