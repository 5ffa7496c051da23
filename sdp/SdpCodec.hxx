/*
 * Describes one codec of a media line: payload number, type and subtype names, clock rate, packet
 * length, channels and format parameters. It is a plain value without checks; the converter builds
 * one for each codec of a section and hands it to the media line.
 */
#pragma once

#include <cstdint>
#include <string>

namespace sdpcontainer
{

// One payload format of a media line.
class SdpCodec
{
   public:
      SdpCodec() = default;
      // Strings are taken by value and moved in, so a caller passing temporaries pays for no extra
      // copy.
      SdpCodec(std::int32_t payloadType, std::string mimeType, std::string mimeSubtype, std::uint32_t rate,
               std::int32_t packetLength, std::int32_t numChannels, std::string formatParameters)
         : mPayloadType(payloadType),
           mMimeType(std::move(mimeType)),
           mMimeSubtype(std::move(mimeSubtype)),
           mRate(rate),
           mPacketLength(packetLength),
           mNumChannels(numChannels),
           mFormatParameters(std::move(formatParameters))
      {
      }
      SdpCodec(const SdpCodec&) = default;
      SdpCodec(SdpCodec&&) = default;
      SdpCodec& operator=(const SdpCodec&) = default;
      SdpCodec& operator=(SdpCodec&&) = default;
      virtual ~SdpCodec() = default;

      std::int32_t payloadType() const { return mPayloadType; }
      void setPayloadType(std::int32_t v) { mPayloadType = v; }
      const std::string& mimeType() const { return mMimeType; }
      void setMimeType(std::string v) { mMimeType = std::move(v); }
      const std::string& mimeSubtype() const { return mMimeSubtype; }
      void setMimeSubtype(std::string v) { mMimeSubtype = std::move(v); }
      std::uint32_t rate() const { return mRate; }
      void setRate(std::uint32_t v) { mRate = v; }
      // Microseconds.
      std::int32_t packetLength() const { return mPacketLength; }
      // The converter derives this from the section's packet time in milliseconds: 20 ms is stored
      // as 20000.
      void setPacketLength(std::int32_t v) { mPacketLength = v; }
      std::int32_t numChannels() const { return mNumChannels; }
      void setNumChannels(std::int32_t v) { mNumChannels = v; }
      const std::string& formatParameters() const { return mFormatParameters; }
      void setFormatParameters(std::string v) { mFormatParameters = std::move(v); }

   private:
      std::int32_t mPayloadType = 0;
      std::string mMimeType;
      std::string mMimeSubtype;
      std::uint32_t mRate = 0;
      std::int32_t mPacketLength = 0;
      // A default-built codec has 0 here, while the converter passes 1 when the section names no
      // channel count.
      std::int32_t mNumChannels = 0;
      std::string mFormatParameters;
};

} // namespace sdpcontainer
