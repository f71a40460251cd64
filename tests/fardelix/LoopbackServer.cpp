#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace oculane::testing {

namespace {

constexpr auto kLifetime = std::chrono::seconds(120);
constexpr int kMaxConnections = 500;

// send may write only part of the buffer, hence the loop; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away; nothing to answer any more
        sent += static_cast<std::size_t>(n);
    }
}

// Any status other than these three gets a generic reason phrase.
std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

// Reads the request head; empty when the client sent nothing usable in time.
std::string readHead(int fd) {
    std::string head;
    char buffer[4096];
    // Reading stops at the blank line ending the head, or once 64 KiB have arrived, whichever
    // comes first.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        // Each wait for more bytes is limited to 5 seconds.
        if (::poll(&p, 1, 5000) <= 0) return {};
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

}  // namespace

Route served(std::string body, Route::Body kind) {
    Route route;
    route.body = std::move(body);
    route.kind = kind;
    return route;
}

// The announced count is sent as Content-Length in place of the body's real size.
Route cutShort(std::string body, std::size_t announced) {
    Route route = served(std::move(body), Route::Body::Short);
    route.announced = announced;
    return route;
}

Route redirectTo(std::string location) {
    Route route;
    route.status = 302;
    route.location = std::move(location);
    return route;
}

// Unknown paths fall back to failing(404), so every failure reply carries this short body.
Route failing(int status) {
    Route route = served("no such file\n");
    route.status = status;
    return route;
}

LoopbackServer::LoopbackServer() {
    // Requests to this server must never go through a proxy the machine may configure; the
    // helper processes the tests start inherit this too.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    // SOCK_CLOEXEC keeps the listener out of processes the tests start.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads it back into port_.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // The thread starts last, so listener_ and port_ are set before run reads them.
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    // run checks stop_ between 50 ms polls, so join waits for at most one poll plus any reply in
    // progress.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::route(const std::string& path, Route route) {
    const std::lock_guard<std::mutex> guard(mutex_);
    // A later route for the same path replaces the earlier one.
    routes_[path] = std::move(route);
}

std::vector<Request> LoopbackServer::requests() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    // A copy is returned under the lock, so callers never see the vector while the server thread
    // appends to it.
    return requests_;
}

std::vector<std::string> LoopbackServer::paths() const {
    std::vector<std::string> out;
    for (const Request& request : requests()) out.push_back(request.path);
    return out;
}

void LoopbackServer::run() {
    const auto deadline = std::chrono::steady_clock::now() + kLifetime;
    int connections = 0;
    while (!stop_ && std::chrono::steady_clock::now() < deadline && connections < kMaxConnections) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections;
        // Connections are handled one after another, so a route's delay also holds back every
        // later client.
        answer(client);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }
}

void LoopbackServer::answer(int client) {
    const std::string head = readHead(client);
    if (head.empty()) return;
    Request request;
    std::istringstream lines(head);
    std::string method, line;
    lines >> method >> request.path;
    while (std::getline(lines, line)) {
        // Cutting at '\r' drops the line ending; for "User-Agent: x\r" the result is "x".
        if (line.rfind("User-Agent: ", 0) == 0) request.user_agent = line.substr(12, line.find('\r') - 12);
    }
    Route route = failing(404);
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        requests_.push_back(request);
        // The route is copied under the lock, so a concurrent route() call cannot change it during
        // the reply.
        if (const auto it = routes_.find(request.path); it != routes_.end()) route = it->second;
    }
    // The delay comes after the request is logged, so requests() already shows it while the client
    // waits.
    if (route.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(route.delay_ms));

    std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\nConnection: close\r\n";
    if (!route.location.empty()) reply += "Location: " + route.location + "\r\n";
    switch (route.kind) {
    case Route::Body::Sized:
        reply += "Content-Length: " + std::to_string(route.body.size()) + "\r\n\r\n" + route.body;
        break;
    case Route::Body::Short:
        reply += "Content-Length: " + std::to_string(route.announced) + "\r\n\r\n" + route.body;
        break;
    case Route::Body::Unsized:
        // With no length header, the body ends only when the connection is closed after sendAll.
        reply += "\r\n" + route.body;
        break;
    // One chunk is sent with its size in hex (26 bytes gives "1a"), and the terminating zero-size
    // chunk is never written.
    case Route::Body::CutChunked: {
        std::ostringstream size;
        size << std::hex << route.body.size();
        reply += "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + route.body + "\r\n";
        break;
    }
    }
    sendAll(client, reply);
}

}  // namespace oculane::testing
