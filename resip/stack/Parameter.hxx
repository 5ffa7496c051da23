#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/ParsedText.hxx"

#include <string_view>
#include <utility>

namespace resip
{

// One generic parameter: a name with an optional value. The value reads
// decoded (no quotes, no backslash or % escapes); `quoted` remembers that it
// is written as a quoted-string. Validation is the owning list's job.
//
// A parameter parsed in place in a message (a list in the message's arena)
// only views the message's text, which outlives it: the parse then neither
// copies nor allocates, and a quoted value is unescaped on its first read.
// Copies and moves own their text, since they may outlive the message. Reads
// through a const parameter may so write: one thread at a time, as for
// ParsedText.
class Parameter
{
   public:
      // A flag parameter (";lr").
      explicit Parameter(Data name) : mName(std::move(name)) {}
      Parameter(Data name, Data value, bool quoted = false)
         : mName(std::move(name)), mValue(std::move(value)), mHasValue(true), mQuoted(quoted)
      {
      }
      // An unquoted name=value built straight from parsed text.
      Parameter(std::string_view name, std::string_view value) : mName(name), mValue(value), mHasValue(true) {}
      // A flag built straight from parsed text (a tag, since a plain
      // string_view overload would make Parameter("lr") ambiguous).
      struct FlagText
      {
      };
      Parameter(FlagText, std::string_view name) : mName(name) {}

      // Views of a message's text (see above). A value of null data is a
      // flag; `escaped` marks a quoted value still holding backslashes.
      struct InText
      {
      };
      Parameter(InText, std::string_view name, std::string_view value, bool quoted, bool escaped) noexcept
         : mNameView(name), mValueView(value), mHasValue(value.data() != nullptr), mQuoted(quoted), mEscaped(escaped)
      {
      }
      // Leaves `o` as it is (its views stay views).
      Parameter(const Parameter& o)
         : mName(o.nameView()), mValue(o.valueCopy()), mHasValue(o.mHasValue), mQuoted(o.mQuoted)
      {
      }
      // Owning viewed text may allocate: terminates if that fails, as a
      // moved parameter list does.
      Parameter(Parameter&& o) noexcept : mHasValue(o.mHasValue), mQuoted(o.mQuoted) { take(o); }
      Parameter& operator=(const Parameter& o)
      {
         if (this != &o) *this = Parameter(o);
         return *this;
      }
      Parameter& operator=(Parameter&& o) noexcept
      {
         if (this == &o) return *this;
         mNameView = {};
         mValueView = {};
         mEscaped = false;
         take(o);
         mHasValue = o.mHasValue;
         mQuoted = o.mQuoted;
         return *this;
      }
      ~Parameter() = default;

      const Data& name() const
      {
         if (mNameView.data()) ownName();
         return mName;
      }
      // The name without making it a Data.
      std::string_view nameView() const { return mNameView.data() ? mNameView : mName.view(); }
      const Data& value() const
      {
         if (mValueView.data()) ownValue();
         return mValue;
      }
      bool hasValue() const { return mHasValue; }
      bool isQuoted() const { return mQuoted; }
      // Name and value only view their text or sit inline: nothing to free.
      bool ownsNothing() const { return ownsNoMemory(mName) && ownsNoMemory(mValue); }

      // Writable value for the typed accessors; the encoder quotes or escapes
      // whatever ends up here.
      Data& valueRef()
      {
         if (mValueView.data()) ownValue();
         mHasValue = true;
         return mValue;
      }
      void setQuoted(bool quoted) { mQuoted = quoted; }

   private:
      friend class ParameterList;
      // The value when it reads as it stands (no escapes left), without
      // making it a Data; false while it still needs unescaping.
      bool valueAsIs(std::string_view& out) const
      {
         if (mEscaped) return false;
         out = mValueView.data() ? mValueView : mValue.view();
         return true;
      }
      Data valueCopy() const;
      void take(Parameter& o)
      {
         if (o.mNameView.data()) o.ownName();
         if (o.mValueView.data()) o.ownValue();
         mName = std::move(o.mName);
         mValue = std::move(o.mValue);
      }
      void ownName() const
      {
         mName.assign(mNameView);
         mNameView = {};
      }
      void ownValue() const;

      mutable Data mName;
      mutable Data mValue;
      mutable std::string_view mNameView;
      mutable std::string_view mValueView;
      bool mHasValue = false;
      bool mQuoted = false;
      mutable bool mEscaped = false;
};

} // namespace resip
