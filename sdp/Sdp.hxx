/*
 * Holds a session description as plain values: small structs for the repeated parts, strings and
 * numbers for the single ones, and owned pointers for the media lines. Whoever fills it calls the
 * set methods, which replace a value, and the add methods, which append in call order; readers
 * then use the const accessors. Nothing is validated or cross-checked on the way in, and unset
 * fields keep the defaults given at the members.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sdpcontainer
{

// A forward declaration is enough for the pointers held here; code that looks inside a media line
// must include its own header.
class SdpMediaLine;

// Read-only model of one session description, filled from the stack's SDP
// body (SdpConverter). Owns its media lines.
class Sdp
{
   public:
      // In these five enumerations None is 0 and doubles as "not set" and "not recognised". The
      // numbers index the text arrays in the source file, so the order matters.
      enum class NetType { None, In };
      enum class AddressType { None, Ip4, Ip6 };
      enum class BandwidthType { None, Ct, As, Tias, Rs, Rr };
      enum class ConferenceType { None, Broadcast, Moderated, Test, H332 };
      enum class GroupSemantics { None, Ls, Fid, Srf, Anat };

      // A default-made entry reads as type None with value 0, not as garbage.
      struct Bandwidth
      {
         BandwidthType type = BandwidthType::None;
         std::uint32_t kbs = 0;
      };
      // Offsets are kept in the order given; an empty list is possible and is not rejected.
      struct Repeat
      {
         std::uint32_t interval = 0;
         std::uint32_t duration = 0;
         std::vector<std::uint32_t> offsets;
      };
      // Repeats are held by value inside their time entry, so copying a Time copies all its
      // repeats and their offsets.
      struct Time
      {
         std::uint64_t start = 0;
         std::uint64_t stop = 0;
         std::vector<Repeat> repeats;
      };
      struct TimeZone
      {
         std::uint64_t adjustmentTime = 0;
         // Signed, unlike the other numbers in these structs, so an adjustment backwards such as
         // -3600 can be held.
         std::int32_t offset = 0;
      };
      struct Group
      {
         GroupSemantics semantics = GroupSemantics::None;
         // Tags are plain strings; nothing here ties them to an existing media line.
         std::vector<std::string> identificationTags;
      };

      // These parsers cannot report an error: unknown or empty text gives None, so a caller that
      // must tell "absent" from "unknown" has to keep the original text.
      static AddressType addressTypeFromString(std::string_view text);
      static BandwidthType bandwidthTypeFromString(std::string_view text);
      static ConferenceType conferenceTypeFromString(std::string_view text);
      static GroupSemantics groupSemanticsFromString(std::string_view text);

      // For None these return the word "NONE", not an empty string, so test the value before
      // putting the text into a description.
      static std::string_view text(NetType v);
      static std::string_view text(AddressType v);
      static std::string_view text(BandwidthType v);
      static std::string_view text(ConferenceType v);
      static std::string_view text(GroupSemantics v);

      Sdp();
      // Virtual, so a derived object may be deleted through an Sdp pointer.
      virtual ~Sdp();
      // The media lines have a single owner, so a copy could not share them. Declaring these also
      // leaves the class without a move, so pass it by reference or pointer.
      Sdp(const Sdp&) = delete;
      Sdp& operator=(const Sdp&) = delete;

      std::int32_t sdpVersion() const { return mSdpVersion; }
      void setSdpVersion(std::int32_t v) { mSdpVersion = v; }

      // The string and list accessors return references into this object. They end with it, and an
      // add call may invalidate iterators and element references into that list.
      const std::string& originatorUserName() const { return mOriginatorUserName; }
      std::uint64_t originatorSessionId() const { return mOriginatorSessionId; }
      std::uint64_t originatorSessionVersion() const { return mOriginatorSessionVersion; }
      NetType originatorNetType() const { return mOriginatorNetType; }
      AddressType originatorAddressType() const { return mOriginatorAddressType; }
      const std::string& originatorUnicastAddress() const { return mOriginatorUnicastAddress; }
      // The six originator values are replaced together; there is no way to change just one of
      // them.
      void setOriginatorInfo(std::string userName, std::uint64_t sessionId, std::uint64_t sessionVersion,
                             NetType netType, AddressType addressType, std::string unicastAddress);

      const std::string& sessionName() const { return mSessionName; }
      void setSessionName(std::string v) { mSessionName = std::move(v); }
      const std::string& sessionInformation() const { return mSessionInformation; }
      void setSessionInformation(std::string v) { mSessionInformation = std::move(v); }
      const std::string& sessionUri() const { return mSessionUri; }
      void setSessionUri(std::string v) { mSessionUri = std::move(v); }

      const std::vector<std::string>& emailAddresses() const { return mEmailAddresses; }
      // Entries can be added but not removed or replaced, and duplicates are kept.
      void addEmailAddress(std::string v) { mEmailAddresses.push_back(std::move(v)); }
      const std::vector<std::string>& phoneNumbers() const { return mPhoneNumbers; }
      void addPhoneNumber(std::string v) { mPhoneNumbers.push_back(std::move(v)); }

      const std::vector<Bandwidth>& bandwidths() const { return mBandwidths; }
      // Taken by reference because the struct holds two plain numbers; types with vectors inside,
      // such as Time and Group, come by value and are moved.
      void addBandwidth(const Bandwidth& v) { mBandwidths.push_back(v); }
      const std::vector<Time>& times() const { return mTimes; }
      void addTime(Time v) { mTimes.push_back(std::move(v)); }
      const std::vector<TimeZone>& timeZones() const { return mTimeZones; }
      void addTimeZone(const TimeZone& v) { mTimeZones.push_back(v); }

      const std::string& category() const { return mCategory; }
      void setCategory(std::string v) { mCategory = std::move(v); }
      const std::string& keywords() const { return mKeywords; }
      void setKeywords(std::string v) { mKeywords = std::move(v); }
      const std::string& toolNameAndVersion() const { return mTool; }
      void setToolNameAndVersion(std::string v) { mTool = std::move(v); }
      ConferenceType conferenceType() const { return mConferenceType; }
      void setConferenceType(ConferenceType v) { mConferenceType = v; }
      const std::string& charSet() const { return mCharSet; }
      void setCharSet(std::string v) { mCharSet = std::move(v); }
      bool icePassiveOnlyMode() const { return mIcePassive; }
      void setIcePassiveOnlyMode(bool v) { mIcePassive = v; }
      const std::vector<Group>& groups() const { return mGroups; }
      void addGroup(Group v) { mGroups.push_back(std::move(v)); }
      const std::string& sessionLanguage() const { return mLanguage; }
      void setSessionLanguage(std::string v) { mLanguage = std::move(v); }
      const std::string& descriptionLanguage() const { return mDescriptionLanguage; }
      void setDescriptionLanguage(std::string v) { mDescriptionLanguage = std::move(v); }
      double maximumPacketRate() const { return mMaximumPacketRate; }
      void setMaximumPacketRate(double v) { mMaximumPacketRate = v; }

      // The list cannot be changed through this reference, but the const does not reach through
      // the pointers: the media lines themselves stay modifiable.
      const std::vector<std::unique_ptr<SdpMediaLine>>& mediaLines() const { return mMediaLines; }
      void addMediaLine(std::unique_ptr<SdpMediaLine> line);

   private:
      std::int32_t mSdpVersion = 1;
      std::string mOriginatorUserName;
      std::uint64_t mOriginatorSessionId = 0;
      std::uint64_t mOriginatorSessionVersion = 0;
      NetType mOriginatorNetType = NetType::None;
      AddressType mOriginatorAddressType = AddressType::None;
      std::string mOriginatorUnicastAddress;
      std::string mSessionName;
      std::string mSessionInformation;
      std::string mSessionUri;
      std::vector<std::string> mEmailAddresses;
      std::vector<std::string> mPhoneNumbers;
      std::vector<Bandwidth> mBandwidths;
      std::vector<Time> mTimes;
      std::vector<TimeZone> mTimeZones;
      std::string mCategory;
      std::string mKeywords;
      std::string mTool;
      ConferenceType mConferenceType = ConferenceType::None;
      std::string mCharSet;
      bool mIcePassive = false;
      std::vector<Group> mGroups;
      std::string mLanguage;
      std::string mDescriptionLanguage;
      double mMaximumPacketRate = 0;
      // Owns the lines; they are destroyed with this object, so a raw pointer taken from the list
      // must not outlive it.
      std::vector<std::unique_ptr<SdpMediaLine>> mMediaLines;
};

} // namespace sdpcontainer
