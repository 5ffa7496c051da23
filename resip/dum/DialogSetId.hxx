#pragma once

#include "resip/rutil/Data.hxx"

#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <utility>

namespace resip
{

class SipMessage;

// A DialogSetId's parts as views into a message: finds a set in an ordered
// map without copying Call-ID and tag for every in-dialog message.
struct DialogSetKey
{
      std::string_view callId;
      std::string_view localTag;
      // Side rule and ParseException as DialogSetId(const SipMessage&); the
      // views live as long as `msg` and its headers.
      static DialogSetKey of(const SipMessage& msg);
      std::pair<std::string_view, std::string_view> parts() const { return {callId, localTag}; }
};

// Names the dialogs that one request of ours (or one request we received)
// can create: its Call-ID and our tag. Prints as "<Call-ID>-<local tag>".
class DialogSetId
{
   public:
      DialogSetId() = default;
      DialogSetId(const Data& callId, const Data& localTag) : mCallId(callId), mLocalTag(localTag) {}
      // From a message as the DUM sees it: responses and requests not from
      // the wire are ours as UAC (our tag is the From tag); requests from the
      // wire are the peer's (our tag is the To tag, empty before we add one).
      // Throws ParseException when Call-ID, From or To do not parse.
      explicit DialogSetId(const SipMessage& msg);

      const Data& getCallId() const { return mCallId; }
      const Data& getLocalTag() const { return mLocalTag; }
      Data toData() const;
      std::size_t hash() const;

      friend bool operator==(const DialogSetId& a, const DialogSetId& b)
      {
         return a.mCallId == b.mCallId && a.mLocalTag == b.mLocalTag;
      }
      friend bool operator!=(const DialogSetId& a, const DialogSetId& b) { return !(a == b); }
      friend bool operator<(const DialogSetId& a, const DialogSetId& b)
      {
         return a.mCallId < b.mCallId || (a.mCallId == b.mCallId && a.mLocalTag < b.mLocalTag);
      }
      // Same order as between ids (Data orders as its bytes do).
      friend bool operator<(const DialogSetId& a, const DialogSetKey& b) { return a.parts() < b.parts(); }
      friend bool operator<(const DialogSetKey& a, const DialogSetId& b) { return a.parts() < b.parts(); }

   private:
      std::pair<std::string_view, std::string_view> parts() const { return {mCallId.view(), mLocalTag.view()}; }

      Data mCallId;
      Data mLocalTag;
};

std::ostream& operator<<(std::ostream& os, const DialogSetId& id);

} // namespace resip

template <>
struct std::hash<resip::DialogSetId>
{
      std::size_t operator()(const resip::DialogSetId& id) const noexcept { return id.hash(); }
};
