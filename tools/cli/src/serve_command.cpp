// `ostrabel serve`: the site page.  The link's session and the commands run
// on this thread, one at a time, as the page's queue hands them over; the
// page's HTTP server runs on a thread of its own.
#include <iostream>
#include <mutex>

#include "core_operations.h"
#include "doors.h"
#include "front_end.h"
#include "http_server.h"
#include "listen_address.h"
#include "ops/echo_text.h"
#include "platform/serve_system.h"
#include "run_inventory.h"
#include "run_log.h"
#include "secrets.h"
#include "serve_state.h"
#include "site.h"
#include "subcommands.h"
#include "tls.h"

namespace ostrabel::cli {
namespace {

constexpr const char* kPrefix = "ostrabel serve: ";

// Every action of the page, in the run's log beside its frames and results.
class LogRecord final : public serve::ActionRecord {
public:
    explicit LogRecord(FrameLog& log) : log_(log) {}
    void Record(const std::string& line) override { log_.WriteLine(line); }

private:
    FrameLog& log_;
};

// What a stop request (Ctrl+C, SIGTERM) reaches, from the thread that the
// system calls it on; static, since that thread may outlive the run.
// Both under gStopMutex: the stop reaches the site while the lock is held,
// and the run takes the site back under it, so that the site is never
// destroyed while that thread still tells it to stop.
std::mutex gStopMutex;
serve::Site* gRunning = nullptr;
bool gStopAsked = false;

int Refuse(const std::string& message) {
    std::cerr << kPrefix << message << "\n";
    return kExitUsage;
}

}  // namespace

int RunServe(const Invocation& invocation) {
    std::string error;
    const auto listen = serve::ParseListenAddress(invocation.listen, error);
    if (!listen) {
        return Refuse(error + "; nothing was started");
    }
    for (const std::string& name : invocation.allowHosts) {
        if (!serve::IsHostName(name)) {
            return Refuse("--allow-host: " + Quoted(name) + " is not a host name (letters, digits, '-' and '.')");
        }
    }
    const bool ownCertificate = !invocation.tlsCertificate.empty() || !invocation.tlsKey.empty();
    if (!serve::TlsAvailable() && (!listen->IsLoopback() || ownCertificate)) {
        // Plain HTTP off the loopback would carry the token and the session
        // across the LAN for anyone to read.
        return Refuse("--listen " + listen->text() +
                      ": off this machine's loopback the page is served over TLS alone, and this build of ostrabel "
                      "has no TLS; listen on 127.0.0.1 (the default) and reach the page from this machine");
    }
    if (invocation.tlsCertificate.empty() != invocation.tlsKey.empty()) {
        return Refuse("--tls-cert and --tls-key go together: the certificate and its private key");
    }
    std::string token;
    if (!invocation.tokenFile.empty()) {
        const auto kept = serve::ReadTokenFile(invocation.tokenFile, error);
        if (!kept) {
            return Refuse(error);
        }
        token = *kept;
    } else if (const auto fresh = serve::NewSecret()) {
        token = *fresh;
    } else {
        std::cerr << kPrefix << "the system's random generator gave no token; nothing was started\n";
        return kExitLinkFailed;
    }
    std::optional<serve::TlsIdentity> identity;
    const std::string stateFolder = serve::StateFolder();
    if (ownCertificate) {
        identity = serve::LoadTlsIdentity(invocation.tlsCertificate, invocation.tlsKey, error);
        if (!identity) {
            return Refuse(error);
        }
    } else if (!listen->IsLoopback()) {
        if (stateFolder.empty()) {
            return Refuse("no state folder for the certificate: set HOME or XDG_STATE_HOME, or give --tls-cert");
        }
        identity = serve::SelfSignedIdentity(stateFolder, listen->host, invocation.allowHosts, error);
        if (!identity) {
            std::cerr << kPrefix << "no certificate: " << error << "\n";
            return kExitLinkFailed;
        }
    }

    // Before any other thread starts, so that a stop request reaches the
    // one that waits for it and no other.
    serve::OnStopRequest([] {
        const std::lock_guard lock(gStopMutex);
        gStopAsked = true;
        if (gRunning != nullptr) {
            gRunning->Stop();
        }
    });
    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    std::optional<LogRecord> record;
    if (FrameLog* log = RunLog()) {
        record.emplace(*log);
    }
    serve::CoreSettings core;
    core.search = {invocation.searchRounds, invocation.searchWaitMs, invocation.roundGapMs};
    core.command = SettingsOf(invocation, invocation.waitTimeMs.value_or(kDefaultWaitTimeMs));
    // The inventory as every run of the tool keeps it; a fault of its store
    // is told once, here at the start when the store cannot be opened, and
    // the page works on without it.
    std::string why;
    const inventory::StoreChoice choice = InventoryChoice(invocation, why);
    if (choice.path.empty() && !why.empty()) {
        std::cerr << kPrefix << "inventory: " << why << "; nothing is recorded (--inventory FILE names one)\n";
    }
    inventory::Recorder recorder;
    if (!choice.path.empty()) {
        recorder = inventory::Recorder(choice, [](const inventory::StoreError& fault) {
            std::cout << std::flush;
            std::cerr << kPrefix << "inventory: " << fault.what() << "\n";
        });
        recorder.Open();
    }
    serve::CoreOperations operations(*link, core, recorder);
    serve::ServerSettings settings{*listen, token, invocation.allowHosts, identity, OSTRABEL_TOOL_VERSION, {}};
    serve::HttpServer server(settings);
    serve::Site site(operations, server.feed(), record ? &*record : nullptr);
    if (!server.Start(site, error)) {
        std::cerr << kPrefix << error << "\n";
        return kExitLinkFailed;
    }
    const std::string page = server.origin() + "/";
    if (!stateFolder.empty() &&
        !serve::WriteServeState(
            stateFolder, {serve::OwnProcessId(), page, identity ? identity->fingerprint : std::string()}, error)) {
        std::cerr << kPrefix << "other runs of ostrabel will not know that this one has the link: " << error << "\n";
    }

    std::cout << kPrefix << "the page is at " << page << "\n";
    if (invocation.tokenFile.empty()) {
        std::cout << kPrefix << "log in by opening " << page << "login?token=" << token
                  << " (a new token at each start)\n"
                  << kPrefix << "scripts send the header \"Authorization: Bearer " << token << "\"\n";
    } else {
        // The token stays in its file: this output may go to a journal.
        std::cout << kPrefix << "log in by opening " << page << "login?token=TOKEN, TOKEN being the line of "
                  << invocation.tokenFile << "\n";
    }
    if (identity) {
        std::cout << kPrefix << "its TLS certificate"
                  << (ownCertificate
                          ? " (" + invocation.tlsCertificate + ")"
                          : std::string(identity->made ? " (made now, kept in " : " (kept in ") + stateFolder + ")")
                  << " has the SHA-256 fingerprint " << identity->fingerprint
                  << "; trust the page only where the browser shows the same\n";
    }
    std::cout << kPrefix << "it holds the link (UDP port 5002) until Ctrl+C or SIGTERM stops it" << std::endl;

    {
        const std::lock_guard lock(gStopMutex);
        gRunning = &site;
        if (gStopAsked) {
            site.Stop();
        }
    }
    site.Run();
    {
        const std::lock_guard lock(gStopMutex);
        gRunning = nullptr;
    }
    server.Stop();
    if (!stateFolder.empty()) {
        serve::RemoveServeState(stateFolder);
    }
    std::cout << kPrefix << "stopped" << std::endl;
    return kExitOk;
}

}  // namespace ostrabel::cli
