#pragma once

#include "resip/dum/DialogSetId.hxx"
#include "resip/rutil/Data.hxx"

#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <tuple>

namespace resip
{

class SipMessage;

// A DialogId's parts as views into a message, as DialogSetKey.
struct DialogKey
{
      DialogSetKey set;
      std::string_view remoteTag;
      // Side rule and ParseException as DialogId(const SipMessage&).
      static DialogKey of(const SipMessage& msg);
      std::tuple<std::string_view, std::string_view, std::string_view> parts() const
      {
         return {set.callId, set.localTag, remoteTag};
      }
};

// One dialog (RFC 3261 12): Call-ID, local tag, remote tag. Prints as
// "<dialog-set id>-<remote tag>".
class DialogId
{
   public:
      DialogId() = default;
      DialogId(const Data& callId, const Data& localTag, const Data& remoteTag)
         : mDialogSetId(callId, localTag), mRemoteTag(remoteTag)
      {
      }
      DialogId(const DialogSetId& setId, const Data& remoteTag) : mDialogSetId(setId), mRemoteTag(remoteTag) {}
      // Same side rule as DialogSetId(const SipMessage&): the remote tag is
      // the To tag of a response or of a request of ours, the From tag of a
      // request from the wire. Throws ParseException on a bad header.
      explicit DialogId(const SipMessage& msg);

      const DialogSetId& getDialogSetId() const { return mDialogSetId; }
      const Data& getCallId() const { return mDialogSetId.getCallId(); }
      const Data& getLocalTag() const { return mDialogSetId.getLocalTag(); }
      const Data& getRemoteTag() const { return mRemoteTag; }
      Data toData() const;
      std::size_t hash() const;

      friend bool operator==(const DialogId& a, const DialogId& b)
      {
         return a.mDialogSetId == b.mDialogSetId && a.mRemoteTag == b.mRemoteTag;
      }
      friend bool operator!=(const DialogId& a, const DialogId& b) { return !(a == b); }
      friend bool operator<(const DialogId& a, const DialogId& b)
      {
         return a.mDialogSetId < b.mDialogSetId || (a.mDialogSetId == b.mDialogSetId && a.mRemoteTag < b.mRemoteTag);
      }
      friend bool operator<(const DialogId& a, const DialogKey& b) { return a.parts() < b.parts(); }
      friend bool operator<(const DialogKey& a, const DialogId& b) { return a.parts() < b.parts(); }

   private:
      std::tuple<std::string_view, std::string_view, std::string_view> parts() const
      {
         return {getCallId().view(), getLocalTag().view(), mRemoteTag.view()};
      }

      DialogSetId mDialogSetId;
      Data mRemoteTag;
};

std::ostream& operator<<(std::ostream& os, const DialogId& id);

} // namespace resip

template <>
struct std::hash<resip::DialogId>
{
      std::size_t operator()(const resip::DialogId& id) const noexcept { return id.hash(); }
};
