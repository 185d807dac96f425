// A ResponseWriter that keeps what a handler answered, for in-process tests.
#pragma once

#include <map>
#include <string>

#include "http/http.h"

struct Recorder : kelvra::http::ResponseWriter {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  void SetHeader(std::string_view n, std::string_view v) override { headers[std::string(n)] = std::string(v); }
  void WriteHeader(int s) override {
    if (!status) status = s;
  }
  void Write(std::string_view d) override {
    if (!status) status = 200;
    body.append(d);
  }
  kelvra::Status Flush() override { return {}; }
  int StatusCode() const override { return status ? status : 200; }
};

inline kelvra::http::Request MakeRequest(std::string method, std::string target) {
  kelvra::http::Request r;
  r.method = std::move(method);
  r.target = target;
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  return r;
}
