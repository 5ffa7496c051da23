#pragma once

#include "resip/rutil/Data.hxx"

#include <cstddef>
#include <iosfwd>

namespace resip
{

class SipMessage;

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

   private:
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
