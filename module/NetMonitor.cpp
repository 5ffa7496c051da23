/*
 * Joins server addresses into one text in the set's sorted order, empty for none.
 */
#include "NetMonitor.h"

namespace Orvane {

std::string NetMonitor::formatDnsServers(const std::set<std::string>& servers)
{
    std::string text;
    for (const std::string& server : servers) {
        text += text.empty() ? "/" : ", /";
        text += server;
    }
    return text;
}

} // namespace Orvane
