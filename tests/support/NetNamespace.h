// A network namespace of a test's own: the calling thread moves into a new,
// empty one for the object's life, and threads and programs it starts
// meanwhile live there too. Nothing the test does there reaches the
// machine's network. Needs CAP_NET_ADMIN (CI runs as root).
#pragma once

#include <string>
#include <vector>

namespace orvane::testsupport {

class NetNamespace {
public:
    // Enters the namespace and brings lo up; see entered().
    NetNamespace();
    // Back to the namespace the thread came from; the new one goes with
    // the last thread or socket in it.
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool entered() const { return entered_; }
    // Why not, for GTEST_SKIP.
    const std::string& error() const { return error_; }

    // Runs `ip` with args here, from the calling thread (the one that made
    // the object). Empty on success, else the command, its status and its
    // error output.
    std::string ip(const std::vector<std::string>& args) const;
    // One `ip -batch` run over the lines, for changes that must come fast.
    std::string ipBatch(const std::vector<std::string>& lines) const;

private:
    int home_ = -1; // the thread's namespace before
    bool entered_ = false;
    std::string error_;
};

} // namespace orvane::testsupport
