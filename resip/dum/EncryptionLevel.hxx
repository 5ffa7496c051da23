#pragma once

namespace resip
{

// Protection asked for an outgoing body. Only None is supported; the others
// make the sending operation throw UsageUseException.
enum class EncryptionLevel
{
   None,
   Sign,
   Encrypt,
   SignAndEncrypt
};

} // namespace resip
