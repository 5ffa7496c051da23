/*
 * Holds one media section as plain values: codecs, connections, security parameters, preconditions
 * and ICE data, with nested copies of itself for the alternative configurations. Code that builds
 * a section parses words with the static FromString methods, then stores the results through
 * setters, which replace a value, and add methods, which append. The fields are stored unchecked
 * and independently of each other. The exception is addCandidate, which reads the RTP and RTCP
 * connections, so those must be in place before it is called. Getters return references into the
 * object, which last no longer than the object itself.
 */
#pragma once

#include "sdp/Sdp.hxx"
#include "sdp/SdpCandidate.hxx"
#include "sdp/SdpCandidatePair.hxx"
#include "sdp/SdpCodec.hxx"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sdpcontainer
{

// One media section of a description, with its potential views from
// capability negotiation. Holds SDES keys and ICE passwords: never log it.
class SdpMediaLine
{
   public:
      // None means not set and Unknown means a word was given but not recognised;
      // TransportProtocol makes the same distinction. The order of enumerators here and in the
      // enums below is tied to the name tables in the source file, so extend both together.
      enum class MediaType { None, Unknown, Audio, Video, Text, Application, Message };
      enum class TransportProtocol
      {
         None,
         Unknown,
         Udp,
         RtpAvp,
         RtpSavp,
         RtpSavpf,
         Tcp,
         TcpRtpAvp,
         TcpTls,
         UdpTls,
         DccpTls,
         DccpTlsRtpSavp,
         UdpTlsRtpSavp,
         TcpTlsRtpSavp
      };
      enum class EncryptionMethod { None, Clear, Base64, Uri, Prompt };
      // No FromString method exists for this enum or for EncryptionMethod; the caller chooses the
      // enumerator itself.
      enum class Direction { None, SendRecv, SendOnly, RecvOnly, Inactive };
      enum class Orientation { None, Portrait, Landscape, Seascape };
      enum class TcpSetupAttribute { None, Active, Passive, ActPass, HoldConn };
      enum class TcpConnectionAttribute { None, New, Existing };
      enum class CryptoSuite { None, AesCm128HmacSha1_80, AesCm128HmacSha1_32, F8_128HmacSha1_80 };
      enum class CryptoKeyMethod { None, Inline };
      enum class FecOrder { None, FecSrtp, SrtpFec };
      enum class FingerprintHash { None, Sha1, Sha224, Sha256, Sha384, Sha512, Md5, Md2 };
      enum class KeyManagementProtocol { None, Mikey };
      enum class PreconditionType { None, Qos };
      // Value 0 is Mandatory, not None. A field of this type therefore needs an explicit
      // initialiser, since zero-initialising it would silently demand the precondition.
      enum class PreconditionStrength { Mandatory, Optional, None, Failure, Unknown };
      enum class PreconditionStatusType { None, E2e, Local, Remote };
      enum class PreconditionDirection { None, Send, Recv, SendRecv };

      // Address and port are what addCandidate compares with a candidate. The address is compared
      // as text, so it has to be stored in the same spelling as the candidates use.
      struct Connection
      {
         Sdp::NetType netType = Sdp::NetType::None;
         Sdp::AddressType addressType = Sdp::AddressType::None;
         std::string address;
         std::uint32_t port = 0;
         std::uint32_t multicastTtl = 0;
      };
      // One key of a crypto entry, also used for the separate FEC key. keyValue is secret.
      struct CryptoKeyParam
      {
         CryptoKeyMethod method = CryptoKeyMethod::None;
         std::string keyValue;
         std::uint32_t srtpLifetime = 0;
         // A value of 0 does not show whether an MKI was given. SDES lengths start at 1, so a
         // length of 0 is what tells that there is none.
         std::uint32_t mkiValue = 0;
         std::uint32_t mkiLength = 0;
      };
      // One SDES offer or answer entry. The initial values describe an entry without session
      // parameters: encryption and authentication are on, and a parser has to switch them off
      // explicitly.
      struct Crypto
      {
         // The tag ties an answer to the offered entry it accepts, so it has to be kept as
         // received and not renumbered by position.
         std::uint32_t tag = 0;
         CryptoSuite suite = CryptoSuite::None;
         // A list, because one crypto entry can carry several keys; the MKI then tells which of
         // them protects a packet.
         std::vector<CryptoKeyParam> keyParams;
         std::uint32_t keyDerivationRate = 0;
         bool encryptedSrtp = true;
         bool encryptedSrtcp = true;
         bool authenticatedSrtp = true;
         // FecSrtp applies unless it is replaced, so None does not occur by default here, unlike
         // in the other enum fields.
         FecOrder fecOrder = FecOrder::FecSrtp;
         // Its method stays None until a FEC key is filled in, which distinguishes a missing key
         // from a present one.
         CryptoKeyParam fecKey;
         std::uint32_t windowSizeHint = 0;
         std::vector<std::string> genericSessionParams;
      };
      // Used for both the current and the confirm status, since neither carries a strength.
      struct PreconditionStatus
      {
         PreconditionType type = PreconditionType::None;
         PreconditionStatusType statusType = PreconditionStatusType::None;
         PreconditionDirection direction = PreconditionDirection::None;
      };
      struct PreconditionDesiredStatus
      {
         PreconditionType type = PreconditionType::None;
         // The initialiser is needed: without it, value-initialising the struct would give
         // Mandatory, the enumerator with value 0.
         PreconditionStrength strength = PreconditionStrength::None;
         PreconditionStatusType statusType = PreconditionStatusType::None;
         PreconditionDirection direction = PreconditionDirection::None;
      };
      // A candidate of the peer as named by component, address and port. It is kept apart from the
      // candidates of the section and takes no part in the matching done by addCandidate.
      struct RemoteCandidate
      {
         std::uint32_t componentId = 0;
         std::string connectionAddress;
         std::uint32_t port = 0;
      };

      // These methods touch no object state, so a word can be parsed before a media line exists.
      // They do not throw on an unrecognised word by contract of their fallback: the result is
      // Unknown for media type and transport, and None for the others.
      static MediaType mediaTypeFromString(std::string_view text);
      static TransportProtocol transportProtocolFromString(std::string_view text);
      static Orientation orientationFromString(std::string_view text);
      static TcpSetupAttribute tcpSetupFromString(std::string_view text);
      static TcpConnectionAttribute tcpConnectionAttributeFromString(std::string_view text);
      static CryptoSuite cryptoSuiteFromString(std::string_view text);
      static CryptoKeyMethod cryptoKeyMethodFromString(std::string_view text);
      static FecOrder fecOrderFromString(std::string_view text);
      static FingerprintHash fingerprintHashFromString(std::string_view text);
      static KeyManagementProtocol keyManagementProtocolFromString(std::string_view text);
      static PreconditionType preconditionTypeFromString(std::string_view text);
      static PreconditionStrength preconditionStrengthFromString(std::string_view text);
      static PreconditionStatusType preconditionStatusTypeFromString(std::string_view text);
      static PreconditionDirection preconditionDirectionFromString(std::string_view text);

      // Gives a label for display. For a media type or transport that was not recognised it names
      // the enumerator, while the String getters below return the text that was stored.
      static std::string_view text(MediaType v);
      static std::string_view text(TransportProtocol v);
      static std::string_view text(EncryptionMethod v);
      static std::string_view text(Direction v);
      static std::string_view text(Orientation v);
      static std::string_view text(TcpSetupAttribute v);
      static std::string_view text(TcpConnectionAttribute v);
      static std::string_view text(CryptoSuite v);
      static std::string_view text(CryptoKeyMethod v);
      static std::string_view text(FecOrder v);
      static std::string_view text(FingerprintHash v);
      static std::string_view text(KeyManagementProtocol v);
      static std::string_view text(PreconditionType v);
      static std::string_view text(PreconditionStrength v);
      static std::string_view text(PreconditionStatusType v);
      static std::string_view text(PreconditionDirection v);

      SdpMediaLine();
      SdpMediaLine(const SdpMediaLine&);
      // Being noexcept matters for the vector of potential views: when it grows, std::vector moves
      // such elements, but would copy them, keys and nested views included, if the move could
      // throw.
      SdpMediaLine(SdpMediaLine&&) noexcept;
      SdpMediaLine& operator=(const SdpMediaLine&);
      SdpMediaLine& operator=(SdpMediaLine&&) noexcept;
      // Virtual, so an object of a derived class can be deleted through an SdpMediaLine pointer.
      // Declaring it also suppresses the implicit moves, hence their explicit declarations above.
      virtual ~SdpMediaLine();

      MediaType mediaType() const { return mMediaType; }
      const std::string& mediaTypeString() const { return mMediaTypeString; }
      // Value and text are set together so that an unrecognised type keeps its wording: Unknown
      // can go with the text "image". Nothing checks that the two agree.
      void setMediaType(MediaType v, std::string text)
      {
         mMediaType = v;
         mMediaTypeString = std::move(text);
      }
      TransportProtocol transportProtocolType() const { return mTransportProtocolType; }
      const std::string& transportProtocolTypeString() const { return mTransportProtocolTypeString; }
      void setTransportProtocolType(TransportProtocol v, std::string text)
      {
         mTransportProtocolType = v;
         mTransportProtocolTypeString = std::move(text);
      }

      // Kept in the order of the addCodec calls. In SDP the order of formats expresses preference,
      // so add them in the order of the m= line.
      const std::vector<SdpCodec>& codecs() const { return mCodecs; }
      void addCodec(SdpCodec v) { mCodecs.push_back(std::move(v)); }
      const std::string& title() const { return mTitle; }
      void setTitle(std::string v) { mTitle = std::move(v); }
      const std::vector<Connection>& connections() const { return mConnections; }
      // Call this before addCandidate. A connection added later does not mark candidates that are
      // already stored.
      void addConnection(Connection v) { mConnections.push_back(std::move(v)); }
      const std::vector<Connection>& rtcpConnections() const { return mRtcpConnections; }
      // The same order applies here. As long as this list is empty, no candidate can set the RTCP
      // flag.
      void addRtcpConnection(Connection v) { mRtcpConnections.push_back(std::move(v)); }
      const std::vector<Sdp::Bandwidth>& bandwidths() const { return mBandwidths; }
      void addBandwidth(const Sdp::Bandwidth& v) { mBandwidths.push_back(v); }

      EncryptionMethod encryptionMethod() const { return mEncryptionMethod; }
      // The k= key; a secret like the SDES keys.
      const std::string& encryptionKey() const { return mEncryptionKey; }
      // A section has one such key, so a second call replaces both the method and the key.
      void setEncryptionKey(EncryptionMethod method, std::string key)
      {
         mEncryptionMethod = method;
         mEncryptionKey = std::move(key);
      }
      // Stays None until set. SDP treats a missing direction as sendrecv, but that default is not
      // applied here, so a reader of this value has to handle None.
      Direction direction() const { return mDirection; }
      void setDirection(Direction v) { mDirection = v; }
      // 0 is the initial value, so it cannot be told apart from a stored 0. The same holds for the
      // maximum packet time, frame rate, quality and packet rate.
      std::int32_t packetTime() const { return mPacketTime; }
      void setPacketTime(std::int32_t v) { mPacketTime = v; }
      std::int32_t maxPacketTime() const { return mMaxPacketTime; }
      void setMaxPacketTime(std::int32_t v) { mMaxPacketTime = v; }
      Orientation orientation() const { return mOrientation; }
      void setOrientation(Orientation v) { mOrientation = v; }
      const std::string& descriptionLanguage() const { return mDescriptionLanguage; }
      void setDescriptionLanguage(std::string v) { mDescriptionLanguage = std::move(v); }
      const std::string& language() const { return mLanguage; }
      void setLanguage(std::string v) { mLanguage = std::move(v); }
      std::uint32_t frameRate() const { return mFrameRate; }
      void setFrameRate(std::uint32_t v) { mFrameRate = v; }
      std::uint32_t quality() const { return mQuality; }
      void setQuality(std::uint32_t v) { mQuality = v; }
      TcpSetupAttribute tcpSetupAttribute() const { return mTcpSetup; }
      void setTcpSetupAttribute(TcpSetupAttribute v) { mTcpSetup = v; }
      TcpConnectionAttribute tcpConnectionAttribute() const { return mTcpConnection; }
      void setTcpConnectionAttribute(TcpConnectionAttribute v) { mTcpConnection = v; }

      const std::vector<Crypto>& cryptos() const { return mCryptos; }
      // Appends without comparing tags, so two entries with the same tag are both kept.
      void addCrypto(Crypto v) { mCryptos.push_back(std::move(v)); }
      FingerprintHash fingerPrintHashFunction() const { return mFingerprintHash; }
      const std::string& fingerPrint() const { return mFingerprint; }
      // Holds one fingerprint: a further call replaces hash and text together, so the hash cannot
      // end up describing an older fingerprint.
      void setFingerPrint(FingerprintHash hash, std::string fingerprint)
      {
         mFingerprintHash = hash;
         mFingerprint = std::move(fingerprint);
      }
      KeyManagementProtocol keyManagementProtocol() const { return mKeyManagementProtocol; }
      const std::string& keyManagementData() const { return mKeyManagementData; }
      void setKeyManagementProtocol(KeyManagementProtocol protocol, std::string data)
      {
         mKeyManagementProtocol = protocol;
         mKeyManagementData = std::move(data);
      }

      const std::vector<PreconditionStatus>& preconditionCurrentStatus() const { return mCurrentStatus; }
      void addPreconditionCurrentStatus(const PreconditionStatus& v) { mCurrentStatus.push_back(v); }
      const std::vector<PreconditionStatus>& preconditionConfirmStatus() const { return mConfirmStatus; }
      void addPreconditionConfirmStatus(const PreconditionStatus& v) { mConfirmStatus.push_back(v); }
      // The desired entries carry a strength besides the direction. To see whether a precondition
      // is met, compare them with the current entries of the same type and status type.
      const std::vector<PreconditionDesiredStatus>& preconditionDesiredStatus() const { return mDesiredStatus; }
      void addPreconditionDesiredStatus(const PreconditionDesiredStatus& v) { mDesiredStatus.push_back(v); }

      double maximumPacketRate() const { return mMaximumPacketRate; }
      void setMaximumPacketRate(double v) { mMaximumPacketRate = v; }
      const std::string& label() const { return mLabel; }
      void setLabel(std::string v) { mLabel = std::move(v); }
      const std::string& identificationTag() const { return mIdentificationTag; }
      void setIdentificationTag(std::string v) { mIdentificationTag = std::move(v); }
      const std::string& iceUserFrag() const { return mIceUserFrag; }
      void setIceUserFrag(std::string v) { mIceUserFrag = std::move(v); }
      const std::string& icePassword() const { return mIcePassword; }
      void setIcePassword(std::string v) { mIcePassword = std::move(v); }
      const std::vector<RemoteCandidate>& remoteCandidates() const { return mRemoteCandidates; }
      void addRemoteCandidate(RemoteCandidate v) { mRemoteCandidates.push_back(std::move(v)); }

      // Sorted by the ordering of SdpCandidate, so iteration does not follow the order in which
      // candidates were added.
      const std::set<SdpCandidate>& candidates() const { return mCandidates; }
      // Marks the candidate in use when it names one of the line's RTP or
      // RTCP connections; an equal candidate already there is kept.
      void addCandidate(SdpCandidate candidate);
      // Becomes true once a candidate matching an RTP connection has been passed to addCandidate,
      // and is not reset afterwards. False may also mean that the connections were added too late.
      bool isRtpCandidatePresent() const { return mRtpCandidatePresent; }
      bool isRtcpCandidatePresent() const { return mRtcpCandidatePresent; }

      const std::vector<SdpCandidatePair>& candidatePairs() const { return mCandidatePairs; }
      // Stores the pair as given; it is not checked against candidates(), and neither of its
      // candidates is added there.
      void addCandidatePair(SdpCandidatePair v) { mCandidatePairs.push_back(std::move(v)); }

      // The views are independent values: a later change to this line does not reach them.
      const std::vector<SdpMediaLine>& potentialMediaViews() const { return mPotentialMediaViews; }
      // Copy the line before its first view is added and build the views from that copy. Copies of
      // the line itself would bring along the views it already has: three in a row would hold 0, 1
      // and 2 direct views, seven nested lines in total.
      void addPotentialMediaView(SdpMediaLine v) { mPotentialMediaViews.push_back(std::move(v)); }
      const std::string& potentialMediaViewString() const { return mPotentialMediaViewString; }
      // Independent of the views above: setting the text builds no view, and adding a view leaves
      // the text unchanged.
      void setPotentialMediaViewString(std::string v) { mPotentialMediaViewString = std::move(v); }

   private:
      MediaType mMediaType = MediaType::None;
      std::string mMediaTypeString;
      TransportProtocol mTransportProtocolType = TransportProtocol::None;
      std::string mTransportProtocolTypeString;
      std::vector<SdpCodec> mCodecs;
      std::string mTitle;
      std::vector<Connection> mConnections;
      std::vector<Connection> mRtcpConnections;
      std::vector<Sdp::Bandwidth> mBandwidths;
      EncryptionMethod mEncryptionMethod = EncryptionMethod::None;
      std::string mEncryptionKey;
      Direction mDirection = Direction::None;
      std::int32_t mPacketTime = 0;
      std::int32_t mMaxPacketTime = 0;
      Orientation mOrientation = Orientation::None;
      std::string mDescriptionLanguage;
      std::string mLanguage;
      std::uint32_t mFrameRate = 0;
      std::uint32_t mQuality = 0;
      TcpSetupAttribute mTcpSetup = TcpSetupAttribute::None;
      TcpConnectionAttribute mTcpConnection = TcpConnectionAttribute::None;
      std::vector<Crypto> mCryptos;
      FingerprintHash mFingerprintHash = FingerprintHash::None;
      std::string mFingerprint;
      KeyManagementProtocol mKeyManagementProtocol = KeyManagementProtocol::None;
      std::string mKeyManagementData;
      std::vector<PreconditionStatus> mCurrentStatus;
      std::vector<PreconditionStatus> mConfirmStatus;
      std::vector<PreconditionDesiredStatus> mDesiredStatus;
      double mMaximumPacketRate = 0;
      std::string mLabel;
      std::string mIdentificationTag;
      std::string mIceUserFrag;
      std::string mIcePassword;
      std::vector<RemoteCandidate> mRemoteCandidates;
      // A set, so equal candidates collapse into one and the first one stays.
      std::set<SdpCandidate> mCandidates;
      // Stored rather than computed from mCandidates; addCandidate is the one method that sets
      // this flag and the next.
      bool mRtpCandidatePresent = false;
      bool mRtcpCandidatePresent = false;
      std::vector<SdpCandidatePair> mCandidatePairs;
      // A vector may name the class that is still being defined here, which a direct member of
      // type SdpMediaLine could not.
      std::vector<SdpMediaLine> mPotentialMediaViews;
      std::string mPotentialMediaViewString;
};

} // namespace sdpcontainer
