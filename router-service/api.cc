#include "api.h"

namespace svc {

namespace {

Response okResponse() {
  Response r;
  r.body = "{\"ok\":true}";
  return r;
}

// "scheme://…, N bytes": enough to follow an import in the log without
// writing the link, which carries the subscriber's credentials.
std::string describeLink(std::string_view uri) {
  std::string scheme = "link";
  size_t sep = uri.find("://");
  if (sep != std::string_view::npos && sep > 0 && sep <= 16) {
    bool plain = true;
    for (char c : uri.substr(0, sep))
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.');
    if (plain) scheme = std::string(uri.substr(0, sep)) + "://";
  }
  return scheme + "…, " + std::to_string(uri.size()) + " bytes";
}

bool parseBodyObject(const Request& req, bool emptyIsObject, JsonValue* out, std::string* why) {
  if (req.body.empty() && emptyIsObject) {
    *out = JsonValue::Object();
    return true;
  }
  if (!parseJson(req.body, out, why)) return false;
  if (!out->isObject()) {
    *why = "body is not a JSON object";
    return false;
  }
  return true;
}

bool oneOf(const JsonValue* v, std::initializer_list<std::string_view> allowed) {
  if (!v || !v->isString()) return false;
  for (auto a : allowed)
    if (v->text == a) return true;
  return false;
}

}  // namespace

bool Api::authorized(const Request& req) const {
  const std::string* presented = req.header("x-torlen-token");
  return presented && sameToken(store_->token(), *presented);
}

Response Api::handle(const Request& req, std::string* note) {
  struct Route {
    const char* path;
    const char* method;
    Response (Api::*fn)(const Request&, std::string*);
  };
  static const Route kRoutes[] = {
      {"/api/import-uri", "POST", &Api::importUri},
      {"/api/split-catalog/sync", "POST", &Api::syncCatalog},
      {"/api/split-policy", "POST", &Api::splitPolicy},
  };

  if (req.path == "/" || req.path == "/api/status") {
    if (req.method != "GET") {
      Response r = errorResponse(405, "method not allowed");
      r.headers.emplace_back("Allow", "GET");
      return r;
    }
    if (req.path == "/api/status") return status(req);
    Response r;
    r.contentType = "text/html; charset=utf-8";
    r.body = std::string(panelPage());
    r.headers.emplace_back("X-Frame-Options", "DENY");
    return r;
  }
  for (const Route& route : kRoutes) {
    if (req.path != route.path) continue;
    if (req.method != route.method) {
      Response r = errorResponse(405, "method not allowed");
      r.headers.emplace_back("Allow", route.method);
      return r;
    }
    if (!authorized(req)) return errorResponse(401, "missing or wrong X-Torlen-Token");
    return (this->*route.fn)(req, note);
  }
  return errorResponse(404, "not found");
}

Response Api::status(const Request& req) {
  if (!authorized(req)) return errorResponse(401, "missing or wrong X-Torlen-Token");
  JsonValue config;
  std::string err;
  if (!store_->readConfig(&config, &err)) return errorResponse(500, "configuration unreadable");
  const JsonValue* sub = config.find("subscription");
  const JsonValue* autoStart = config.find("auto_start");
  JsonValue out = JsonValue::Object();
  out.set("running", JsonValue::Bool(true));
  out.set("subscription", JsonValue::Bool(sub && sub->isString() && !sub->text.empty()));
  out.set("auto_start", JsonValue::Bool(autoStart && autoStart->kind == JsonValue::Kind::Bool &&
                                        autoStart->boolean));
  Response r;
  r.body = writeJson(out);
  return r;
}

Response Api::importUri(const Request& req, std::string* note) {
  if (int forced = store_->forcedImportStatus()) {
    *note = "import answered with the status set in import-status";
    return errorResponse(forced, "import refused");
  }
  JsonValue body;
  std::string why;
  if (!parseBodyObject(req, false, &body, &why)) return errorResponse(400, why);
  const JsonValue* uri = body.find("uri");
  if (!uri || !uri->isString() || body.members.size() != 1)
    return errorResponse(400, "body must be {\"uri\":\"<link>\"}");
  if (uri->text.empty()) return errorResponse(400, "empty link");
  std::string err;
  if (!store_->updateConfig([&](JsonValue* c) { c->set("subscription", JsonValue::String(uri->text)); },
                            &err)) {
    *note = "import failed: " + err;
    return errorResponse(500, "configuration not saved");
  }
  *note = "subscription stored (" + describeLink(uri->text) + ")";
  return okResponse();
}

Response Api::syncCatalog(const Request& req, std::string* note) {
  JsonValue body;
  std::string why;
  if (!parseBodyObject(req, true, &body, &why)) return errorResponse(400, why);
  std::string err;
  if (!store_->updateConfig([](JsonValue* c) { c->set("catalog_synced", JsonValue::Bool(true)); }, &err)) {
    *note = "catalogue sync failed: " + err;
    return errorResponse(500, "configuration not saved");
  }
  *note = "split catalogue synchronised";
  return okResponse();
}

Response Api::splitPolicy(const Request& req, std::string* note) {
  JsonValue body;
  std::string why;
  if (!parseBodyObject(req, false, &body, &why)) return errorResponse(400, why);
  for (const auto& m : body.members)
    if (m.first != "mode" && m.first != "default_action" && m.first != "custom_rules")
      return errorResponse(400, "unknown member " + m.first);
  const JsonValue* mode = body.find("mode");
  const JsonValue* action = body.find("default_action");
  const JsonValue* rules = body.find("custom_rules");
  if (!oneOf(mode, {"selective", "all", "off"}))
    return errorResponse(400, "mode must be \"selective\", \"all\" or \"off\"");
  if (!oneOf(action, {"direct", "proxy"}))
    return errorResponse(400, "default_action must be \"direct\" or \"proxy\"");
  JsonValue policy = JsonValue::Object();
  policy.set("mode", *mode);
  policy.set("default_action", *action);
  JsonValue list = JsonValue::Array();
  if (rules) {
    if (rules->kind != JsonValue::Kind::Array) return errorResponse(400, "custom_rules must be an array");
    for (const JsonValue& rule : rules->items) {
      if (!rule.isString() || rule.text.empty() || rule.text.size() > 253)
        return errorResponse(400, "custom_rules must hold non-empty host names");
      list.items.push_back(rule);
    }
  }
  policy.set("custom_rules", std::move(list));
  std::string err;
  if (!store_->updateConfig([&](JsonValue* c) { c->set("split_policy", policy); }, &err)) {
    *note = "split policy not saved: " + err;
    return errorResponse(500, "configuration not saved");
  }
  *note = "split policy stored (mode " + mode->text + ")";
  return okResponse();
}

}  // namespace svc
