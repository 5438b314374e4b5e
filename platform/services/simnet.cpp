// The simulated network's downloads: the bus command "sim.net.download" with a path (the driver's
// "post sim.net.download /notes.txt") serves that path from a loopback HTTP server (127.0.0.1, a
// port the system picks, for this one download) and posts "im.service.http.download.req" as a
// client module would, with the id "sim.download.<n>". The reply's outcome is printed on standard
// output, one line:
//   sim: download /notes.txt: result 0, 44 bytes as served, file <path>
//   sim: download /notes.txt: result -1
// The server sleeps in poll until a connection or its stop comes, and stops with the reply (or
// after 60 s without one).
#include "platform/services/sim/simnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/codepage.h"
#include "platform/services/qxparams_http.h"
#include "platform/services/sim/simbus.h"
#include "platform/win/files.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// Must match the end of the reply prefix in SubscribeSimNetwork, or the replies would not reach
// OnDownloadReply.
constexpr wchar_t kIdPrefix[] = L"sim.download.";
constexpr int kIdleLimitMs = 60000;

// Answers GET of one path with one body, on 127.0.0.1, until stopped.
class OneFileServer {
 public:
  OneFileServer(std::string path, std::string body) : path_(std::move(path)), body_(std::move(body)) {}
  ~OneFileServer() { Stop(); }

  // On failure no thread is running, and the destructor closes whatever descriptors were opened.
  bool Start() {
    if (pipe(wake_) != 0) return false;
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, which makes bind pick a free one; getsockname then reads it back for Url,
    // so Url is meaningful only after a successful Start.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return false;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "sim net");
      Loop();
    });
    return true;
  }
  // Can be called twice, as happens when the destructor follows an explicit call: by then the
  // thread is joined and the descriptors are -1.
  void Stop() {
    if (thread_.joinable()) {
      // One byte in the pipe wakes the poll in Loop. The thread must be joined before the
      // descriptors are closed, or it could poll a number that has been closed or reused.
      const char c = 1;
      (void)!write(wake_[1], &c, 1);
      thread_.join();
    }
    for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  std::wstring Url() const { return L"http://127.0.0.1:" + std::to_wstring(port_) + qx::Utf8ToWideStd(path_); }
  const std::string& Body() const { return body_; }

 private:
  void Loop() {
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The limit applies to each wait, so a connection starts it afresh. The stop pipe is checked
      // before accept and wins when both are ready.
      if (poll(p, 2, kIdleLimitMs) <= 0 || (p[1].revents & POLLIN)) return;
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd >= 0) Serve(fd);
    }
  }
  // Runs on the server's thread, one connection at a time, so Stop waits for a request being
  // answered.
  void Serve(int fd) {
    std::string request;
    char buf[2048];
    // Reads up to the blank line that ends the headers. A client that sends nothing for 5 s,
    // closes early or reaches 64 KB ends the loop, and what has come so far is judged.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const size_t sp = request.find(' ');
    // For "GET /notes.txt HTTP/1.1" sp is 3 and end is 14, so the 10 characters from index 4 are
    // compared with path_. A query after "?" is left out of the comparison.
    const size_t end = sp == std::string::npos ? sp : request.find_first_of(" ?", sp + 1);
    const bool found = sp != std::string::npos && request.compare(0, sp, "GET") == 0 &&
                       request.substr(sp + 1, end == std::string::npos ? end : end - sp - 1) == path_;
    const std::string body = found ? body_ : "not found";
    const std::string out = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                            "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < out.size();) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the client into an error instead of a SIGPIPE that would end the process.
      const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  std::string path_, body_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

// A download whose reply has not come yet; it owns the server, which keeps running for that long.
struct Pending {
  std::string path;
  std::unique_ptr<OneFileServer> server;
};

struct State {
  std::mutex mu;
  std::atomic<int> next{0};
  std::map<std::wstring, Pending> pending;
};
// Never deleted, so no destructor runs at process exit while a server thread may still be going.
State& St() {
  static auto* s = new State;
  return *s;
}

void Say(const std::string& line) { SimSay(line); }

std::string RootText(IUnknown* param) { return qx::WideToUtf8Std(SimRootText(param)); }

void OnDownloadCommand(IUnknown* param) {
  std::string path = RootText(param);
  // Serve cuts the request's path at a space or "?", and a "#" part is not sent to a server, so a
  // path with one of these could never match.
  if (path.empty() || path[0] != '/' || path.find_first_of(" \t\r\n?#") != std::string::npos) {
    Say("download needs a path such as /notes.txt, not '" + path + "'");
    return;
  }
  // For /notes.txt the body is 33 characters of text, the 10 of the path and a line feed: 44
  // bytes.
  auto server = std::make_unique<OneFileServer>(path, "Served by the simulated network: " + path + "\n");
  if (!server->Start()) {
    Say("download " + path + ": the loopback server cannot start");
    return;
  }
  CHttpDownloadReqPtr req(CHttpDownloadReq::Create());
  const std::wstring id = kIdPrefix + std::to_wstring(++St().next);
  req->strId = id.c_str();
  req->strUrl = server->Url().c_str();
  {
    // Entered before the request is posted, so that even a very quick reply finds its entry. The
    // URL has to be read earlier, as the server is moved away here.
    std::lock_guard<std::mutex> lock(St().mu);
    St().pending[id] = Pending{path, std::move(server)};
  }
  PostSimMessage(L"im.service.http.download.req", req.GetInterfacePtr());
}

void OnDownloadReply(const std::wstring& message, IUnknown* param) {
  CHttpDownloadRspPtr rsp(param);
  // The reply's name ends in the request's id: "im.service.http.download.rsp.sim.download.1"
  // leaves "sim.download.1", the key in pending.
  const std::wstring id = message.substr(wcslen(L"im.service.http.download.rsp."));
  Pending done;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    auto it = St().pending.find(id);
    if (it == St().pending.end()) return;
    // Taken out under the lock, so a second reply with the same id finds nothing and is ignored.
    // Stop comes after the lock is released because it may wait for the server's thread.
    done = std::move(it->second);
    St().pending.erase(it);
  }
  done.server->Stop();
  if (!rsp) {
    Say("download " + done.path + ": a reply without a record");
    return;
  }
  std::string line = "download " + done.path + ": result " + std::to_string(rsp->nResult);
  if (rsp->nResult == 0) {
    std::string bytes;
    const bool read = qx::ReadFileBytes(rsp->strFilePath.GetString(), &bytes);
    // The file is compared with the body the server still holds after Stop; one that cannot be
    // read is reported as differing.
    line += ", " + std::to_string(bytes.size()) + " bytes " +
            (read && bytes == done.server->Body() ? "as served" : "that differ from what was served") + ", file " +
            qx::WideToUtf8Std(rsp->strFilePath.GetString());
  }
  Say(line);
}

}  // namespace

void SubscribeSimNetwork() {
  SubscribeSim(L"sim.net.download", [](const std::wstring&, IUnknown* param) { OnDownloadCommand(param); });
  // The final "." makes this a prefix subscription, which catches the replies to every numbered
  // download of this side and leaves other modules' downloads alone.
  SubscribeSim(L"im.service.http.download.rsp.sim.download.", OnDownloadReply);
}

}  // namespace qx::services
