// ostrabel.exe serve under Wine, in the PC host of a virtual LAN with three
// simulated terminals: the page on the loopback answers the bearer token
// and nothing else, runs a search on the LAN, and has the link while it
// runs; a LAN address is refused at once, since this build has no TLS.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "tool_process.h"
#include "wine_lan.h"

namespace ostrabel::wintest {
namespace {

// One request on a connection of its own; the whole answer, until the
// server closes it or 10 s pass.
std::string Ask(const std::string& request) {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(5080);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
        ::send(s, request.data(), static_cast<int>(request.size()), 0);
        DWORD timeout = 10000;
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buffer[4096];
        for (int got; (got = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::closesocket(s);
    return answer;
}

std::string Request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = {}) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:5080\r\nConnection: close\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(WineServe, TheLoopbackPageAnswersTheBearerTokenAloneAndRunsASearchOnTheLan) {
    const std::string folder = ProgramFolder();
    const std::string tokenFile = folder + "serve-token.txt";
    const std::string token(48, 't');
    std::ofstream(tokenFile) << token << "\n";
    ToolProcess serve("serve --token-file \"" + tokenFile + "\"");
    ASSERT_TRUE(serve.started());
    ASSERT_TRUE(serve.Says("it holds the link", 20s)) << serve.Output();
    EXPECT_TRUE(serve.Holds("the page is at http://127.0.0.1:5080/")) << serve.Output();
    EXPECT_FALSE(serve.Holds(token)) << serve.Output();

    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    const std::string session = Ask(Request("GET", "/api/session", bearer));
    EXPECT_EQ(session.rfind("HTTP/1.1 200", 0), 0u) << session;
    EXPECT_NE(session.find("\"csrf\":"), std::string::npos) << session;
    EXPECT_NE(session.find("\"tls\":false"), std::string::npos) << session;
    EXPECT_EQ(Ask(Request("GET", "/api/session", "")).rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_EQ(Ask(Request("GET", "/api/session", "Authorization: Bearer " + std::string(48, 'u') + "\r\n"))
                  .rfind("HTTP/1.1 401", 0),
              0u);
    EXPECT_EQ(Ask(Request("POST", "/api/search", bearer, "{}")).rfind("HTTP/1.1 403", 0), 0u);

    const std::string queued = Ask(Request("POST", "/api/search", bearer + "X-Ostrabel-CSRF: 1\r\n", "{}"));
    ASSERT_EQ(queued.rfind("HTTP/1.1 202", 0), 0u) << queued;
    std::string list;
    RunUntil(
        [&] {
            list = Ask(Request("GET", "/api/terminals", bearer));
            return list.find("\"count\":" + std::to_string(TerminalCount())) != std::string::npos;
        },
        20s);
    for (int i = 1; i <= TerminalCount(); ++i) {
        EXPECT_NE(list.find("\"ip\":\"" + TerminalAddress(i) + "\",\"mac\":\"" + TerminalMacText(i) + "\""),
                  std::string::npos)
            << list;
    }

    // Meanwhile the port is the page's, and a search of the tool says so.
    ToolProcess search("search --wait 500");
    EXPECT_EQ(search.Exit(20s), 4u) << search.Output();
    EXPECT_TRUE(search.Holds("`ostrabel serve` (process ")) << search.Output();
    EXPECT_TRUE(search.Holds("use its page at http://127.0.0.1:5080/")) << search.Output();
}

TEST(WineServe, ALanAddressIsRefusedAtOnceSinceThisBuildHasNoTls) {
    ToolProcess serve("serve --listen " + PcAddress() + ":5080");
    EXPECT_EQ(serve.Exit(20s), 2u) << serve.Output();
    EXPECT_TRUE(serve.Holds("this build of ostrabel has no TLS")) << serve.Output();
}

}  // namespace
}  // namespace ostrabel::wintest
