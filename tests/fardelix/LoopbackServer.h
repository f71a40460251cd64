#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: it answers one connection at a
// time from a table of routes, records each request, and stops when destroyed or after a
// fixed lifetime, whichever comes first.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oculane::testing {

struct Route {
    enum class Body {
        Sized,       // Content-Length and the whole body
        Short,       // announces `announced` bytes, sends the body, closes
        Unsized,     // no Content-Length; the body ends when the connection closes
        CutChunked,  // chunked encoding, connection closed before the last chunk
    };
    int status = 200;
    std::string body;
    Body kind = Body::Sized;
    std::size_t announced = 0;
    std::string location;  // sent as Location (for redirects)
    int delay_ms = 0;      // before the answer
};

// A 200 answer with `body`.
Route served(std::string body, Route::Body kind = Route::Body::Sized);
// A 200 answer that announces `announced` bytes and sends only `body`.
Route cutShort(std::string body, std::size_t announced);
Route redirectTo(std::string location);
Route failing(int status);

struct Request {
    std::string path;
    std::string user_agent;
};

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;
    void route(const std::string& path, Route route);
    std::vector<Request> requests() const;
    // Paths requested, in order.
    std::vector<std::string> paths() const;

private:
    void run();
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace oculane::testing
