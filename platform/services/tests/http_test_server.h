// A small threaded HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for download tests: fixed
// answers per path, one connection per request ("Connection: close"), unknown paths 404. An answer
// may be held back for a while (a slow server); stopping the server ends every wait at once.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

// One thread accepts connections and starts a worker for each, which reads a request, looks up its
// answer and sends it. mu_ guards stopping_, workers_, routes_ and hits_; listen_ and port_ are
// set before the accepting thread starts. Routes may be added while the server runs.
class HttpTestServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    int delayMs = 0;       // held back this long (real time) before answering
    std::string location;  // a Location header (redirects)
  };

  HttpTestServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below reads back which it was.
    addr.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_, 64);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is already listening. Clients may connect as soon as the
    // constructor returns, because the backlog holds them until they are accepted.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~HttpTestServer() { Stop(); }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The order matters: set the flag, wake the delayed answers, join the accepting thread so that
  // no worker can be added, then join the workers and close the socket. Later calls return at
  // once, so the destructor may follow an explicit Stop.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The workers are moved out so that they are joined without the lock; they need mu_ to
      // finish, and joining them while holding it would deadlock.
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    close(listen_);
  }

  // Replaces an earlier answer for the path. A request that has already copied its answer is not
  // affected.
  void Route(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(answer);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::wstring WUrl(const std::string& path) const {
    std::string u = Url(path);
    // Widens character by character, which is enough for ASCII addresses.
    return std::wstring(u.begin(), u.end());
  }
  // Requests received for the path (query excluded).
  int Hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

  // A port on 127.0.0.1 where nothing listens.
  static int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
  }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
  }

  void AcceptLoop() {
    while (!Stopping()) {
      pollfd p{listen_, POLLIN, 0};
      // Waits at most 20 ms at a time, so Stop is noticed soon even when no client connects.
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  static const char* Reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 302: return "Found";
      case 404: return "Not Found";
      case 408: return "Request Timeout";
      case 500: return "Internal Server Error";
      default: return "Status";
    }
  }

  void Serve(int fd) {
    std::string request;
    char buf[2048];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads until the blank line that ends the headers and gives up after 5 seconds, on Stop, or
    // when the client closes. A request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !Stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path = "/";
    size_t sp = request.find(' ');
    if (sp != std::string::npos) {
      size_t end = request.find(' ', sp + 1);
      // The path stands between the first two spaces: "GET /pic.jpg?v=1 HTTP/1.1" gives
      // "/pic.jpg?v=1", which the next step cuts to "/pic.jpg".
      path = request.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
    }
    path = path.substr(0, path.find('?'));
    Answer answer;
    answer.status = 404;
    answer.body = "not found";
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Counted before any delay, and for unknown paths as well.
      ++hits_[path];
      auto it = routes_.find(path);
      if (it != routes_.end()) answer = it->second;
    }
    if (answer.delayMs > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      // The wait gives up mu_ while it sleeps, so a slow answer does not hold up other requests.
      // Stop ends it early, and the answer is then sent at once.
      cv_.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this] { return stopping_; });
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                      "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                      "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (!answer.location.empty()) out += "Location: " + answer.location + "\r\n";
    out += "\r\n" + answer.body;
    for (size_t sent = 0; sent < out.size();) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
      // gone away into an error instead of a signal that would end the test process.
      ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::map<std::string, Answer> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace qxtest
