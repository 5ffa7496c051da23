#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/Contents.hxx"
#include "resip/stack/Limits.hxx"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace resip
{

// An SDP body (RFC 4566) with the codec view of RFC 3264 offers and answers
// and per-codec RTCP feedback (RFC 4585 "a=rtcp-fb").
//
// Parsing: v= (first line), o= (required), c=, m= and t= must parse, else
// ParseException; a= lines are only split into name and value, so attribute
// values never fail here; CRLF or LF line ends, stray CR and NUL bytes are
// dropped; unknown lines, and session-only lines inside a media section, are
// ignored; malformed b=, r=, z=, k= lines are dropped. Sizes are bounded by
// Limits. The model's encoding is stable: parsing it gives it back.
//
// Text setters refuse CR, LF and NUL (and blanks in fields that are
// blank-separated on their line) with ParseException; the encoder drops
// CR, LF and NUL from every text it writes, which also covers the mutable
// codec members.
class SdpContents : public Contents
{
   public:
      enum AddrType
      {
         IP4 = 1,
         IP6
      };

      static const Mime& getStaticType();

      // The empty description: no media, fixed origin, so its encoding is
      // the same every time (callers compare offers by its digest).
      SdpContents();
      SdpContents(const Data& rawBody, const Mime& type);
      explicit SdpContents(const Data& text) : SdpContents(text, getStaticType()) {}

      std::unique_ptr<Contents> clone() const override { return std::make_unique<SdpContents>(*this); }

      class Session;

      // Attributes of a session or media section, in order. A name may
      // repeat; getValues gives its values in order. Names are compared
      // exactly. An empty value is written without ':'.
      class AttributeHelper
      {
         public:
            bool exists(const Data& key) const { return mValues.count(key) != 0; }
            // Empty list when absent.
            const std::list<Data>& getValues(const Data& key) const;
            // Name: printable without blanks or ':'; value: no CR, LF or NUL.
            void addAttribute(const Data& key, const Data& value = Data::Empty);
            void clearAttribute(const Data& key);
            std::size_t size() const { return mOrder.size(); }
            const std::vector<std::pair<Data, Data>>& all() const { return mOrder; }
            void encode(std::ostream& os) const;

            // Parser use: no validation.
            void add(const Data& key, const Data& value);

         private:
            std::vector<std::pair<Data, Data>> mOrder;
            std::map<Data, std::list<Data>> mValues;
      };

      class Session
      {
         public:
            class Medium;

            class Origin
            {
               public:
                  Origin();
                  Origin(const Data& user, std::uint64_t sessionId, std::uint64_t version, AddrType addrType,
                         const Data& address);

                  const Data& user() const { return mUser; }
                  void setUser(const Data& user);
                  std::uint64_t getSessionId() const { return mSessionId; }
                  void setSessionId(std::uint64_t id) { mSessionId = id; }
                  std::uint64_t getVersion() const { return mVersion; }
                  void setVersion(std::uint64_t version) { mVersion = version; }
                  AddrType getAddressType() const { return mAddrType; }
                  const Data& getAddress() const { return mAddress; }
                  void setAddress(const Data& address, AddrType addrType = IP4);

                  void parse(ParseBuffer& pb);
                  void encode(std::ostream& os) const;

               private:
                  Data mUser;
                  std::uint64_t mSessionId;
                  std::uint64_t mVersion;
                  AddrType mAddrType;
                  Data mAddress;
            };

            // "c=IN <IP4|IP6> <address>[/<ttl>[/<count>]]".
            class Connection
            {
               public:
                  Connection() = default;
                  Connection(AddrType addrType, const Data& address, unsigned long ttl = 0);

                  AddrType getAddressType() const { return mAddrType; }
                  const Data& getAddress() const { return mAddress; }
                  void setAddress(const Data& address, AddrType addrType = IP4);
                  unsigned long ttl() const { return mTtl; }
                  void setTtl(unsigned long ttl) { mTtl = ttl; }
                  // Number of multicast addresses; 0 when not given.
                  unsigned long numberOfAddresses() const { return mCount; }
                  void setNumberOfAddresses(unsigned long count) { mCount = count; }

                  void parse(ParseBuffer& pb);
                  void encode(std::ostream& os) const;

               private:
                  AddrType mAddrType = IP4;
                  Data mAddress;
                  unsigned long mTtl = 0;
                  unsigned long mCount = 0;
            };

            // "b=<modifier>:<value>", value in kbit/s (bit/s for TIAS).
            class Bandwidth
            {
               public:
                  Bandwidth(const Data& modifier, unsigned long kbs);

                  const Data& modifier() const { return mModifier; }
                  void setModifier(const Data& modifier);
                  unsigned long kbs() const { return mKbs; }
                  void setKbs(unsigned long kbs) { mKbs = kbs; }

                  static Bandwidth parse(ParseBuffer& pb);
                  void encode(std::ostream& os) const;

               private:
                  Data mModifier;
                  unsigned long mKbs;
            };

            // "t=<start> <stop>" with its "r=" lines; all values in seconds.
            class Time
            {
               public:
                  class Repeat
                  {
                     public:
                        Repeat(unsigned long interval, unsigned long duration, std::list<unsigned long> offsets);

                        unsigned long getInterval() const { return mInterval; }
                        unsigned long getDuration() const { return mDuration; }
                        const std::list<unsigned long>& getOffsets() const { return mOffsets; }

                        static Repeat parse(ParseBuffer& pb);
                        void encode(std::ostream& os) const;

                     private:
                        unsigned long mInterval;
                        unsigned long mDuration;
                        std::list<unsigned long> mOffsets;
                  };

                  Time(std::uint64_t start, std::uint64_t stop);

                  std::uint64_t getStart() const { return mStart; }
                  std::uint64_t getStop() const { return mStop; }
                  void addRepeat(const Repeat& repeat) { mRepeats.push_back(repeat); }
                  const std::list<Repeat>& getRepeats() const { return mRepeats; }

                  static Time parse(ParseBuffer& pb);
                  void encode(std::ostream& os) const;

               private:
                  std::uint64_t mStart;
                  std::uint64_t mStop;
                  std::list<Repeat> mRepeats;
            };

            // "z=<time> <offset> ..." (offsets may be negative).
            class Timezones
            {
               public:
                  class Adjustment
                  {
                     public:
                        Adjustment(std::uint64_t time, long offset) : time(time), offset(offset) {}
                        std::uint64_t time;
                        long offset;
                  };

                  void addAdjustment(const Adjustment& adjustment) { mAdjustments.push_back(adjustment); }
                  const std::list<Adjustment>& getAdjustments() const { return mAdjustments; }
                  void clear() { mAdjustments.clear(); }

                  void parse(ParseBuffer& pb);
                  void encode(std::ostream& os) const;

               private:
                  std::list<Adjustment> mAdjustments;
            };

            // "k=<method>[:<key>]".
            class Encryption
            {
               public:
                  enum KeyType
                  {
                     NoEncryption = 0,
                     Prompt,
                     Clear,
                     Base64,
                     UriKey
                  };

                  Encryption() = default;
                  Encryption(KeyType method, const Data& key);

                  KeyType getMethod() const { return mMethod; }
                  const Data& getKey() const { return mKey; }
                  void setMethod(KeyType method) { mMethod = method; }
                  void setKey(const Data& key);

                  // False (and unchanged) for an unknown method.
                  bool parse(ParseBuffer& pb);
                  void encode(std::ostream& os) const;

               private:
                  KeyType mMethod = NoEncryption;
                  Data mKey;
            };

            // "e=" and "p=": an address or number with an optional free
            // text, either "address (text)" or "text <address>".
            class Email
            {
               public:
                  Email(const Data& address, const Data& freeText = Data::Empty);
                  static Email parse(const Data& line);

                  const Data& getAddress() const { return mAddress; }
                  const Data& getFreeText() const { return mFreeText; }
                  void encode(std::ostream& os, char letter) const;

               private:
                  Email() = default;
                  Data mAddress;
                  Data mFreeText;
                  Data mText; // as received, written back unchanged
            };
            using Phone = Email;

            class Codec
            {
               public:
                  Codec() = default;
                  // The first form leaves the payload type unset (-1).
                  Codec(const Data& name, unsigned long rate, const Data& parameters = Data::Empty,
                        const Data& encodingParameters = Data::Empty);
                  Codec(const Data& name, int payloadType, unsigned long rate);

                  const Data& getName() const { return mName; }
                  unsigned long getRate() const { return mRate; }
                  int payloadType() const { return mPayloadType; }
                  void setPayloadType(int payloadType) { mPayloadType = payloadType; }
                  // Format parameters: the "a=fmtp" text after the payload type.
                  Data& parameters() { return mParameters; }
                  const Data& parameters() const { return mParameters; }
                  // After the rate in "a=rtpmap" (the channel count for audio).
                  Data& encodingParameters() { return mEncodingParameters; }
                  const Data& encodingParameters() const { return mEncodingParameters; }
                  // The text of each matching "a=rtcp-fb" value after its
                  // payload type, in order; edited in place by callers.
                  std::vector<Data>& feedbackValues() { return mFeedbackValues; }
                  const std::vector<Data>& feedbackValues() const { return mFeedbackValues; }

                  // Reads "<name>/<rate>[/<encoding parameters>]".
                  void parse(ParseBuffer& pb, int payloadType);
                  // First "fmtp" value for this payload type (section, else session).
                  void assignFormatParameters(const Medium& medium);
                  // Every "rtcp-fb" value for this payload type or "*", in
                  // order (section, else session); appends at most maxValues.
                  void assignFeedbackValues(const Medium& medium,
                                            std::size_t maxValues = Limits::MaxSdpFeedbackPerMedium);
                  // "a=rtpmap", "a=fmtp" and "a=rtcp-fb" lines.
                  void encode(std::ostream& os) const;

                  // The RTP/AVP static payload types (RFC 3551), by number.
                  static const std::map<int, Codec>& getStaticCodecs();

                  static const Codec ULaw_8000;
                  static const Codec GSM_8000;
                  static const Codec G723_8000;
                  static const Codec ALaw_8000;
                  static const Codec G722_8000;
                  static const Codec CN;
                  static const Codec G729_8000;
                  static const Codec TelephoneEvent;

                  // Same name (case ignored) and rate; nothing else counts, so
                  // a received "telephone-event/8000" with any fmtp equals
                  // TelephoneEvent.
                  friend bool operator==(const Codec& a, const Codec& b);

               private:
                  Data mName;
                  unsigned long mRate = 0;
                  int mPayloadType = -1;
                  Data mParameters;
                  Data mEncodingParameters;
                  std::vector<Data> mFeedbackValues;
            };

            class Medium
            {
               public:
                  Medium();
                  Medium(const Data& name, unsigned long port, unsigned long multicast, const Data& protocol);

                  const Data& name() const { return mName; }
                  void setName(const Data& name);
                  unsigned long port() const { return mPort; }
                  void setPort(unsigned long port) { mPort = port; }
                  // Port count of the m= line; 1 when not given.
                  unsigned long multicast() const { return mMulticast; }
                  void setMulticast(unsigned long count) { mMulticast = count; }
                  const Data& protocol() const { return mProtocol; }
                  void setProtocol(const Data& protocol);

                  // Formats of the m= line not (yet) turned into codecs.
                  const std::list<Data>& getFormats() const { return mFormats; }
                  void addFormat(const Data& format);
                  void clearFormats() { mFormats.clear(); }

                  const Data& information() const { return mInformation; }
                  void setInformation(const Data& information);
                  const Encryption& encryption() const { return mEncryption; }
                  Encryption& encryption() { return mEncryption; }

                  // The session holding this section; null until added to one.
                  const Session* getSession() const { return mSession; }
                  Session* getSession() { return mSession; }

                  // This section's own c= lines.
                  const std::list<Connection>& getMediumConnections() const { return mConnections; }
                  // The section's, or else the session's.
                  std::list<Connection> getConnections() const;
                  void addConnection(const Connection& connection) { mConnections.push_back(connection); }
                  void clearConnections() { mConnections.clear(); }

                  const std::list<Bandwidth>& getBandwidths() const { return mBandwidths; }
                  void addBandwidth(const Bandwidth& bandwidth) { mBandwidths.push_back(bandwidth); }
                  void clearBandwidths() { mBandwidths.clear(); }

                  // exists and getValues fall back to the session's attribute
                  // of the same name when the section has none.
                  bool exists(const Data& key) const;
                  const std::list<Data>& getValues(const Data& key) const;
                  // These act on the section only. Adding or clearing
                  // "rtpmap" makes the next codec access build again.
                  void addAttribute(const Data& key, const Data& value = Data::Empty);
                  void clearAttribute(const Data& key);
                  const AttributeHelper& attributes() const { return mAttributes; }

                  // The codec list, built on first access (buildCodecList).
                  const std::list<Codec>& codecs() const;
                  std::list<Codec>& codecs() { return buildCodecList(); }
                  // Builds from "rtpmap", "fmtp" and "rtcp-fb" (section,
                  // else session) and the m= formats; then the formats are
                  // emptied and the section's rtpmap/fmtp/rtcp-fb removed.
                  std::list<Codec>& buildCodecList();
                  void addCodec(const Codec& codec);
                  // Drops codecs, formats and the section's codec attributes.
                  void clearCodecs();

                  void encodeMediaLine(std::ostream& os) const;
                  void encode(std::ostream& os) const { encodeMediaLine(os); }

               private:
                  friend class Session;
                  friend class SdpContents;
                  // The m= line after "m=".
                  void parse(ParseBuffer& pb);

                  Data mName;
                  unsigned long mPort;
                  unsigned long mMulticast;
                  Data mProtocol;
                  Data mInformation;
                  std::list<Connection> mConnections;
                  std::list<Bandwidth> mBandwidths;
                  Encryption mEncryption;
                  // The codec build runs from const access too; these are
                  // what it rewrites.
                  mutable std::list<Data> mFormats;
                  mutable AttributeHelper mAttributes;
                  mutable std::list<Codec> mCodecs;
                  mutable std::map<int, Codec> mRtpMap;
                  mutable bool mCodecsBuilt = false;
                  Session* mSession = nullptr;
            };

            Session();
            Session(int version, const Origin& origin, const Data& name);
            Session(const Session& other);
            Session(Session&& other) noexcept;
            Session& operator=(const Session& other);
            Session& operator=(Session&& other) noexcept;

            int version() const { return mVersion; }
            void setVersion(int version) { mVersion = version; }
            Origin& origin() { return mOrigin; }
            const Origin& origin() const { return mOrigin; }
            const Data& name() const { return mName; }
            void setName(const Data& name);
            const Data& information() const { return mInformation; }
            void setInformation(const Data& information);
            // The u= text.
            const Data& uri() const { return mUri; }
            void setUri(const Data& uri);

            const std::list<Email>& getEmails() const { return mEmails; }
            void addEmail(const Email& email) { mEmails.push_back(email); }
            const std::list<Phone>& getPhones() const { return mPhones; }
            void addPhone(const Phone& phone) { mPhones.push_back(phone); }

            // The session c= line; isConnection tells whether there is one.
            Connection& connection() { return mConnection; }
            const Connection& connection() const { return mConnection; }
            bool isConnection() const { return !mConnection.getAddress().empty(); }
            void setConnection(const Connection& connection) { mConnection = connection; }

            const std::list<Bandwidth>& getBandwidths() const { return mBandwidths; }
            void addBandwidth(const Bandwidth& bandwidth) { mBandwidths.push_back(bandwidth); }
            void clearBandwidths() { mBandwidths.clear(); }
            // Without any, "t=0 0" is written.
            const std::list<Time>& getTimes() const { return mTimes; }
            void addTime(const Time& time) { mTimes.push_back(time); }
            void clearTimes() { mTimes.clear(); }
            Timezones& getTimezones() { return mTimezones; }
            const Timezones& getTimezones() const { return mTimezones; }
            Encryption& encryption() { return mEncryption; }
            const Encryption& encryption() const { return mEncryption; }

            bool exists(const Data& key) const { return mAttributes.exists(key); }
            const std::list<Data>& getValues(const Data& key) const { return mAttributes.getValues(key); }
            void addAttribute(const Data& key, const Data& value = Data::Empty) { mAttributes.addAttribute(key, value); }
            void clearAttribute(const Data& key) { mAttributes.clearAttribute(key); }
            const AttributeHelper& attributes() const { return mAttributes; }

            // Add sections with addMedium, which links them to this session.
            std::list<Medium>& media() { return mMedia; }
            const std::list<Medium>& media() const { return mMedia; }
            void addMedium(const Medium& medium);
            // Inserts before `pos` (a position of media()) and links it here.
            std::list<Medium>::iterator insertMedium(std::list<Medium>::iterator pos, const Medium& medium);
            void clearMedium() { mMedia.clear(); }

            void encode(std::ostream& os) const;

         private:
            friend class SdpContents;
            template <typename Other>
            void assignFrom(Other&& other);
            void relinkMedia();

            int mVersion = 0;
            Origin mOrigin;
            Data mName;
            Data mInformation;
            Data mUri;
            std::list<Email> mEmails;
            std::list<Phone> mPhones;
            Connection mConnection;
            std::list<Bandwidth> mBandwidths;
            std::list<Time> mTimes;
            Timezones mTimezones;
            Encryption mEncryption;
            AttributeHelper mAttributes;
            std::list<Medium> mMedia;
      };

      // Parses on first access; the non-const form makes the model
      // authoritative for encoding.
      Session& session();
      const Session& session() const;

   protected:
      void parse(ParseBuffer& pb) override;
      void encodeParsed(std::ostream& os) const override;

   private:
      Session mSession;
};

} // namespace resip
