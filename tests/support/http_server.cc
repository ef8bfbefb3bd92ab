/*
 * Answers HTTP requests on a loopback port with canned replies and records what was asked. The
 * constructor binds, listens and starts a thread in which serve() accepts one connection at a
 * time; handle() reads one request from it, stores it and sends the next reply. The test's thread
 * reads the stored requests through requests(), so mutex_ guards them.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace corvane::testing {

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  // An absent header and an empty one look the same here; has_header tells them apart.
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

namespace {

int bind_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Appends whatever has arrived to buf; false means ten seconds of silence, a closed connection or
// an error.
bool read_some(int fd, std::string& buf) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;  // bounded: a stuck client ends the exchange
  char tmp[65536];
  ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<size_t>(n));
  return true;
}

}  // namespace

uint16_t unused_port() {
  uint16_t port = 0;
  int fd = bind_loopback(port);
  ::close(fd);
  return port;
}

HttpServer::HttpServer(std::vector<CannedReply> replies) : replies_(std::move(replies)) {
  // With at least one reply present, the index taken from replies_.size() - 1 in handle() cannot
  // wrap around.
  if (replies_.empty()) replies_.push_back(CannedReply{});
  // The socket listens before the constructor returns, so a client may connect at once, even if
  // the thread has not yet run.
  listen_fd_ = bind_loopback(port_);
  if (::listen(listen_fd_, 16) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  // The thread must have ended before the socket it polls is closed.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout makes an idle server look at stop_ about every 50 ms.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void HttpServer::handle(int fd) {
  std::string buf;
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!read_some(fd, buf)) return;

  RecordedRequest req;
  std::string head = buf.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = eol + 2;
  }
  size_t length = 0;
  if (req.has_header("Content-Length")) length = std::stoul(req.header("Content-Length"));
  // Reading the head may already have brought in part of the body; only the rest is awaited.
  std::string body = buf.substr(head_end + 4);
  while (body.size() < length)
    if (!read_some(fd, body)) break;
  req.body = body.substr(0, length);

  CannedReply reply;
  {
    // The request is stored before the reply goes out, so a client that has its answer can count
    // on finding the request in requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    // The last reply repeats: with two replies, the third request gets the second one again.
    reply = replies_[std::min(next_reply_, replies_.size() - 1)];
    ++next_reply_;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : reply.headers) {
    out += k + ": " + v + "\r\n";
    // A Content-Length among the canned headers replaces the computed one, so a test can announce
    // a length of its own.
    if (::strcasecmp(k.c_str(), "Content-Length") == 0) has_length = true;
  }
  if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += reply.body;
  size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a client that has gone away into an error return; SIGPIPE would by
    // default end the test process.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace corvane::testing
