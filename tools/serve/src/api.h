// The JSON API that the page and scripts share (GET /api/..., POST
// /api/...) and the page's own files, for requests that have passed the
// doors already.  Each request is answered at once: a command is queued on
// the site and answered 202 with its job, whose progress and results follow
// as events.
#pragma once

#include <string>

#include <boost/beast/http.hpp>

#include "doors.h"
#include "site.h"

namespace ostrabel::serve {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct ServerInfo {
    std::string version;
    std::string listen;  // "127.0.0.1:5080"
    bool tls = false;
};

struct Reply {
    Response response;
    // GET /api/events: the connection becomes the caller's event stream
    // (the response is its header).
    bool events = false;
};

class Api {
public:
    Api(Site& site, ServerInfo info);

    Reply Handle(const Request& request, const Caller& caller);

private:
    Response Get(std::string_view path, std::string_view query, const Request& request, const Caller& caller,
                 bool& events);
    Response Post(std::string_view path, std::string_view query, const Request& request, const Caller& caller);
    Response Queued(Command command, const Caller& caller, const Request& request);

    Site& site_;
    ServerInfo info_;
};

// A JSON answer with the API's headers (no caching).
Response JsonResponse(http::status status, const std::string& body, const Request& request);
Response ErrorResponse(http::status status, const std::string& message, const Request& request);

}  // namespace ostrabel::serve
