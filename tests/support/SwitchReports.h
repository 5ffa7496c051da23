#pragma once
// The mixer's switch to a call the host places is a command of its own,
// posted right after the call's first one; a peer that answers quickly can
// have its responses handled before it, and a call connected before its
// switch asks for another. What holds is that the call was switched to: its
// switch reports count as one, at the front, and the other events keep their
// order.

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::testsupport {

inline std::vector<std::string> switchReportsAsOneFirst(std::vector<std::string> names)
{
    const auto removed = std::erase(names, std::string("onCallSwitched"));
    if (removed != 0)
        names.insert(names.begin(), "onCallSwitched");
    return names;
}

} // namespace orvane::testsupport
