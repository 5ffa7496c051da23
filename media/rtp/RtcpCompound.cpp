/*
 * Reads and writes compound RTCP datagrams: sender and receiver reports and one CNAME. parse walks
 * the datagram packet by packet, proves that each length fits before looking at the body, then
 * passes reports to readReport and source descriptions to readCname; other packets are only
 * counted. serialize writes the reports first and the CNAME last, and returns an empty vector if a
 * field cannot hold its value. Skipped packets are not written back.
 */
#include "rtp/RtcpCompound.h"

#include "rtp/ByteIo.h"

namespace libwebrtc::rtp {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kSenderInfoSize = 20;
constexpr std::size_t kBlockSize = 24;
constexpr uint8_t kCnameItem = 1;

ReportBlock readBlock(const uint8_t* p) {
  ReportBlock b;
  b.ssrc = ByteIo::read32(p);
  b.fractionLost = p[4];
  const uint32_t lost = ByteIo::read24(p + 5);
  // Extends the sign of the 24-bit count: 0xFFFFFE has its top bit set and becomes 0xFFFFFFFE,
  // which is -2.
  b.cumulativeLost = static_cast<int32_t>(lost & 0x800000 ? lost | 0xFF000000u : lost);
  b.extendedHighestSequence = ByteIo::read32(p + 8);
  b.jitter = ByteIo::read32(p + 12);
  b.lastSenderReport = ByteIo::read32(p + 16);
  b.delaySinceLastSenderReport = ByteIo::read32(p + 20);
  return b;
}

// `body` is the packet after its 4-byte header, padding removed.
PacketError readReport(bool sender, std::size_t count, std::span<const uint8_t> body,
                       RtcpReport& out) {
  const std::size_t fixed = 4 + (sender ? kSenderInfoSize : 0);
  // The size test comes first so that the subtraction cannot wrap. A sender report body of 72
  // octets leaves 48 after the fixed 24, room for two blocks, so a count of 3 is refused.
  if (body.size() < fixed || (body.size() - fixed) / kBlockSize < count)
    return PacketError::kRtcpBlocksPastEnd;
  const uint8_t* p = body.data();
  out.isSender = sender;
  out.ssrc = ByteIo::read32(p);
  if (sender) {
    out.senderInfo.ntpTimestamp = (uint64_t{ByteIo::read32(p + 4)} << 32) | ByteIo::read32(p + 8);
    out.senderInfo.rtpTimestamp = ByteIo::read32(p + 12);
    out.senderInfo.packetCount = ByteIo::read32(p + 16);
    out.senderInfo.octetCount = ByteIo::read32(p + 20);
  }
  // Profile-specific extensions after the blocks are ignored.
  for (std::size_t i = 0; i < count; ++i) out.blocks.push_back(readBlock(p + fixed + i * kBlockSize));
  return PacketError::kNone;
}

// Takes the first CNAME of the first chunk; a chunk that runs past the
// packet is simply not read further.
void readCname(std::span<const uint8_t> body, RtcpCompound& out) {
  // Once a name has been found, later source descriptions in the datagram are ignored.
  if (!out.cname.empty() || body.size() < 4) return;
  const uint32_t ssrc = ByteIo::read32(body.data());
  std::size_t pos = 4;
  // Both the type and length octets must be present; type 0 ends the item list.
  while (pos + 2 <= body.size() && body[pos] != 0) {
    const uint8_t type = body[pos];
    const std::size_t length = body[pos + 1];
    // An item reaching past the body ends the search without an error.
    if (body.size() - pos - 2 < length) return;
    if (type == kCnameItem) {
      out.cnameSsrc = ssrc;
      out.cname.assign(reinterpret_cast<const char*>(body.data() + pos + 2), length);
      return;
    }
    pos += 2 + length;
  }
}

} // namespace

