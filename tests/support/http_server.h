// A small HTTP server on a loopback port of its own (chosen free by the
// system) with one thread, for the download tests: chosen status codes,
// headers and bodies per path, bodies sent in pieces that wait for the test
// between them, and a record of every request.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xorm_test {

struct HttpResponse {
  int status = 200;
  std::vector<std::string> headers;  // whole header lines without CR LF
  std::vector<std::string> pieces;   // the body, each piece sent on its own
  // After each piece but the last the server waits for Release(): the test
  // decides when the client gets the next one. A piece count of 0 sends an
  // empty body.
  bool holdBetweenPieces = false;
  // Waits for Release() before any byte of the answer (a stalled server).
  bool stall = false;
  bool contentLength = true;  // a Content-Length header for the whole body
};

struct HttpRequest {
  std::string line;  // "GET /path HTTP/1.1"
  std::string referer;
  std::string userAgent;
};

class HttpServer {
 public:
  // Listening once constructed; port() is 0 when no socket could be opened.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string Url(const std::string &path) const;
  // The answer to requests of path (without the query); unknown paths get 404.
  void Route(const std::string &path, const HttpResponse &response);
  // Lets a held answer go on by one step.
  void Release();
  // Whether the server is waiting for Release() right now.
  bool Holding();
  std::vector<HttpRequest> Requests();

 private:
  void Serve();
  void Answer(int fd);
  bool Wait();  // false when the server is stopping
  bool SendAll(int fd, const std::string &bytes);

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  int releases_ = 0;
  bool holding_ = false;
  bool stopping_ = false;
  std::map<std::string, HttpResponse> routes_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace xorm_test
