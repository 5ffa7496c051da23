/*
 * Answers from /proc which processes form a group, whether one of them holds a socket bound to a
 * port, and whether a TCP connection to a port exists. The socket tables list inodes, not owners,
 * so groupListensOn first collects the inodes for the port and then looks for them among the open
 * descriptors of the group. Nothing is kept between calls, and processes may end while one runs.
 */
#include "ProcFs.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace orvane::testsupport {

namespace {

// Inodes of sockets bound to `port` in /proc/net/<table> (TCP: listening only).
void boundInodes(const char* table, Protocol protocol, std::uint16_t port, std::set<unsigned long>& out)
{
    // The calling thread's own namespace: /proc/net follows the main thread.
    std::ifstream in(std::string("/proc/thread-self/net/") + table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        auto colon = local.rfind(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        // 0A is LISTEN. Accepted connections share the listener's local port, so without this
        // check they would count as well.
        if (protocol == Protocol::Tcp && state != "0A")
            continue;
        out.insert(inode);
    }
}

bool connectedIn(const char* table, std::uint16_t port)
{
    std::ifstream in(std::string("/proc/thread-self/net/") + table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state;
        if (!(row >> slot >> local >> remote >> state))
            continue;
        // Matches the remote column, so it finds the connecting end; the accepting end has the
        // port in its local column.
        const auto colon = remote.rfind(':');
        if (colon == std::string::npos || std::stoul(remote.substr(colon + 1), nullptr, 16) != port)
            continue;
        if (state == "01" || state == "08") // ESTABLISHED, CLOSE_WAIT
            return true;
    }
    return false;
}

bool inGroup(const std::string& pid, pid_t pgid)
{
    // /proc/<pid>/stat: pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The last parenthesis ends the name: "42 (a) b) S 1 40" leaves " S 1 40", so pgrp is 40.
    auto close = stat.rfind(')');
    // A process that ended since it was listed leaves the line empty and goes out here.
    if (close == std::string::npos)
        return false;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    return (rest >> state >> ppid >> pgrp) && pgrp == pgid;
}

bool holdsSocket(const std::string& pid, const std::set<unsigned long>& inodes)
{
    std::string fdDir = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        char target[64] = {};
        std::string link = fdDir + "/" + e->d_name;
        unsigned long inode = 0;
        // readlink writes no terminator; the zeroed buffer and the byte held back supply it. "."
        // and ".." are not links, so they fail here and are passed over.
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0
            && std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::vector<std::string> groupPids(pid_t pgid)
{
    std::vector<std::string> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* e = ::readdir(proc)) {
        std::string name = e->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && inGroup(name, pgid))
            pids.push_back(name);
    }
    ::closedir(proc);
    return pids;
}

} // namespace

std::vector<pid_t> processGroupMembers(pid_t pgid)
{
    std::vector<pid_t> members;
    for (const std::string& pid : groupPids(pgid))
        members.push_back(static_cast<pid_t>(std::stol(pid)));
    return members;
}

bool groupListensOn(pid_t pgid, Protocol protocol, std::uint16_t port)
{
    std::set<unsigned long> inodes;
    // A socket open to both families is listed only in the IPv6 table, so both tables are read.
    boundInodes(protocol == Protocol::Tcp ? "tcp" : "udp", protocol, port, inodes);
    boundInodes(protocol == Protocol::Tcp ? "tcp6" : "udp6", protocol, port, inodes);
    if (inodes.empty())
        return false;
    for (const std::string& pid : groupPids(pgid))
        if (holdsSocket(pid, inodes))
            return true;
    return false;
}

bool tcpConnectedTo(std::uint16_t port)
{
    return connectedIn("tcp", port) || connectedIn("tcp6", port);
}

} // namespace orvane::testsupport
