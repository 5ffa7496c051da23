/*
 * Answers digest challenges to our requests and remembers the answers per dialog set. handle
 * gathers the usable challenges of a 401 or 407, picks one for each realm and header kind, and
 * stores the new state only once the retry is built. addAuthentication puts the kept answers on
 * later requests of the same set, with credentials computed anew by makeCredentials. The nonce
 * counts are shared by the states of different sets, so they are pruned against all states
 * together.
 */
#include "resip/dum/ClientAuthManager.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/stack/Auth.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"

#include <cstdio>
#include <set>
#include <utility>

namespace resip
{

namespace
{

// One usable challenge of a response.
struct Candidate
{
      Headers::Type answerHeader;
      Data realm;
      Data nonce;
      Data opaque;
      Digest::Algorithm algorithm;
      // The qop picked from the offer, not the offered list; when empty, the answer goes out
      // without cnonce, qop and nc.
      Data qop;
      bool stale;
};

// "auth" when offered, else "auth-int" when offered, "" without qop (RFC
// 2069 compatibility); nullopt when only unknown qops are offered.
std::optional<Data> chooseQop(const Auth& challenge)
{
   if (!challenge.exists(p_qop)) return Data::Empty;
   bool authInt = false;
   const Data& offered = challenge.param(p_qop);
   std::size_t start = 0;
   // Walks the comma-separated list. For "auth-int, auth" the first item only sets authInt; the
   // second starts at 9, loses its blank and returns "auth". The last item sets start to size + 1,
   // which ends the loop.
   while (start <= offered.size())
   {
      std::size_t end = offered.view().find(',', start);
      if (end == std::string_view::npos) end = offered.size();
      std::string_view item = offered.view().substr(start, end - start);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (Data(item).isEqualNoCase("auth")) return Data("auth");
      if (Data(item).isEqualNoCase("auth-int")) authInt = true;
      start = end + 1;
   }
   if (authInt) return Data("auth-int");
   return std::nullopt;
}

template <class Tag>
void collect(const SipMessage& response, const Tag& tag, Headers::Type answerHeader, std::vector<Candidate>& out)
{
   if (!response.exists(tag)) return;
   const Auths& challenges = response.header(tag);
   for (auto it = challenges.begin(); it != challenges.end(); ++it)
   {
      // The try sits inside the loop so that one malformed challenge does not cost the others.
      try
      {
         const Auth& challenge = *it;
         if (!challenge.scheme().isEqualNoCase("Digest") || !challenge.exists(p_realm) || !challenge.exists(p_nonce))
         {
            continue;
         }
         const auto algorithm =
            Digest::algorithmFromName(challenge.exists(p_algorithm) ? challenge.param(p_algorithm) : Data::Empty);
         const auto qop = chooseQop(challenge);
         if (!algorithm || !qop) continue;
         out.push_back(Candidate{answerHeader, challenge.param(p_realm), challenge.param(p_nonce),
                                 challenge.exists(p_opaque) ? challenge.param(p_opaque) : Data::Empty, *algorithm,
                                 *qop, challenge.exists(p_stale) && challenge.param(p_stale).isEqualNoCase("true")});
      }
      catch (const ParseException& e)
      {
         StackLog(LogLevel::Warning, "digest: unreadable challenge skipped: " << e.getMessage());
      }
   }
}

// The nonce the request carried for that realm under that header, if any.
std::optional<Data> sentNonce(const SipMessage& request, Headers::Type header, const Data& realm)
{
   const auto find = [&](const auto& tag) -> std::optional<Data> {
      if (!request.exists(tag)) return std::nullopt;
      const Auths& sent = request.header(tag);
      for (auto it = sent.begin(); it != sent.end(); ++it)
      {
         try
         {
            if (it->exists(p_realm) && it->param(p_realm) == realm)
            {
               // Empty rather than nullopt: the caller must still learn that credentials for this
               // realm were sent.
               return it->exists(p_nonce) ? it->param(p_nonce) : Data::Empty;
            }
         }
         catch (const ParseException&)
         {
         }
      }
      return std::nullopt;
   };
   return header == Headers::Authorization ? find(h_Authorizations) : find(h_ProxyAuthorizations);
}

// Call-ID and From tag stay the same when a request is retried with a new CSeq and branch, so the
// retry finds the same state.
DialogSetId setIdOf(const SipMessage& request)
{
   const NameAddr& from = request.header(h_From);
   return DialogSetId(request.header(h_CallId).value(), from.exists(p_tag) ? from.param(p_tag) : Data::Empty);
}

} // namespace

// True when `request` has become the retry to send; on false it is unchanged.
bool ClientAuthManager::handle(SipMessage& request, const SipMessage& response, const CredentialLookup& lookup)
{
   const int code = response.isResponse() ? response.header(h_StatusLine).statusCode() : 0;
   // Other responses leave before any state is touched, so kept answers go on serving the set.
   if (code != 401 && code != 407) return false;
   const DialogSetId id = setIdOf(request);
   // Drops the kept answers of every realm of the set. It also erases the entry that `state` below
   // refers to, so a caller must return at once.
   const auto giveUp = [&](const Data& why) {
      StackLog(LogLevel::Warning, "digest: giving up on " << request.methodStr() << " " << id << ": " << why);
      clearAuthenticationState(id);
      return false;
   };

   std::vector<Candidate> candidates;
   collect(response, h_WWWAuthenticates, Headers::Authorization, candidates);
   collect(response, h_ProxyAuthenticates, Headers::ProxyAuthorization, candidates);
   if (candidates.empty()) return giveUp("no digest challenge we can answer");

   State& state = mStates[id];
   // Tells a challenge to our own retry from one to a new request. INVITE 1 is challenged and
   // retried as 2: a 401 to 2 is round two, while a later request with CSeq 3 starts at round one.
   const bool continuation = state.rounds > 0 && request.header(h_CSeq).sequence() == state.retryCSeq &&
                             request.methodStr() == state.retryMethod;
   const int rounds = continuation ? state.rounds + 1 : 1;
   if (rounds > MaxRounds) return giveUp("too many challenges in a row");

   // One answer per realm and header kind, in the order the challenges came.
   std::vector<Answer> fresh;
   std::set<std::pair<int, Data>> done;
   for (const Candidate& first : candidates)
   {
      if (!done.insert({first.answerHeader, first.realm}).second) continue;
      // The realm is the server's text; with its line breaks escaped it cannot split a log entry.
      const Data realmText = Log::escapeCrLf(first.realm);

      const Credential credential = lookup(first.realm);
      // One realm without a credential fails the whole response, even when others could be
      // answered.
      if (credential.user.empty()) return giveUp("no credential for realm \"" + realmText + "\"");

      // Strongest algorithm the credential can serve (a stored HA1 serves
      // only the algorithm it was made with).
      const Candidate* best = nullptr;
      for (const Candidate& c : candidates)
      {
         if (c.answerHeader != first.answerHeader || c.realm != first.realm) continue;
         // The length tells which algorithm a stored HA1 belongs to: an MD5 one has 32 hex digits,
         // a SHA-256 one 64.
         if (credential.isA1 && credential.password.size() != Digest::hexLength(c.algorithm)) continue;
         if (!best || (c.algorithm == Digest::Algorithm::SHA256 && best->algorithm != Digest::Algorithm::SHA256))
         {
            best = &c;
         }
      }
      if (!best) return giveUp("stored HA1 fits no offered algorithm for realm \"" + realmText + "\"");

      if (const auto sent = sentNonce(request, best->answerHeader, best->realm); sent && !best->stale)
      {
         // RFC 2617 3.2.1: without stale=true the credentials were refused.
         if (continuation) return giveUp("credentials refused for realm \"" + realmText + "\"");
         // Here the request may be a later one carrying kept credentials. A new nonce then earns
         // one more try; the same nonce coming back does not.
         if (*sent == best->nonce) return giveUp("nonce refused again for realm \"" + realmText + "\"");
      }
      fresh.push_back(Answer{best->answerHeader, best->realm, best->nonce, best->opaque, best->algorithm, best->qop,
                             credential});
   }

   // Starts from the kept answers so that those for realms not challenged this time survive, such
   // as a proxy's when the registrar challenges next.
   State next = state;
   for (Answer& answer : fresh)
   {
      bool replaced = false;
      for (Answer& kept : next.answers)
      {
         if (kept.header == answer.header && kept.realm == answer.realm)
         {
            kept = answer;
            replaced = true;
         }
      }
      // Moving is fine here: only the size of `fresh` is read afterwards.
      if (!replaced) next.answers.push_back(std::move(answer));
   }

   SipMessage retry(request);
   try
   {
      // A reference into the retry's header, so the increment changes the message itself. The
      // retry is a new transaction and needs both a higher CSeq and a new branch.
      std::uint32_t& cseq = retry.header(h_CSeq).sequence();
      ++cseq;
      next.retryCSeq = cseq;
      next.retryMethod = retry.methodStr();
      next.rounds = rounds;
      if (retry.exists(h_Vias) && !retry.header(h_Vias).empty())
      {
         retry.header(h_Vias).front().param(p_branch) = MessageFactory::computeBranch();
      }
      decorate(retry, next);
   }
   catch (const ParseException& e)
   {
      return giveUp("cannot build credentials: " + e.getMessage());
   }

   // Has to come before the pruning: decorate has just counted the new nonces, and with the old
   // state still in place their counts would be erased and nc would restart at 1.
   state = std::move(next);
   forgetUnusedNonces();
   request = std::move(retry);
   StackLog(LogLevel::Info, "digest: answering " << fresh.size() << " challenge(s) for " << request.methodStr() << " " << id);
   return true;
}

void ClientAuthManager::addAuthentication(SipMessage& request)
{
   const MethodTypes method = request.method();
   // An ACK gets no response and a CANCEL cannot be sent again with credentials, so neither uses
   // up a nonce count. Credentials already on them stay.
   if (method == ACK || method == CANCEL) return;
   const auto it = mStates.find(setIdOf(request));
   if (it == mStates.end()) return;
   decorate(request, it->second);
}

void ClientAuthManager::clearAuthenticationState(const DialogSetId& id)
{
   if (mStates.erase(id)) forgetUnusedNonces();
}

void ClientAuthManager::decorate(SipMessage& request, const State& state)
{
   // A retry is copied from the refused request and still carries its old credentials, which would
   // otherwise go out beside the new ones.
   request.remove(h_Authorizations);
   request.remove(h_ProxyAuthorizations);
   for (const Answer& answer : state.answers)
   {
      Auth credentials = makeCredentials(request, answer);
      if (answer.header == Headers::Authorization)
      {
         request.header(h_Authorizations).push_back(credentials);
      }
      else
      {
         request.header(h_ProxyAuthorizations).push_back(credentials);
      }
   }
}

Auth ClientAuthManager::makeCredentials(const SipMessage& request, const Answer& answer)
{
   const Credential& cred = answer.credential;
   // The digest covers Request-URI, method and body, so these must be final before credentials are
   // made.
   const Data uri = request.header(h_RequestLine).uri().toString();
   const Data& method = request.header(h_RequestLine).methodName();
   Data cnonce;
   Data nc;
   if (!answer.qop.empty())
   {
      cnonce = Random::getRandomHex(8);
      char text[9];
      // Counts in hexadecimal per nonce, across dialog sets: the first use gives 00000001, the
      // tenth 0000000a. Eight digits and the terminator fill the buffer.
      std::snprintf(text, sizeof(text), "%08x", ++mNonceCounts[answer.nonce]);
      nc = text;
   }
   // The HA1 always uses the challenge's realm: a credential found through
   // the fallback is stored under another name.
   const Data ha1 = cred.isA1 ? cred.password.lowercased()
                              : Digest::ha1(answer.algorithm, cred.user, answer.realm, cred.password);
   // The body matters only under auth-int.
   const Data response = Digest::responseFromHA1(answer.algorithm, ha1, method, uri, answer.nonce, answer.qop,
                                                 cnonce, nc, request.getRawBody());

   Auth auth;
   auth.setScheme("Digest");
   ParameterList& p = auth.params();
   p.setQuoted("username", cred.user);
   p.setQuoted("realm", answer.realm);
   p.setQuoted("nonce", answer.nonce);
   p.setQuoted("uri", uri);
   p.setQuoted("response", response);
   // Digest syntax wants algorithm, qop and nc unquoted, unlike the other parameters.
   p.set("algorithm", Digest::algorithmName(answer.algorithm));
   if (!answer.opaque.empty()) p.setQuoted("opaque", answer.opaque);
   if (!answer.qop.empty())
   {
      p.setQuoted("cnonce", cnonce);
      p.set("qop", answer.qop);
      p.set("nc", nc);
   }
   return auth;
}

void ClientAuthManager::forgetUnusedNonces()
{
   // Two sets may hold the same nonce, so one is forgotten only when no remaining state uses it.
   std::set<Data> used;
   for (const auto& [id, state] : mStates)
   {
      for (const Answer& a : state.answers) used.insert(a.nonce);
   }
   for (auto it = mNonceCounts.begin(); it != mNonceCounts.end();)
   {
      // erase returns the next entry, which keeps the iterator valid.
      it = used.count(it->first) ? std::next(it) : mNonceCounts.erase(it);
   }
}

} // namespace resip
