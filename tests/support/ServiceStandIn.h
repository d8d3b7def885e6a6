#pragma once
// A loopback stand-in of the maker's web services for tests: an HTTP (or HTTPS) server on
// 127.0.0.1 and a free port that records every request it receives (method, path, headers, the
// raw body byte for byte, and the decoded fields of a form body) and answers each route with a
// scripted status and body. Routes are added by the tests that need them; a request to a route
// nobody scripted is answered 404 and recorded too.
//
// Bodies are recorded exactly as sent, whatever their content type: a multipart body is not
// parsed, so a test can compare it byte for byte.
//
// It runs on the demo services' host, so the services' real handlers can be mounted on it
// (Host(), DemoServices::Mount): a scripted reply of a route still wins over a mounted handler.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/demo-services/ServiceHost.h"

namespace zenolo::test {

// The requests and replies of the services' own host: the stand-in records the one and scripts
// the other.
using RecordedRequest = services::ServiceRequest;
using ScriptedReply = services::ServiceReply;
using services::GeneratedByte;

class ServiceStandIn
{
public:
    // Plain HTTP.
    ServiceStandIn();
    // HTTPS with the given PEM certificate and key.
    ServiceStandIn(const std::filesystem::path &certificate, const std::filesystem::path &key);
    ~ServiceStandIn();
    ServiceStandIn(const ServiceStandIn &) = delete;
    ServiceStandIn &operator=(const ServiceStandIn &) = delete;

    // Listens on 127.0.0.1 and a free port; false when it cannot.
    bool Start();
    // Stops listening; later connections are refused.
    void Stop();
    bool IsRunning() const;

    int Port() const;
    // "http://127.0.0.1:<port>" (or https).
    std::string BaseUrl() const;

    // Every request of method ("GET", "POST") to path gets this reply.
    void SetReply(const std::string &method, const std::string &path, ScriptedReply reply);
    // The next request to that route gets this reply; later ones the route's usual reply.
    void QueueReply(const std::string &method, const std::string &path, ScriptedReply reply);

    std::vector<RecordedRequest> Requests() const;
    RecordedRequest LastRequest() const;
    std::size_t RequestCount() const;
    void ClearRequests();

    // The host the stand-in runs on, for mounting real handlers.
    services::ServiceHost &Host();

    // A loopback port on which nothing listens (connections to it are refused).
    static int ClosedPort();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// Makes a self-signed certificate for "localhost" and 127.0.0.1 with its key, in folder, with the
// openssl command-line tool; moreNames adds names to it as the tool writes them
// ("IP:192.0.2.10,DNS:shop.test"). False (and a message on stderr) when the tool fails.
bool MakeSelfSignedCertificate(const std::filesystem::path &folder,
                               std::filesystem::path &certificate, std::filesystem::path &key,
                               const std::string &moreNames = {});

} // namespace zenolo::test
