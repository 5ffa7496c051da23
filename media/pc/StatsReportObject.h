// MediaRTCStats and RTCStatsMember over a line's counters report.
#pragma once

#include "pc/MediaLine.h"
#include "rtc_media_stats.h"

namespace libwebrtc::pc {

// Holds its own constant copy of one value, so reads need no lock.
class StatsMember : public RTCStatsMember {
 public:
  explicit StatsMember(StatsValue value) : value_(std::move(value)) {}

  portable::string Name() const override { return value_.name; }
  bool IsDefined() const override { return value_.value.has_value(); }
  bool IsString() const override { return value_.isString; }
  // An undefined member reads as empty text, just like a defined empty string; IsDefined tells
  // them apart.
  portable::string ValueText() const override { return value_.value.value_or(std::string()); }

 private:
  const StatsValue value_;
};

// A snapshot: type, id and members are copied at construction, so the source report may change or
// go away afterwards.
class StatsReportObject : public MediaRTCStats {
 public:
  explicit StatsReportObject(const StatsReport& report) : type_(report.type), id_(report.id) {
    std::vector<scoped_refptr<RTCStatsMember>> members;
    // Keeps the report's order, and undefined members are carried over too.
    for (const auto& m : report.members) members.push_back(make_ref_counted<StatsMember>(m));
    members_ = portable::vector<scoped_refptr<RTCStatsMember>>(members);
  }

  portable::string Type() const override { return type_; }
  portable::string Id() const override { return id_; }
  portable::vector<scoped_refptr<RTCStatsMember>> Members() const override { return members_; }

 private:
  const std::string type_;
  const std::string id_;
  portable::vector<scoped_refptr<RTCStatsMember>> members_;
};

} // namespace libwebrtc::pc
