// The server in a test: the real HttpServer and Site, with fake operations
// that record every command that reached them (so that a test sees that a
// refused request sent nothing), on the loopback or the LAN address of the
// PC host of a virtual LAN that the test makes.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "http_server.h"
#include "operations.h"
#include "site.h"
#include "virtual_lan.h"

namespace ostrabel::test {

class FakeOperations final : public serve::Operations {
public:
    // What a search finds.
    std::vector<serve::TerminalRow> lan;
    // What the checks refuse, for every change.
    std::vector<std::string> refusals;

    serve::Outcome Run(const serve::Command& command, const serve::RunBy& by, serve::CommandEvents& events) override;
    std::vector<std::string> Check(const serve::Command& command,
                                   const std::vector<serve::TerminalRow>& known) override;
    serve::PlanPreview Preview(std::string_view plan, const std::vector<serve::TerminalRow>& known) override;

    // What reached run(), described as the tool describes it.
    std::vector<std::string> ran() const;
    // Until release(), every command waits in run() before it acts.
    void Hold();
    void Release();

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<std::string> ran_;
};

class RecordedLines final : public serve::ActionRecord {
public:
    void Record(const std::string& line) override;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct SiteOptions {
    std::string listen = "127.0.0.1:5080";
    bool tls = false;
    std::vector<std::string> allowHosts{};
    serve::Limits limits{};
};

// Must be made on a thread inside the LAN's PC host (VirtualLan::EnterPc):
// the server's thread is born there.
class ServedSite {
public:
    explicit ServedSite(SiteOptions options = {});
    ~ServedSite();

    HttpClient Client() const;
    std::string host() const { return settings_.listen.text(); }
    std::string origin() const { return server_->origin(); }
    const std::string& token() const { return settings_.token; }
    const std::string& fingerprint() const { return settings_.tls->fingerprint; }

    // Logs in through GET /login and returns the cookie header's value and
    // the session's CSRF value.
    struct Login {
        std::string cookie;  // "ostrabel_session=..."
        std::string csrf;
    };
    Login LogIn();

    FakeOperations operations;
    RecordedLines record;

private:
    serve::ServerSettings settings_;
    std::unique_ptr<serve::HttpServer> server_;
    std::unique_ptr<serve::Site> site_;
    std::thread worker_;
};

// A LAN of its own for a test, whose PC host the calling thread enters.
class ServeTest {
protected:
    ServeTest() : lan_(0) { lan_.EnterPc(); }
    VirtualLan lan_;
};

}  // namespace ostrabel::test
