/*
 * Looks parameters up by tag name in the value's list and hands them out as text, numbers or
 * flags. The const text and number lookups throw ParseException when the name is absent, while the
 * writable text ones add it. Numbers stay in the list as decimal text, so each numeric read parses
 * that text again.
 */
#include "resip/stack/ParserCategory.hxx"

#include "resip/rutil/Log.hxx"

#include <limits>

namespace resip
{

namespace
{
std::uint32_t toUInt32(const Parameter& p)
{
   if (!p.hasValue()) return 0; // ";rport" before the value is filled in
   ParseBuffer pb(p.value().data(), p.value().size(), ParseBuffer::KeptContext{p.name()});
   const std::uint32_t v = pb.uInt32();
   // The whole value has to be digits: "5060x" yields 5060 but leaves the "x" unread, so it is
   // refused.
   if (!pb.eof()) pb.fail("expected a number");
   return v;
}
} // namespace

UInt32ParamRef::operator std::uint32_t() const
{
   // An absent parameter reads as 0 here and is not added; only assignment creates it.
   const Parameter* p = mList.findView(mTag.view());
   return p ? toUInt32(*p) : 0;
}

UInt32ParamRef& UInt32ParamRef::operator=(std::uint32_t value)
{
   Parameter* found = mList.findView(mTag.view());
   (found ? *found : mList.findOrAdd(Data(mTag.view()))).valueRef() = Data(value);
   return *this;
}

const Data& ParserCategory::existing(const ParamBase& p) const
{
   const Parameter* found = params().findView(p.view());
   if (!found)
   {
      throw ParseException("missing parameter " + Data(p.view()), "parameter", __FILE__, __LINE__);
   }
   return found->value();
}

const Data& ParserCategory::param(const DataParameter& p) const
{
   return existing(p);
}

Data& ParserCategory::param(const DataParameter& p)
{
   Parameter* found = params().findView(p.view());
   return (found ? *found : params().findOrAdd(Data(p.view()))).valueRef();
}

const Data& ParserCategory::param(const QuotedParameter& p) const
{
   return existing(p);
}

Data& ParserCategory::param(const QuotedParameter& p)
{
   Parameter* found = params().findView(p.view());
   // The flag matters only for a parameter added here: true in a header list, false in a Uri one.
   return (found ? *found : params().findOrAdd(Data(p.view()), mParams.style() != ParameterList::Style::Uri)).valueRef();
}

std::uint32_t ParserCategory::param(const UInt32Parameter& p) const
{
   const Parameter* found = params().findView(p.view());
   if (!found) throw ParseException("missing parameter " + Data(p.view()), "parameter", __FILE__, __LINE__);
   return toUInt32(*found);
}

UInt32ParamRef ParserCategory::param(const UInt32Parameter& p)
{
   // The result keeps references to the list and the tag, so both must outlive it.
   return UInt32ParamRef(params(), p);
}

void ParserCategory::param(const ExistsParameter& p)
{
   setFlag(p);
}

void ParserCategory::setFlag(const ParamBase& p)
{
   // A parameter already present keeps its value: flagging ";rport=5060" changes nothing.
   if (!exists(p)) params().setFlag(Data(p.view()));
}

} // namespace resip