PacketError RtcpCompound::parse(std::span<const uint8_t> data, RtcpCompound& out) {
  // Also refuses an empty datagram, which the loop below would accept.
  if (data.size() < kHeaderSize) return PacketError::kTooShort;
  RtcpCompound result;
  std::size_t pos = 0;
  bool first = true;
  while (pos < data.size()) {
    if (data.size() - pos < kHeaderSize) return PacketError::kTooShort;
    const uint8_t* p = data.data() + pos;
    if ((p[0] >> 6) != 2) return PacketError::kBadVersion;
    const bool padded = (p[0] & 0x20) != 0;
    const std::size_t count = p[0] & 0x1F;
    const uint8_t type = p[1];
    // The field counts 32-bit words less one, so 6 means 28 octets. The result is at least 4,
    // which keeps the loop advancing.
    const std::size_t length = (std::size_t{ByteIo::read16(p + 2)} + 1) * 4;
    if (data.size() - pos < length) return PacketError::kRtcpLengthPastEnd;
    if (first && type != kSenderReport && type != kReceiverReport)
      return PacketError::kRtcpNotReportFirst;

    std::span<const uint8_t> body = data.subspan(pos + kHeaderSize, length - kHeaderSize);
    if (padded) {
      if (pos + length != data.size()) return PacketError::kRtcpPaddingNotLast;
      // The last octet counts the padding including itself, so 0 is invalid; an empty body has no
      // such octet and is refused the same way.
      const std::size_t padding = body.empty() ? 0 : body.back();
      if (padding == 0 || padding > body.size()) return PacketError::kBadPadding;
      body = body.first(body.size() - padding);
    }

    // A source description with a count of 0 falls through to the skipped packets.
    if (type == kSenderReport || type == kReceiverReport) {
      RtcpReport report;
      const PacketError error = readReport(type == kSenderReport, count, body, report);
      if (error != PacketError::kNone) return error;
      result.reports.push_back(std::move(report));
    } else if (type == kSourceDescription && count > 0) {
      readCname(body, result);
    } else {
      ++result.skippedPackets;
    }
    pos += length;
    first = false;
  }
  // Assigned only after the whole datagram has passed, so on an error the caller's object is
  // unchanged.
  out = std::move(result);
  return PacketError::kNone;
}

std::vector<uint8_t> RtcpCompound::serialize() const {
  std::vector<uint8_t> out;
  for (const RtcpReport& r : reports) {
    // The count shares its octet with the version and padding bits, so it is bounded before being
    // written. Reports already written are discarded too.
    if (r.blocks.size() > kMaxBlocks) return {};
    const std::size_t size =
        kHeaderSize + 4 + (r.isSender ? kSenderInfoSize : 0) + r.blocks.size() * kBlockSize;
    out.push_back(static_cast<uint8_t>(0x80 | r.blocks.size()));
    out.push_back(r.isSender ? kSenderReport : kReceiverReport);
    // A receiver report with one block takes 4 + 4 + 24 = 32 octets, giving a length field of 7.
    ByteIo::put16(out, static_cast<uint16_t>(size / 4 - 1));
    ByteIo::put32(out, r.ssrc);
    if (r.isSender) {
      ByteIo::put32(out, static_cast<uint32_t>(r.senderInfo.ntpTimestamp >> 32));
      ByteIo::put32(out, static_cast<uint32_t>(r.senderInfo.ntpTimestamp));
      ByteIo::put32(out, r.senderInfo.rtpTimestamp);
      ByteIo::put32(out, r.senderInfo.packetCount);
      ByteIo::put32(out, r.senderInfo.octetCount);
    }
    for (const ReportBlock& b : r.blocks) {
      ByteIo::put32(out, b.ssrc);
      out.push_back(b.fractionLost);
      // The mask keeps the low 24 bits, the reverse of readBlock: -2 goes out as 0xFFFFFE.
      ByteIo::put24(out, static_cast<uint32_t>(b.cumulativeLost) & 0xFFFFFF);
      ByteIo::put32(out, b.extendedHighestSequence);
      ByteIo::put32(out, b.jitter);
      ByteIo::put32(out, b.lastSenderReport);
      ByteIo::put32(out, b.delaySinceLastSenderReport);
    }
  }
  if (!cname.empty()) {
    // The item's length field is a single octet.
    if (cname.size() > 255) return {};
    // SSRC, CNAME item, then at least one null octet up to the next word.
    const std::size_t chunk = (4 + 2 + cname.size() + 1 + 3) / 4 * 4;
    // Version 2, no padding, one chunk.
    out.push_back(0x81);
    out.push_back(kSourceDescription);
    ByteIo::put16(out, static_cast<uint16_t>((kHeaderSize + chunk) / 4 - 1));
    ByteIo::put32(out, cnameSsrc);
    out.push_back(kCnameItem);
    out.push_back(static_cast<uint8_t>(cname.size()));
    out.insert(out.end(), cname.begin(), cname.end());
    // Adds one to four nulls: a five-letter name makes a chunk of 12 and gets one, a six-letter
    // name makes 16 and gets four.
    out.resize(out.size() + chunk - 6 - cname.size(), 0);
  }
  return out;
}

} // namespace libwebrtc::rtp
