/*
 * Answers HTTP requests on a loopback socket from one background thread, one connection at a time.
 * Serve accepts a connection and Answer reads the request head, records it, copies the matching
 * route and sends it, pausing in Wait where the response asks for it. The test thread steers this
 * through Route, Release and Requests; mutex_ guards the state both threads touch, and wake_ ends
 * a pause on a release or on shutdown.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace xorm_test {
namespace {

const char *Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// The value of a header of the request head, "" without one.
std::string HeaderValue(const std::string &head, const char *name) {
  size_t at = 0;
  size_t length = strlen(name);
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    // Each candidate starts just after a CR LF, which skips the request line; the size test leaves
    // room for the colon.
    if (head.size() - at > length && !strncasecmp(head.c_str() + at, name, length) &&
        head[at + length] == ':') {
      size_t start = head.find_first_not_of(' ', at + length + 1);
      size_t end = head.find("\r\n", at);
      if (start == std::string::npos || start > end) return "";
      return head.substr(start, end - start);
    }
  }
  return "";
}

}  // namespace

HttpServer::HttpServer() {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  // sin_port stays 0, so the system picks a free port and getsockname reads it back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  if (listener_ < 0 || bind(listener_, (sockaddr *)&a, sizeof(a)) != 0 ||
      listen(listener_, 8) != 0 || getsockname(listener_, (sockaddr *)&a, &length) != 0) {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that Wait cannot miss it between testing its condition and going to
    // sleep. The thread is joined before the listener closes, since Serve still polls it.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::string HttpServer::Url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::Route(const std::string &path, const HttpResponse &response) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = response;
}

void HttpServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A count rather than a flag: a release given before the server reaches Wait is kept for it.
    releases_++;
  }
  wake_.notify_all();
}

bool HttpServer::Holding() {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

std::vector<HttpRequest> HttpServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpServer::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  holding_ = true;
  wake_.wait(lock, [this] { return releases_ > 0 || stopping_; });
  holding_ = false;
  if (stopping_) return false;
  releases_--;
  return true;
}

bool HttpServer::SendAll(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes. MSG_NOSIGNAL turns a client that has gone into an
    // error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

void HttpServer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    pollfd ready = {listener_, POLLIN, 0};
    // The timeout of 50 ms bounds how long an idle server takes to notice stopping_.
    if (poll(&ready, 1, 50) <= 0) continue;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    // Lets small pieces leave at once instead of being held back to be merged with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    Answer(fd);
    close(fd);
  }
}

// One request on the connection, then the connection closes.
void HttpServer::Answer(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) return;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    head.append(buffer, size_t(n));
  }
  HttpRequest request;
  request.line = head.substr(0, head.find("\r\n"));
  request.referer = HeaderValue(head, "Referer");
  request.userAgent = HeaderValue(head, "User-Agent");
  std::string path;
  size_t space = request.line.find(' ');
  if (space != std::string::npos) {
    // The path stops at the query: "GET /a?x=1 HTTP/1.1" has its space at 3 and the end at 6,
    // giving "/a".
    size_t end = request.line.find_first_of(" ?", space + 1);
    path = request.line.substr(space + 1, end - space - 1);
  }
  HttpResponse response;
  response.status = 404;
  response.pieces = {"not found"};
  {
    // The request is recorded before any stall, so a test can see it while the answer is held. The
    // lock must end here because Wait takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    auto route = routes_.find(path);
    if (route != routes_.end()) response = route->second;
  }
  if (response.stall && !Wait()) return;
  size_t total = 0;
  for (const std::string &piece : response.pieces) total += piece.size();
  std::string answer = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       Reason(response.status) + "\r\nConnection: close\r\n";
  if (response.contentLength) answer += "Content-Length: " + std::to_string(total) + "\r\n";
  for (const std::string &line : response.headers) answer += line + "\r\n";
  answer += "\r\n";
  if (!SendAll(fd, answer)) return;
  for (size_t i = 0; i < response.pieces.size(); i++) {
    if (!SendAll(fd, response.pieces[i])) return;
    // No wait follows the last piece, so three pieces need two releases, plus one if the response
    // stalls.
    if (response.holdBetweenPieces && i + 1 < response.pieces.size() && !Wait()) return;
  }
  shutdown(fd, SHUT_WR);
  // Lets the client read everything before the connection goes.
  pollfd ready = {fd, POLLIN, 0};
  poll(&ready, 1, 1000);
}

}  // namespace xorm_test
