#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/ParameterList.hxx"
#include "resip/stack/ParameterTypes.hxx"

#include <cstdint>

namespace resip
{

// Writable view of a numeric parameter: reads parse the text, assignment
// stores the decimal text.
class UInt32ParamRef
{
   public:
      UInt32ParamRef(ParameterList& list, const ParamBase& tag) : mList(list), mTag(tag) {}
      operator std::uint32_t() const;
      UInt32ParamRef& operator=(std::uint32_t value);

   private:
      ParameterList& mList;
      const ParamBase& mTag;
};

// Base of every header value with parameters (and of Uri). Holds the
// parameter list and the typed tag accessors.
//
// Const access to an absent parameter throws ParseException; non-const
// access creates it. Parameters written through a reference are never able to
// break the header: the encoder quotes (header parameters) or %-escapes (URI
// parameters) whatever does not read back as the same value.
class ParserCategory
{
   public:
      bool exists(const ParamBase& p) const { return params().findView(p.view()) != nullptr; }
      void remove(const ParamBase& p) { params().removeView(p.view()); }

      const Data& param(const DataParameter& p) const;
      Data& param(const DataParameter& p);
      const Data& param(const QuotedParameter& p) const;
      Data& param(const QuotedParameter& p);
      std::uint32_t param(const UInt32Parameter& p) const;
      UInt32ParamRef param(const UInt32Parameter& p);
      bool param(const ExistsParameter& p) const { return exists(p); }
      // Sets the flag.
      void param(const ExistsParameter& p);
      // A parameter without value (";rport", ";lr").
      void setFlag(const ParamBase& p);

      // The whole list, for iteration and explicit quoting.
      ParameterList& params() { return mParams; }
      const ParameterList& params() const { return mParams; }

   protected:
      explicit ParserCategory(ParameterList::Style style = ParameterList::Style::Header) : mParams(style) {}
      ~ParserCategory() = default;
      ParserCategory(const ParserCategory&) = default;
      ParserCategory& operator=(const ParserCategory&) = default;
      ParserCategory(ParserCategory&&) noexcept = default;
      ParserCategory& operator=(ParserCategory&&) noexcept = default;

      // The parameters hold no heap memory.
      bool paramsOwnNothing() const { return mParams.ownsNothing(); }

      ParameterList mParams;

   private:
      const Data& existing(const ParamBase& p) const;
};

} // namespace resip
