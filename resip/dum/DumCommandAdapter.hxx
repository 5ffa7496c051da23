#pragma once

#include "resip/dum/DumCommand.hxx"

#include <ostream>

namespace resip
{

// A command that writes its brief as its full text and cannot be copied:
// clone() gives null, so it can be posted now but not with a delay.
// Commands posted with a delay override clone().
class DumCommandAdapter : public DumCommand
{
   public:
      std::unique_ptr<Message> clone() const override { return nullptr; }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
};

} // namespace resip
