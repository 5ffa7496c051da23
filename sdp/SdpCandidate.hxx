/*
 * Holds the fields of one ICE candidate as plain values, with conversions between words and the
 * transport and type enums. A default-built candidate is empty: its numbers are zero and both
 * enums are None. The converter fills it through the setters while it reads candidate text, and
 * SdpCandidatePair stores two of them by value. The setters keep what they are given without
 * checking it, so limits such as the highest port have to be enforced before the call.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdpcontainer
{

// One ICE candidate. Sets order candidates by descending priority, then by
// their identifying fields; the extension attributes, in-use flag,
// generation, user fragment and network id take no part.
class SdpCandidate
{
   public:
      enum class TransportType { None, Udp, TcpSo, TcpAct, TcpPass, TlsSo, TlsAct, TlsPass };
      enum class CandidateType { None, Host, Srflx, Prflx, Relay };

      using ExtensionAttribute = std::pair<std::string, std::string>;

      // The converter takes a None result as an unknown transport and drops the candidate.
      static TransportType transportTypeFromString(std::string_view text);
      static CandidateType candidateTypeFromString(std::string_view text);
      static std::string_view text(TransportType v);
      static std::string_view text(CandidateType v);

      SdpCandidate() = default;
      SdpCandidate(const SdpCandidate&) = default;
      SdpCandidate(SdpCandidate&&) = default;
      SdpCandidate& operator=(const SdpCandidate&) = default;
      SdpCandidate& operator=(SdpCandidate&&) = default;
      virtual ~SdpCandidate() = default;

      // Higher priority sorts first, so in a set begin() is the preferred candidate. Two
      // candidates that differ just in the fields left out count as equivalent, and a set keeps
      // the one inserted first.
      bool operator<(const SdpCandidate& other) const;

      const std::string& foundation() const { return mFoundation; }
      void setFoundation(std::string v) { mFoundation = std::move(v); }
      std::uint32_t id() const { return mId; }
      void setId(std::uint32_t v) { mId = v; }
      TransportType transport() const { return mTransport; }
      void setTransport(TransportType v) { mTransport = v; }
      std::uint64_t priority() const { return mPriority; }
      void setPriority(std::uint64_t v) { mPriority = v; }
      const std::string& connectionAddress() const { return mConnectionAddress; }
      void setConnectionAddress(std::string v) { mConnectionAddress = std::move(v); }
      std::uint32_t port() const { return mPort; }
      void setPort(std::uint32_t v) { mPort = v; }
      CandidateType candidateType() const { return mCandidateType; }
      void setCandidateType(CandidateType v) { mCandidateType = v; }
      const std::string& relatedAddress() const { return mRelatedAddress; }
      void setRelatedAddress(std::string v) { mRelatedAddress = std::move(v); }
      std::uint32_t relatedPort() const { return mRelatedPort; }
      void setRelatedPort(std::uint32_t v) { mRelatedPort = v; }
      const std::vector<ExtensionAttribute>& extensionAttributes() const { return mExtensionAttributes; }
      // Appends in call order and keeps repeated names, so the list follows the order of the
      // parsed text.
      void addExtensionAttribute(std::string name, std::string value)
      {
         mExtensionAttributes.emplace_back(std::move(name), std::move(value));
      }
      bool isInUse() const { return mInUse; }
      void setInUse(bool v) { mInUse = v; }
      std::uint32_t generation() const { return mGeneration; }
      void setGeneration(std::uint32_t v) { mGeneration = v; }
      const std::string& userFragment() const { return mUserFragment; }
      void setUserFragment(std::string v) { mUserFragment = std::move(v); }
      const std::string& networkId() const { return mNetworkId; }
      void setNetworkId(std::string v) { mNetworkId = std::move(v); }

   private:
      std::string mFoundation;
      std::uint32_t mId = 0; // component
      TransportType mTransport = TransportType::None;
      // 64 bits wide, so a value above 4294967295 is kept as read and not cut down.
      std::uint64_t mPriority = 0;
      std::string mConnectionAddress;
      std::uint32_t mPort = 0;
      // Stays None when the text has no "typ" pair.
      CandidateType mCandidateType = CandidateType::None;
      std::string mRelatedAddress;
      // Stays 0 when the text has no "rport" pair, just as the related address stays empty without
      // "raddr".
      std::uint32_t mRelatedPort = 0;
      std::vector<ExtensionAttribute> mExtensionAttributes;
      bool mInUse = false;
      // Set by parseCandidateValue; parseCandidateAttribute keeps a "generation" pair among the
      // extension attributes instead.
      std::uint32_t mGeneration = 0;
      std::string mUserFragment;
      std::string mNetworkId;
};

} // namespace sdpcontainer
