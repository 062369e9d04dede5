// A virtual LAN for tests: network namespaces on one bridge, made by
// scripts/vlan, and the guard that keeps test traffic inside them.
#pragma once

#include <functional>
#include <set>
#include <vector>
#include <string>
#include <sys/types.h>

// RunProgram, which the tests use beside the LAN.
#include "child_process.h"

namespace ostrabel::test {

// Aborts the test program with an explanation unless the calling thread is in
// a network namespace that a VirtualLan of this process made.  Test code calls
// it before it binds port 5002 or sends anything.
void RequireTestNamespace();

// The inode of the calling thread's network namespace.
ino_t CurrentNamespaceInode();

// What scripts/vlan makes: terminal hosts with one address each, a crowd host
// whose eth0 carries many terminal addresses, on one LAN or on each of two
// (the PC then has a second network card on the second bridge).
struct LanLayout {
    int terminals = 1;  // terminal hosts per LAN (0 to 250)
    int crowd = 0;      // addresses of the crowd host per LAN (0 to 12000; 0: no crowd host)
    int lans = 1;       // 1 or 2
    std::string id{};   // the LAN's id; empty: a fresh one
};

// The LAN lives no longer than the process that made it: a normal destructor
// removes it at once, and when the process dies in any other way (a crash,
// SIGKILL from a test runner's time-out), even while the LAN is still being
// built, a guard process of scripts/vlan removes it.
class VirtualLan {
public:
    // Makes a LAN with one PC host and `terminals` terminal hosts (0 to 250).
    explicit VirtualLan(int terminals);
    explicit VirtualLan(LanLayout layout);
    ~VirtualLan();
    VirtualLan(const VirtualLan&) = delete;
    VirtualLan& operator=(const VirtualLan&) = delete;

    const std::string& id() const { return id_; }
    int terminals() const { return layout_.terminals; }
    int crowd() const { return layout_.crowd; }
    int lans() const { return layout_.lans; }
    std::string pcNamespace() const { return id_ + "-pc"; }
    // `lan` is 1 or 2 throughout; the PC's card on LAN n is eth<n-1>.
    static std::string pcAddress(int lan = 1) { return Net(lan) + ".0.1"; }
    static std::string pcInterface(int lan = 1) { return "eth" + std::to_string(lan - 1); }
    // 1-based, as the script numbers them.
    std::string terminalNamespace(int i, int lan = 1) const {
        return id_ + (lan == 1 ? "-t" : "-u") + std::to_string(i);
    }
    static std::string terminalAddress(int i, int lan = 1) { return Net(lan) + ".1." + std::to_string(i); }
    std::string crowdNamespace(int lan = 1) const { return id_ + "-c" + std::to_string(lan); }
    // Address k (1-based) of the crowd host.
    static std::string crowdAddress(int k, int lan = 1) {
        return Net(lan) + "." + std::to_string(16 + (k - 1) / 250) + "." + std::to_string((k - 1) % 250 + 1);
    }

    // Moves the calling thread into the PC host.  Threads that it starts
    // afterwards are born there too.
    void EnterPc() const;
    // Moves the calling thread into the namespace `name` of this LAN.
    void Enter(const std::string& name) const;
    // Runs `body` on a new thread inside the namespace `name` and waits for it.
    void RunIn(const std::string& name, const std::function<void()>& body) const;

    // Path of scripts/vlan in the source tree.
    static std::string script();

private:
    static std::string Net(int lan) { return lan == 2 ? "198.19" : "198.18"; }
    std::vector<std::string> namespaces() const;

    std::string id_;
    LanLayout layout_;
    int guardFd_ = -1;  // the write end of the guard's pipe, held by this process alone
};

}  // namespace ostrabel::test
