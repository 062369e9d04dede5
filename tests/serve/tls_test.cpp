// Off the loopback the page is served over TLS alone, with the certificate
// whose fingerprint the server printed; plain HTTP is never served there.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "serve_fixture.h"
#include "tls.h"

namespace ostrabel::test {
namespace {

using namespace std::chrono_literals;

class ServeTls : public ServeTest, public ::testing::Test {};

TEST_F(ServeTls, TheLanAddressIsServedOverTlsWithThePrintedFingerprintAndASecureCookie) {
    const std::string address = VirtualLan::pcAddress();
    ServedSite site(SiteOptions{.listen = address + ":5080", .tls = true});
    HttpClient https = site.Client();
    const HttpReply session = https.Get("/api/session", {{"Authorization", "Bearer " + site.token()}});
    EXPECT_EQ(session.status, 200);
    EXPECT_NE(session.body.find("\"tls\":true"), std::string::npos) << session.body;
    EXPECT_EQ(https.fingerprint(), site.fingerprint());
    EXPECT_EQ(site.fingerprint().size(), 32u * 3 - 1);

    const HttpReply login = https.Get("/login?token=" + site.token());
    EXPECT_EQ(login.status, 303);
    EXPECT_NE(login.Header("set-cookie").find("; Secure"), std::string::npos) << login.Header("set-cookie");

    // A plain request to the TLS port gets no HTTP answer: nothing of the
    // API ever crosses the LAN in the clear.
    RawConnection plain(address, 5080);
    plain.Write("GET /api/session HTTP/1.1\r\nHost: " + address + ":5080\r\nAuthorization: Bearer " + site.token() +
                "\r\n\r\n");
    bool closed = false;
    const std::string answer = plain.ReadUntilClosed(5s, &closed);
    EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("csrf"), std::string::npos) << answer;
    EXPECT_TRUE(closed);
}

TEST_F(ServeTls, PlainHttpIsNeverServedOffTheLoopback) {
    try {
        ServedSite site(SiteOptions{.listen = VirtualLan::pcAddress() + ":5080", .tls = false});
        FAIL() << "the server listened without TLS on " << VirtualLan::pcAddress();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("loopback alone"), std::string::npos) << e.what();
    }
    EXPECT_THROW(RawConnection(VirtualLan::pcAddress(), 5080), std::runtime_error);
}

TEST(ServeCertificate, TheSelfSignedCertificateIsKeptPrivateAndMadeAgainForAnotherAddress) {
    const std::string folder = "/tmp/ostrabel-serve-certificate-" + std::to_string(::getpid());
    std::string error;
    const auto first = serve::SelfSignedIdentity(folder, "198.18.0.1", {}, error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(first->made);
    for (const char* name : {"/tls-key.pem", "/tls-certificate.pem", ""}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 077, 0u) << folder + name;
    }
    const auto again = serve::SelfSignedIdentity(folder, "198.18.0.1", {}, error);
    ASSERT_TRUE(again) << error;
    EXPECT_FALSE(again->made);
    EXPECT_EQ(again->fingerprint, first->fingerprint);
    const auto moved = serve::SelfSignedIdentity(folder, "198.18.0.7", {}, error);
    ASSERT_TRUE(moved) << error;
    EXPECT_TRUE(moved->made);
    EXPECT_NE(moved->fingerprint, first->fingerprint);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ostrabel::test
