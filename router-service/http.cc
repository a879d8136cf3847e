#include "http.h"

#include "json.h"

namespace svc {

namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Field values may hold visible ASCII, blanks, tabs and bytes >= 0x80.
bool isFieldValue(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool isTarget(std::string_view s) {
  if (s.empty() || s.front() != '/') return false;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.first == name) return &h.second;
  return nullptr;
}

int parseRequestHead(std::string_view head, Request* req) {
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return 400;
  head.remove_suffix(2);  // keep the CR LF of the last line

  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  head.remove_prefix(eol + 2);

  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return 400;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return 400;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method) || !isTarget(target)) return 400;
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.') return 400;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;

  req->method = std::string(method);
  req->target = std::string(target);
  req->path = std::string(target.substr(0, target.find('?')));
  req->headers.clear();

  bool haveLength = false;
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
      return 400;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 400;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimSpace(line.substr(colon + 1));
    if (!isToken(name) || !isFieldValue(value)) return 400;  // also rejects folded lines
    std::string lname = lower(name);
    if (lname == "transfer-encoding") return 501;
    if (lname == "content-length") {
      if (value.empty() || value.size() > 9) return value.size() > 9 ? 413 : 400;
      size_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return 400;
        n = n * 10 + static_cast<size_t>(c - '0');
      }
      if (haveLength && n != req->contentLength) return 400;
      haveLength = true;
      req->contentLength = n;
    }
    if (lname == "expect") {
      if (lower(value) != "100-continue") return 417;
      req->expectContinue = true;
    }
    req->headers.emplace_back(std::move(lname), std::string(value));
  }
  if (req->contentLength > kMaxBodyBytes) return 413;
  return 0;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string formatResponse(const Response& resp) {
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reasonPhrase(resp.status) + "\r\n";
  if (!resp.contentType.empty()) out += "Content-Type: " + resp.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  for (const auto& h : resp.headers) out += h.first + ": " + h.second + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += resp.body;
  return out;
}

Response errorResponse(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.body = "{\"error\":" + jsonQuote(message) + "}";
  return r;
}

}  // namespace svc
