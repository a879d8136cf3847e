// The service's HTTP interface: maps one parsed request to its response.
//   GET  /                         the panel page
//   GET  /api/status               200 with a valid token, else 401
//   POST /api/import-uri           {"uri":"<link>"} stores the link
//   POST /api/split-catalog/sync   marks the catalogue as synchronised
//   POST /api/split-policy         validates and stores the split policy
// Every /api request but a tokenless status request needs the header
// "X-Torlen-Token" holding the admin token.  Used by the server's one
// thread only.
#pragma once

#include "http.h"
#include "store.h"

namespace svc {

class Api {
 public:
  explicit Api(Store* store) : store_(store) {}

  /// The response to `req`; `note` receives a short remark for the request
  /// log that never holds the token or a whole subscription link.
  Response handle(const Request& req, std::string* note);

 private:
  bool authorized(const Request& req) const;
  Response status(const Request& req);
  Response importUri(const Request& req, std::string* note);
  Response syncCatalog(const Request& req, std::string* note);
  Response splitPolicy(const Request& req, std::string* note);

  Store* store_;
};

/// The panel's one HTML page (UTF-8).
std::string_view panelPage();

}  // namespace svc
