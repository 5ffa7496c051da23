/*
 * Holds a body as one text and writes it out unchanged.
 */
#include "resip/stack/PlainContents.hxx"

#include <ostream>

namespace resip
{

const Mime& PlainContents::getStaticType()
{
   static const Mime type("text", "plain");
   return type;
}

PlainContents::PlainContents(const Data& text, const Mime& type) : Contents(text, type), mText(text)
{
   checkParsed();
}

void PlainContents::setText(const Data& text)
{
   // Must come first: parse() assigns mText, so running it later would overwrite the new text.
   checkParsedAndChange();
   mText = text;
}

void PlainContents::encodeParsed(std::ostream& os) const
{
   os << mText;
}

} // namespace resip
