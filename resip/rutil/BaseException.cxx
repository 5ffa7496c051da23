/*
 * Fills in the exception's fields, shortening the file path once at construction, and prints them
 * after the text from the virtual name().
 */
#include "resip/rutil/BaseException.hxx"

#include "resip/rutil/SourceFile.hxx"

#include <ostream>

namespace resip
{

BaseException::BaseException(const Data& message, const Data& file, int line)
   : mMessage(message), mFile(sourceBaseName(file.view())), mLine(line)
{
}

std::ostream& operator<<(std::ostream& os, const BaseException& e)
{
   return os << e.name() << ' ' << e.getMessage() << " @ " << e.getFile() << ':' << e.getLine();
}

} // namespace resip
