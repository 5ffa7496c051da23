#include "srtp/CryptoAttribute.h"

#include <algorithm>
#include <charconv>

namespace libwebrtc::srtp {

namespace {

std::vector<std::string_view> splitBlanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool parseUnsigned(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
}

// Checks one session parameter; sets the window hint when it is one.
bool acceptSessionParam(std::string_view p, unsigned& window, std::string& reason) {
  if (p == "UNENCRYPTED_SRTP" || p == "UNENCRYPTED_SRTCP" || p == "UNAUTHENTICATED_SRTP") {
    reason = "unencrypted or unauthenticated SRTP is not supported";
    return false;
  }
  if (p.starts_with("KDR=")) {
    uint64_t rate = 0;
    // libsrtp2 derives the session keys once; a rate of 0 asks for just that.
    if (!parseUnsigned(p.substr(4), rate) || rate != 0) {
      reason = "key derivation rate is not supported";
      return false;
    }
    return true;
  }
  if (p.starts_with("WSH=")) {
    uint64_t hint = 0;
    if (!parseUnsigned(p.substr(4), hint) || hint < 64) {
      reason = "bad window size hint";
      return false;
    }
    // libsrtp2 takes windows from 64 up to 0x7fff packets.
    window = static_cast<unsigned>(std::min<uint64_t>(hint, 0x7fff));
    return true;
  }
  // Without FEC these change nothing.
  if (p.starts_with("FEC_ORDER=") || p.starts_with("FEC_KEY=")) return true;
  // A leading '-' marks a parameter that may be ignored.
  if (p.starts_with("-")) return true;
  reason = "unknown session parameter";
  return false;
}

} // namespace

std::optional<CryptoAttribute> CryptoAttribute::parse(std::string_view value, std::string& reason) {
  const auto fields = splitBlanks(value);
  if (fields.size() < 3) {
    reason = "crypto line needs a tag, a suite and a key";
    return std::nullopt;
  }
  CryptoAttribute out;
  uint64_t tag = 0;
  if (fields[0].size() > 9 || !parseUnsigned(fields[0], tag)) {
    reason = "bad crypto tag";
    return std::nullopt;
  }
  out.tag = static_cast<uint32_t>(tag);

  const auto suite = cryptoSuiteFromName(fields[1]);
  if (!suite) {
    // Suite names are public; a long one is cut to keep the line short.
    reason = "unknown crypto suite " + std::string(fields[1].substr(0, 40));
    return std::nullopt;
  }
  out.suite = *suite;

  std::string_view keys = fields[2];
  while (true) {
    const auto semi = keys.find(';');
    auto key = SdesKeyParams::parse(keys.substr(0, semi), reason);
    if (!key) return std::nullopt;
    out.keys.push_back(std::move(*key));
    if (semi == std::string_view::npos) break;
    keys = keys.substr(semi + 1);
  }
  if (out.keys.size() > 1) {
    // libsrtp2 picks among several master keys by MKI only: every key needs
    // one, all of one length, no two alike, at most 16 keys.
    const unsigned length = out.keys.front().mkiLength;
    for (std::size_t i = 0; i < out.keys.size(); ++i) {
      const auto& k = out.keys[i];
      if (k.mkiLength == 0 || k.mkiLength != length) {
        reason = "several keys need MKIs of one length";
        return std::nullopt;
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (out.keys[j].mki == k.mki) {
          reason = "two keys with one MKI";
          return std::nullopt;
        }
      }
    }
    if (out.keys.size() > 16) {
      reason = "more than 16 keys";
      return std::nullopt;
    }
  }

  for (std::size_t i = 3; i < fields.size(); ++i) {
    if (!acceptSessionParam(fields[i], out.replayWindow, reason)) return std::nullopt;
    out.sessionParams.emplace_back(fields[i]);
  }
  return out;
}

std::string CryptoAttribute::format() const {
  std::string out = std::to_string(tag) + " " + std::string(cryptoSuiteName(suite)) + " ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ";";
    out += keys[i].format();
  }
  for (const auto& p : sessionParams) out += " " + p;
  return out;
}

std::optional<CryptoAttribute> CryptoAttribute::withFreshKey(uint32_t tag, CryptoSuite suite) {
  auto key = KeyMaterial::random();
  if (!key) return std::nullopt;
  CryptoAttribute out;
  out.tag = tag;
  out.suite = suite;
  out.keys.push_back(SdesKeyParams{*key, {}, 0, 0});
  return out;
}

} // namespace libwebrtc::srtp
