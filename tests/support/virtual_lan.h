// A virtual LAN for tests: network namespaces on one bridge, made by
// scripts/vlan, and the guard that keeps test traffic inside them.
#pragma once

#include <functional>
#include <set>
#include <vector>
#include <string>
#include <sys/types.h>

namespace ostrabel::test {

// Aborts the test program with an explanation unless the calling thread is in
// a network namespace that a VirtualLan of this process made.  Test code calls
// it before it binds port 5002 or sends anything.
void RequireTestNamespace();

// The inode of the calling thread's network namespace.
ino_t CurrentNamespaceInode();

class VirtualLan {
public:
    // Makes a LAN with one PC host and `terminals` terminal hosts (0 to 250).
    explicit VirtualLan(int terminals);
    ~VirtualLan();
    VirtualLan(const VirtualLan&) = delete;
    VirtualLan& operator=(const VirtualLan&) = delete;

    const std::string& id() const { return id_; }
    int terminals() const { return terminals_; }
    std::string pcNamespace() const { return id_ + "-pc"; }
    std::string pcAddress() const { return "198.18.0.1"; }
    // 1-based, as the script numbers them.
    std::string terminalNamespace(int i) const { return id_ + "-t" + std::to_string(i); }
    static std::string terminalAddress(int i) { return "198.18.1." + std::to_string(i); }

    // Moves the calling thread into the PC host.  Threads that it starts
    // afterwards are born there too.
    void enterPc() const;
    // Moves the calling thread into the namespace `name` of this LAN.
    void enter(const std::string& name) const;
    // Runs `body` on a new thread inside the namespace `name` and waits for it.
    void runIn(const std::string& name, const std::function<void()>& body) const;

    // Path of scripts/vlan in the source tree.
    static std::string script();

private:
    std::string id_;
    int terminals_;
};

// Runs a program with its arguments (no shell) and returns its exit status;
// its standard output goes to `output` when that is not null.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace ostrabel::test
